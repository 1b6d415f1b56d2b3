/*
 * Edit ignores both arguments and returns the same error on each call.
 */
#include "nexil/look/unbuilt.h"

namespace nexil::look {

std::expected<void, std::string> Edit(const std::string&, const Change&) {
  return std::unexpected(std::string("the config editor is not built into this nexil yet"));
}

}  // namespace nexil::look
