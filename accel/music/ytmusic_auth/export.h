// A browser's sign-in as the music client's private cookie jar: yt-dlp
// exports the profile's cookies (a Firefox-family database from a private
// snapshot) inside an owner-only scratch directory, and only the cookies
// the client needs are published, in one rename, at mode 0600.
#pragma once

#include <sys/types.h>

#include <expected>
#include <string>

namespace accel::ytmusic_auth {

// An owner-only scratch directory, removed with its content when dropped.
class PrivateDir {
 public:
  static std::expected<PrivateDir, std::string> create(const std::string& parent);
  PrivateDir(PrivateDir&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
  PrivateDir& operator=(PrivateDir&&) = delete;
  PrivateDir(const PrivateDir&) = delete;
  ~PrivateDir();
  const std::string& path() const { return path_; }

 private:
  explicit PrivateDir(std::string path) : path_(std::move(path)) {}
  std::string path_;
};

// Whether a run of this program may still use what is named after `pid`:
// this process, or a live one running the same program (a pid taken over
// by another program counts as gone).
bool run_alive(pid_t pid);

// The private directories in `parent` whose run is gone (killed before it
// could remove them, with the cookies they hold), removed whole.
void sweep_private_dirs(const std::string& parent);

std::expected<void, std::string> firefox_snapshot(const std::string& profile, const std::string& snapshot);
std::expected<void, std::string> publish_jar(const std::string& source, const std::string& target);
std::expected<void, std::string> export_for(const std::string& browser, const std::string& target);

}  // namespace accel::ytmusic_auth
