// The guided install with a scripted wizard, for the terminal tests: the
// words after the program name are the words after `install`. The wizard
// picks every group, the walls and a config backup; SCRIPTED_WIZARD=cancel
// says no instead. Everything after the wizard is the real road.
#include <signal.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "nexil/installer/main.h"

using namespace nexil;

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> words(argv + 1, argv + argc);
  const char* answer = std::getenv("SCRIPTED_WIZARD");
  const bool cancel = answer && std::string_view(answer) == "cancel";

  installer::Wizard w;
  w.Detect = [](const std::string&) { return installer::SystemFacts{"Scripted Linux", "arch"}; };
  w.Welcome = [](std::FILE* out, const ui::Theme&, const installer::SystemFacts& sys) {
    std::fprintf(out, "nexil install: set up nexil on %s\n", sys.PrettyName.c_str());
  };
  w.Ask = [cancel](const installer::AskRequest&) -> std::expected<installer::Choices, installer::Error> {
    if (cancel) return std::unexpected(installer::Cancelled());
    installer::Choices c;
    for (const auto& g : installer::OptionalGroups()) c.Groups.push_back(g.Key);
    c.Extras = {"walls"};
    c.Backup = true;
    return c;
  };
  w.Authenticate = [](bool, const ui::Theme&) -> std::expected<void, installer::Error> { return {}; };
  w.KeepSudo = [](std::stop_token stop) {
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock lock(m);
    cv.wait(lock, stop, [] { return false; });
  };
  return installer::Main(words, installer::DefaultServices(std::move(w)));
}
