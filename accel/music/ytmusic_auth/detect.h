// The twelve browsers the music client's sign-in can borrow cookies from:
// for each, the profile directory that holds its cookie store (native or
// Flatpak), and which of them the desktop uses by default.
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace accel::ytmusic_auth {

enum class Family { Firefox, Chromium };

struct Profile {
  Family family;
  std::filesystem::path dir;
};

// The profile of the browser `id` ("google-chrome" is "chrome") under
// `home`; none for an unknown id or a browser without a cookie store.
std::optional<Profile> profile_for(const std::filesystem::path& home, const std::string& id);
// The entries of `dir` as full paths, in ascending byte order; none when
// it cannot be listed.
std::vector<std::filesystem::path> children(const std::filesystem::path& dir);
// {"browsers":[{"id","kind","name","profile"}…],"default": id or null}.
nlohmann::json detect();

}  // namespace accel::ytmusic_auth
