# nexil_startup_layout(<target> <order file>): in a release build, links
# <target> with lld in the order of the file's symbols.
#
# A run faults in every 64 KB window of its binary that it touches. The
# order file (made by scripts/startup-order) lists the functions and data
# that the program's most frequent runs touch; lld lays them side by side,
# so those runs fault in a few windows instead of one for every piece. The
# order is only a layout: a name that the code no longer has is skipped.
include(CheckLinkerFlag)
function(nexil_startup_layout target order)
  if(NOT NEXIL_RELEASE_LINK)
    return()
  endif()
  check_linker_flag(CXX -fuse-ld=lld NEXIL_HAVE_LLD)
  if(NOT NEXIL_HAVE_LLD)
    message(STATUS "lld is not installed: ${target} is linked without its start-up layout")
    return()
  endif()
  target_link_options(${target} PRIVATE -fuse-ld=lld LINKER:--symbol-ordering-file=${order}
                      LINKER:--no-warn-symbol-ordering)
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${order})
endfunction()
