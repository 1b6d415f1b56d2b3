#include "nexil/doctor/unbuilt.h"

namespace nexil::doctor {

namespace {

Error missing(const std::string& what) { return {what + " is not built into this nexil yet"}; }

}  // namespace

std::expected<UpdateContext, Error> Env::ResolveUpdateContext(const std::string&) const {
  return std::unexpected(missing("working out the update context of an installation"));
}

std::expected<void, Error> InstallWebEngine(const Env&, base::proc::Writer&) {
  return std::unexpected(missing("installing the web-engine add-on"));
}

}  // namespace nexil::doctor
