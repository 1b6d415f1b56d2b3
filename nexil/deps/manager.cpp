#include "nexil/deps/manager.h"

namespace nexil::deps {

namespace {
constexpr const char *kUnbuilt =
    "the package managers are not built into this nexil yet";
}

std::expected<void, std::string> Manager::Refresh(bool) const {
  return std::unexpected(kUnbuilt);
}
bool Manager::HasAURHelper() const { return false; }
Resolution Manager::Resolve(const Plan &,
                            const std::map<std::string, bool> *) const {
  return {kUnbuilt, {}, {}, {}, {}};
}
std::expected<void, std::string>
Manager::InstallPackages(bool, const Resolution &) const {
  return std::unexpected(kUnbuilt);
}
std::expected<void, std::string> Manager::InstallAUR(bool,
                                                     const Resolution &) const {
  return std::unexpected(kUnbuilt);
}
std::expected<void, std::string>
Manager::VerifyPackages(const std::vector<std::string> &) const {
  return std::unexpected(kUnbuilt);
}

std::expected<Manager, std::string> ManagerFor(const std::string &, System) {
  return std::unexpected(kUnbuilt);
}

} // namespace nexil::deps
