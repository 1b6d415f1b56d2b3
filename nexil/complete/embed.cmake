# Turns the completion scripts into a C++ source, so the program carries
# them byte for byte:
#   cmake -DDIR=<scripts dir> -DOUT=<file.cpp> -P embed.cmake
set(text "// Generated from nexil/complete/scripts/ by embed.cmake.\n#include <cstddef>\n\nnamespace nexil::complete::detail {\n\n")
foreach(shell bash zsh fish)
  file(READ "${DIR}/nexil.${shell}" hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(APPEND text "extern const unsigned char kScript_${shell}[] = {${bytes}0};\n")
  string(APPEND text "extern const std::size_t kScriptSize_${shell} = sizeof(kScript_${shell}) - 1;\n\n")
endforeach()
string(APPEND text "}  // namespace nexil::complete::detail\n")
file(WRITE "${OUT}.tmp" "${text}")
file(RENAME "${OUT}.tmp" "${OUT}")
