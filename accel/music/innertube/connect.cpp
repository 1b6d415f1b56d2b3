#include <chrono>
#include <filesystem>
#include <string_view>
#include <vector>

#include "accel/music/innertube/commands.h"
#include "accel/music/innertube/config.h"
#include "accel/music/innertube/output.h"
#include "accel/music/innertube/signin.h"
#include "accel/music/ytmusic_auth/export.h"
#include "base/clock.h"
#include "base/interrupt.h"

namespace accel::innertube {

bool extract_to(const std::vector<std::string>& spec, const std::string& target) {
  if (spec.size() == 2) {
    if (spec[0] != "import") return false;
    return static_cast<bool>(ytmusic_auth::publish_jar(spec[1], target));
  }
  if (spec.size() == 1) return static_cast<bool>(ytmusic_auth::export_for(spec[0], target));
  return false;
}

Account extract_and_probe(const std::string& browser, int attempts) {
  const std::string candidate = candidate_path();
  Account result;
  for (int i = 0; i < attempts && !base::proc::Interrupted(); ++i) {
    if (extract_to({browser}, candidate)) {
      Account a = account_probe(candidate, false);
      if (a.signed_in && !base::proc::Interrupted() && promote(candidate)) {
        result = a;
        break;
      }
    }
    if (i + 1 < attempts && !base::proc::Interrupted()) base::clock::sleep_for(std::chrono::milliseconds(1500));
  }
  std::error_code ec;
  std::filesystem::remove(candidate, ec);
  return result;
}

namespace {

Json signed_in(const Account& a, const std::string& browser) {
  return Json{{"account", a.name}, {"authenticated", true}, {"avatar", a.avatar}, {"browser", browser}};
}

Json refused(const char* code) { return Json{{"authenticated", false}, {"error", code}}; }

}  // namespace

void cmd_connect(Words args) {
  // Stopped while it waits (on yt-dlp, the account check or a pause), the
  // sign-in still removes the exported cookies and its candidate jar; the
  // signal then ends the program, with no answer.
  base::proc::InterruptScope interruptible;
  sweep_leftovers();
  std::string named = args.empty() ? "" : args[0];
  if (!named.empty() && named != "auto") {
    Account a = extract_and_probe(named, 3);
    if (!base::proc::Interrupted()) emit(a.signed_in ? signed_in(a, named) : refused("not_logged_in"));
    return;
  }
  Json found = detect();
  std::vector<std::string> candidates;
  auto add = [&candidates](const std::string& id) {
    for (const auto& c : candidates)
      if (c == id) return;
    candidates.push_back(id);
  };
  std::vector<std::string> listed;
  if (auto b = found.find("browsers"); b != found.end() && b->is_array())
    for (const Json& e : *b)
      if (e.is_object() && e.contains("id") && e["id"].is_string() && !e["id"].get_ref<const std::string&>().empty())
        listed.push_back(e["id"].get<std::string>());
  if (auto d = found.find("default"); d != found.end() && d->is_string()) {
    for (const auto& id : listed)
      if (id == d->get_ref<const std::string&>()) add(id);
  }
  for (const auto& id : listed) add(id);
  if (candidates.empty()) {
    emit(refused("no_browser"));
    return;
  }
  for (std::size_t i = 0; i < candidates.size() && !base::proc::Interrupted(); ++i) {
    Account a = extract_and_probe(candidates[i], i == 0 ? 3 : 1);
    if (a.signed_in) {
      emit(signed_in(a, candidates[i]));
      return;
    }
  }
  if (!base::proc::Interrupted()) emit(refused("not_logged_in"));
}

void cmd_connect_manual(Words args) {
  base::proc::InterruptScope interruptible;
  sweep_leftovers();
  const std::string candidate = candidate_path();
  Json answer;
  if (!extract_to({"import", args[0]}, candidate)) {
    answer = refused("import_failed");
  } else {
    Account a = account_probe(candidate, false);
    answer = a.signed_in && !base::proc::Interrupted() && promote(candidate) ? signed_in(a, "manual")
                                                                              : refused("not_logged_in");
  }
  std::error_code ec;
  std::filesystem::remove(candidate, ec);
  if (!base::proc::Interrupted()) emit(answer);
}

}  // namespace accel::innertube
