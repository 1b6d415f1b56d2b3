#include "nexil/doctor/session_repairs.h"

#include "nexil/doctor/service_unit.h"

namespace nexil::doctor {

namespace {

std::string notBuilt(const std::string& what) { return what + " is not built into this nexil yet"; }

std::expected<void, Error> refuse(const std::string& what) { return std::unexpected(Error{notBuilt(what)}); }

}  // namespace

SessionServices SessionServices::Boundary() {
  return {
      .qtPlatformTheme = [](checker&, step& s) { s.info(notBuilt("Checking the Qt platform theme")); },
      .legacyAllocatorEnvironment =
          [](checker&, step& s) { s.info(notBuilt("Checking for legacy allocator tuning")); },
      .startMissingShell = [](checker&, const std::string&,
                              const std::string&) { return refuse("Starting the shell from the doctor"); },
      .generateThemeColors = [](checker&, const std::string&, const std::string&,
                                const std::string&) { return refuse("Generating theme colors"); },
      .runThemeRepair = [](checker&, const std::string&,
                           const std::vector<std::string>&) { return refuse("Running the theme repair"); },
      .repairShellProfile = [](const std::string&, const std::string&,
                               const std::string&) { return refuse("Adding the nexil environment to a profile"); },
      .nixManaged = nixStoreLink,
  };
}

SessionServices& sessionServices() {
  static SessionServices services = SessionServices::Boundary();
  return services;
}

void qtPlatformTheme(checker& c, step& s) { sessionServices().qtPlatformTheme(c, s); }

void legacyAllocatorEnvironment(checker& c, step& s) { sessionServices().legacyAllocatorEnvironment(c, s); }

std::expected<void, Error> startMissingShell(checker& c, const std::string& dir, const std::string& display) {
  return sessionServices().startMissingShell(c, dir, display);
}

std::expected<void, Error> generateThemeColors(checker& c, const std::string& wallpaper, const std::string& colors,
                                               const std::string& scss) {
  return sessionServices().generateThemeColors(c, wallpaper, colors, scss);
}

std::expected<void, Error> runThemeRepair(checker& c, const std::string& program,
                                          const std::vector<std::string>& args) {
  return sessionServices().runThemeRepair(c, program, args);
}

std::expected<void, Error> repairShellProfile(const std::string& path, const std::string& shell,
                                              const std::string& content) {
  return sessionServices().repairShellProfile(path, shell, content);
}

bool nixManaged(const std::string& path) { return sessionServices().nixManaged(path); }

}  // namespace nexil::doctor
