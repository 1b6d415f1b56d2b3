#include "nexil/doctor/preflight.h"

namespace nexil::doctor {

namespace {

constexpr std::string_view kUnbuilt = "nexil doctor: the doctor's checks are not built into this nexil yet";

}  // namespace

Preflight GraphicsPreflight(const Lookup&) { return {std::string(kUnbuilt), 1}; }

Preflight VoidReleaseProfile(const Lookup&) { return {std::string(kUnbuilt), 1}; }

}  // namespace nexil::doctor
