#include "base/owned.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/hooks.h"
#include "base/read_file.h"

namespace base {

namespace {

// A directory service can hold very many accounts; past this many the
// walk stops and the group is not taken for the user's own.
constexpr std::size_t kMaxEntries = 1u << 20;
constexpr std::size_t kMaxEntryBuffer = 1u << 20;
constexpr std::size_t kMaxDatabaseFile = 64u << 20;

// The password and group databases as getpwent and getgrgid walk them,
// or (test builds) the files of NEXIL_TEST_ACCOUNTS in their format.
class Accounts {
 public:
  explicit Accounts(const char* files) : files_(files != nullptr) {
    if (!files_) return;
    passwd_ = open(std::string(files) + "/passwd", passwd_bytes_);
    group_ = open(std::string(files) + "/group", group_bytes_);
  }

  // Each entry of the password database to `visit` until it returns
  // false; false when the walk could not finish.
  template <class Visit>
  bool each_user(Visit visit) {
    if (files_) {
      return walk<passwd>(
          [&](passwd* e, char* buf, std::size_t size, passwd** out) {
            return passwd_ ? ::fgetpwent_r(passwd_.get(), e, buf, size, out) : ENOENT;
          },
          visit);
    }
    std::lock_guard<std::mutex> walking(nss_mutex());
    ::setpwent();
    const bool finished = walk<passwd>(
        [](passwd* e, char* buf, std::size_t size, passwd** out) { return ::getpwent_r(e, buf, size, out); }, visit);
    ::endpwent();
    return finished;
  }

  // The members listed for `gid`; nullopt when the database cannot say.
  std::optional<std::vector<std::string>> members(gid_t gid) {
    std::vector<std::string> found;
    auto take = [&](const group& g) {
      if (g.gr_gid == gid)
        for (char** m = g.gr_mem; m && *m; ++m) found.emplace_back(*m);
      return true;
    };
    if (files_) {
      const bool finished = walk<group>(
          [&](group* e, char* buf, std::size_t size, group** out) {
            return group_ ? ::fgetgrent_r(group_.get(), e, buf, size, out) : ENOENT;
          },
          take);
      if (!finished) return std::nullopt;
      return found;
    }
    std::vector<char> buf(4096);
    for (;;) {
      group entry{};
      group* out = nullptr;
      const int rc = ::getgrgid_r(gid, &entry, buf.data(), buf.size(), &out);
      if (rc == ERANGE && buf.size() < kMaxEntryBuffer) {
        buf.resize(buf.size() * 2);
        continue;
      }
      if (rc != 0) return std::nullopt;
      if (out) take(*out);
      return found;
    }
  }

 private:
  using File = std::unique_ptr<FILE, int (*)(FILE*)>;

  static std::mutex& nss_mutex() {
    static std::mutex m;
    return m;
  }

  static File open(const std::string& path, std::string& bytes) {
    auto text = read_file(path, {.regular_only = true, .follow_link = true, .max_bytes = kMaxDatabaseFile});
    if (!text || text->empty()) return {nullptr, ::fclose};
    bytes = std::move(*text);
    return {::fmemopen(bytes.data(), bytes.size(), "r"), ::fclose};
  }

  template <class Entry, class Next, class Visit>
  static bool walk(Next next, Visit visit) {
    std::vector<char> buf(4096);
    for (std::size_t n = 0; n < kMaxEntries;) {
      Entry entry{};
      Entry* out = nullptr;
      const int rc = next(&entry, buf.data(), buf.size(), &out);
      if (rc == ERANGE && buf.size() < kMaxEntryBuffer) {
        buf.resize(buf.size() * 2);
        continue;
      }
      if (rc == ENOENT || (rc == 0 && out == nullptr)) return true;
      if (rc != 0) return false;
      if (!visit(*out)) return true;
      ++n;
    }
    return false;
  }

  bool files_;
  std::string passwd_bytes_, group_bytes_;
  File passwd_{nullptr, ::fclose};
  File group_{nullptr, ::fclose};
};

// The primary group of `uid` when it is the user's alone.
std::optional<gid_t> group_alone(Accounts& db, uid_t uid) {
  std::optional<std::string> name;
  std::optional<gid_t> primary;
  // Entries of other users before the user's own are held until the
  // user's primary group is known.
  std::vector<gid_t> others;
  bool shared = false;
  const bool walked = db.each_user([&](const passwd& p) {
    if (p.pw_uid == uid) {
      if (!primary) {
        name = p.pw_name;
        primary = p.pw_gid;
      }
    } else if (primary) {
      shared = p.pw_gid == *primary;
    } else {
      others.push_back(p.pw_gid);
    }
    return !shared;
  });
  if (!walked || shared || !primary) return std::nullopt;
  for (gid_t g : others)
    if (g == *primary) return std::nullopt;
  auto members = db.members(*primary);
  if (!members) return std::nullopt;
  for (const std::string& m : *members)
    if (m != *name) return std::nullopt;
  return primary;
}

const char* test_accounts() {
  if constexpr (kTestHooks) {
    const char* v = std::getenv("NEXIL_TEST_ACCOUNTS");
    if (v && *v) return v;
  }
  return nullptr;
}

}  // namespace

bool own_group(gid_t gid) {
  const uid_t uid = ::geteuid();
  if (const char* files = test_accounts()) {
    Accounts db(files);
    return group_alone(db, uid) == gid;
  }
  // The databases do not change under a command: one walk a process.
  static std::mutex m;
  static std::optional<std::optional<gid_t>> known;
  std::lock_guard<std::mutex> lock(m);
  if (!known) {
    Accounts db(nullptr);
    known = group_alone(db, uid);
  }
  return *known == gid;
}

Reach reach(const struct stat& st, Access access) {
  const mode_t others = access == Access::Write ? S_IWOTH : S_IROTH;
  const mode_t group = access == Access::Write ? S_IWGRP : S_IRGRP;
  if ((st.st_mode & others) != 0) return Reach::Others;
  if ((st.st_mode & group) != 0 && !own_group(st.st_gid)) return Reach::Group;
  return Reach::Nobody;
}

std::string_view reach_words(Reach who, Access access) {
  switch (who) {
    case Reach::Nobody:
      return {};
    case Reach::Group:
      return access == Access::Write ? "its group can write to it" : "its group can read it";
    case Reach::Others:
      return access == Access::Write ? "others can write to it" : "others can read it";
  }
  return {};
}

std::string_view not_own(const struct stat& st) {
  if (S_ISLNK(st.st_mode)) return "it is a symbolic link";
  if (st.st_uid != ::geteuid()) return "it belongs to another user";
  return reach_words(reach(st, Access::Write), Access::Write);
}

}  // namespace base
