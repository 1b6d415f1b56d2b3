/*
 * Replaces the current process with a browser. runBrowser strips the leading options, takes the
 * program from configuredBrowser or falls back to xdg-open, finds it on PATH and execs it with the
 * remaining arguments. A successful exec does not return, so a return value means help, a usage
 * error or a failed launch.
 */
#include "nexil/cmd/browser.h"

#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "nexil/gofmt/gofmt.h"
#include "nexil/look/config_path.h"
#include "base/proc.h"
#include "base/writer.h"

extern char** environ;

namespace nexil::cmd {

namespace {

constexpr std::string_view kUsage = "Usage: nexil browser [-c PATH] [url]\n";

// The `apps.browser` member of the shell's configuration; empty when the
// file cannot be read, does not decode, or does not set it.
std::string configuredBrowser() {
  std::ifstream in(look::ConfigPath(), std::ios::binary);
  if (!in) return "";
  std::stringstream text;
  text << in.rdbuf();
  nlohmann::json doc = gofmt::Decode<nlohmann::json>(text.str());
  if (doc.is_discarded() || !(doc.is_object() || doc.is_null())) return "";
  if (doc.is_null() || !doc.contains("apps")) return "";
  const auto& apps = doc["apps"];
  if (apps.is_null()) return "";
  if (!apps.is_object()) return "";
  if (!apps.contains("browser") || apps["browser"].is_null()) return "";
  // The typed get below throws on a number or a list, so a value of the wrong type counts as
  // unset.
  if (!apps["browser"].is_string()) return "";
  return apps["browser"].get<std::string>();
}

}  // namespace

std::optional<int> browserWord(Args words) { return runBrowser(words.subspan(1)); }

int runBrowser(Args args) {
  std::vector<std::string> rest;
  for (size_t i = 0; i < args.size();) {
    const std::string& a = args[i];
    if (a == "--") {
      rest.assign(args.begin() + static_cast<long>(i) + 1, args.end());
      break;
    }
    if (a == "-c" || a == "--config") {
      if (i + 1 >= args.size()) {
        base::proc::Stderr().write(kUsage);
        return 1;
      }
      i += 2;
      continue;
    }
    if (a == "-h" || a == "--help") {
      base::proc::Stderr().write(kUsage);
      return 0;
    }
    // The first word that is not an option ends the parsing: in "page.html --help" both words go
    // to the browser.
    rest.assign(args.begin() + static_cast<long>(i), args.end());
    break;
  }

  std::string name = configuredBrowser();
  if (name.empty()) name = "xdg-open";
  auto found = base::proc::LookPath(name, base::proc::PathVar());
  if (!found) {
    name = "xdg-open";
    found = base::proc::LookPath(name, base::proc::PathVar());
    if (rest.empty()) rest.push_back("https://");
  }
  if (!found) {
    base::proc::Stderr().write("No browser launcher found\n");
    return 1;
  }
  std::vector<char*> argv;
  // These pointers lead into name and rest, which must stay unchanged until the exec. The program
  // sees the name as configured, not the path found for it.
  argv.push_back(name.data());
  for (auto& a : rest) argv.push_back(a.data());
  argv.push_back(nullptr);
  base::proc::ResetSignalsForExec();
  execve(found->c_str(), argv.data(), environ);
  base::proc::Stderr().write("nexil browser: exec " + *found + ": " + base::proc::ErrnoText(errno) + "\n");
  return 1;
}

}  // namespace nexil::cmd
