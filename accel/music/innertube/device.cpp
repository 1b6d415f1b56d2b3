#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include "accel/music/innertube/client.h"
#include "accel/music/innertube/commands.h"
#include "accel/music/innertube/config.h"
#include "accel/music/innertube/output.h"
#include "accel/music/innertube/read.h"
#include "accel/music/innertube/settings.h"
#include "accel/music/innertube/signin.h"
#include "accel/music/innertube/text.h"
#include "accel/music/ytmusic_auth/detect.h"
#include "base/file_writer.h"
#include "base/hooks.h"
#include "base/private_file.h"

namespace accel::innertube {

namespace {

std::string device_url() {
  if constexpr (base::kTestHooks) {
    if (const char* v = std::getenv("NEXIL_TEST_INNERTUBE_DEVICE_URL"); v && *v) return v;
  }
  return std::string(settings::kDeviceUrl);
}

Json status(const char* s) { return Json{{"status", s}}; }

Json error_status(std::string_view e) { return Json{{"error", text::prefix(e, 200)}, {"status", "error"}}; }

bool contains_lower(std::string_view text, std::string_view word) {
  std::string t(text);
  for (char& c : t)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return t.find(word) != std::string::npos;
}

void save_token(Json token) {
  if (!token.contains("scope")) token["scope"] = std::string(settings::kScope);
  if (!token.contains("token_type")) token["token_type"] = "Bearer";
  const std::string dir = cfg_dir();
  // It holds the user's cookies and tokens: the user's alone, whatever the umask.
  if (auto made = base::make_private_folder(dir, base::FinalLink::Own); !made)
    fail("oauth save failed", dir + ": " + made.error().why);
  auto written = base::write_file(dir + "/innertube_oauth.json", token_file_text(token), token_file_options());
  if (!written) fail("oauth save failed", base::describe(written.error()));
}

// Every stored credential at these names gone, each tried; the first
// failure ends the command.
void remove_all(std::initializer_list<const char*> names, const char* message) {
  const std::string dir = cfg_dir();
  std::string first_error;
  for (const char* name : names) {
    const std::string path = dir + "/" + name;
    auto removed = base::remove_file(path);
    if (removed || !first_error.empty()) continue;
    // Only a credential still at the name is a failure to sign out.
    struct stat st{};
    if (::lstat(path.c_str(), &st) == 0 && (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)))
      first_error = base::describe(removed.error());
  }
  if (!first_error.empty()) fail(message, first_error);
}

}  // namespace

void cmd_oauth_request(Words) {
  auto answer = oauth_post(device_url(), {{"scope", std::string(settings::kScope)}}, tv_client_id());
  if (!answer) fail("oauth request failed", answer.error());
  Json out = Json::object();
  out["device_code"] = get_or(*answer, "device_code", "");
  out["expires_in"] = get_or(*answer, "expires_in", 1800);
  out["interval"] = get_or(*answer, "interval", 5);
  out["user_code"] = get_or(*answer, "user_code", "");
  out["verification_url"] = get_or(*answer, "verification_url", "");
  emit(out);
}

void cmd_oauth_poll(const std::string& device_code) {
  auto answer = oauth_post(token_url(),
                           {{"client_secret", tv_client_secret()},
                            {"grant_type", std::string(settings::kDeviceGrant)},
                            {"code", device_code}},
                           tv_client_id());
  if (!answer) {
    const std::string& e = answer.error();
    emit(contains_lower(e, "pending") || contains_lower(e, "slow_down") ? status("pending") : error_status(e));
    return;
  }
  if (!answer->is_object() || answer->empty()) {
    emit(status("pending"));
    return;
  }
  if (auto err = answer->find("error"); err != answer->end() && !is_empty(*err)) {
    std::string e = err->is_string() ? err->get<std::string>() : dump(*err);
    emit(e == "slow_down" || e == "authorization_pending" ? status("pending") : error_status(e));
    return;
  }
  if (auto token = answer->find("access_token"); token != answer->end() && !is_empty(*token)) {
    save_token(*answer);
    emit(status("authorized"));
    return;
  }
  emit(status("pending"));
}

void cmd_auth_status(Words) {
  Account a = account_probe(cfg_dir() + "/yt-cookies.txt", true);
  Json out = Json::object();
  out["account"] = a.name;
  out["authenticated"] = a.signed_in;
  out["avatar"] = a.avatar;
  emit(out);
}

void cmd_disconnect(Words) {
  sweep_leftovers();
  remove_all({"yt-cookies.txt", "innertube_oauth.json", "ytmusic_oauth.json"}, "disconnect failed");
  emit(Json{{"connected", false}});
}

Json detect() { return ytmusic_auth::detect(); }

void cmd_detect_browsers(Words) { emit(detect()); }

void cmd_logout(Words) {
  sweep_leftovers();
  remove_all({"innertube_oauth.json", "ytmusic_oauth.json"}, "logout failed");
  emit(Json{{"status", "ok"}});
}

}  // namespace accel::innertube
