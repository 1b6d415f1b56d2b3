/*
 * Turns a command line into thumbnails for whole directories. Arguments are parsed first, then the
 * worker count is tried with plain threads, and only then is the oneTBB arena set up. Directories
 * are handled one after another: each is walked on the calling thread into a complete file list,
 * and the files of that list are then rendered in parallel. The workers share the list, a counter
 * and a mutex that keeps each file's output lines together. A listed directory that does not exist
 * is skipped without failing the command.
 */
#include "accel/media/thumbgen/batch.h"

#include <dirent.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <latch>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include <fmt/format.h>
#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/global_control.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/partitioner.h>
#include <oneapi/tbb/task_arena.h>

#include "accel/runtime/jsonvalue/json.h"
#include "accel/media/thumbgen/media.h"
#include "accel/media/thumbgen/render.h"
#include "accel/media/thumbgen/thumbnail.h"
#include "base/output.h"
#include "base/utf8.h"

namespace accel::thumbgen {

namespace {

constexpr std::string_view kMissing = "Missing -d / --img_dirs";
constexpr std::size_t kMaxWorkers = 65535;

bool unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f || c == 0x3000;
}

// The words of the text between runs of Unicode white space; bytes that
// are not UTF-8 belong to the words.
std::vector<std::string> split_white(std::string_view s) {
  // A word is a run of bytes copied unchanged: "/a  /b" gives "/a" and "/b", and blank text gives
  // no words.
  std::vector<std::string> words;
  std::string word;
  std::size_t i = 0;
  while (i < s.size()) {
    char32_t cp = 0;
    std::size_t n = base::utf8::decode_at(s, i, cp);
    if (n > 0 && unicode_space(cp)) {
      if (!word.empty()) words.push_back(std::move(word));
      word.clear();
      i += n;
      continue;
    }
    // Undecodable input advances by one byte, without which the loop would never end.
    if (n == 0) n = 1;
    word.append(s.substr(i, n));
    i += n;
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

// Text that is not a plain number, or that overflows size_t, gives the default 4, as do "" and
// "-2". "+8" gives 8, "0" is raised to 1 and "70000" is cut to 65535. The floor of 1 matters to
// can_start, where workers - 1 would otherwise wrap around.
std::size_t parse_workers(std::string_view v) {
  if (!v.empty() && v[0] == '+') v.remove_prefix(1);
  if (v.empty()) return 4;
  for (char c : v)
    if (c < '0' || c > '9') return 4;
  std::size_t n = 0;
  auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  if (ec != std::errc() || end != v.data() + v.size()) return 4;
  if (n == 0) return 1;
  return std::min(n, kMaxWorkers);
}

bool is_directory(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string join(const std::string& dir, std::string_view name) {
  if (!dir.empty() && dir.back() == '/') return dir + std::string(name);
  return dir + "/" + std::string(name);
}

// Relative directories are taken from the working directory, links left
// as they are, so that every source gets a file:/// URI.
std::string absolute(const std::string& dir) {
  if (dir.starts_with('/')) return dir;
  char buf[PATH_MAX];
  if (!::getcwd(buf, sizeof buf)) return dir;
  return join(buf, dir);
}

// Resolves links for display; a path that cannot be resolved is shown as it was given.
std::string canonical(const std::string& dir) {
  char* real = ::realpath(dir.c_str(), nullptr);
  if (!real) return dir;
  std::string out(real);
  std::free(real);
  return out;
}

// Judges by the extension alone, ignoring ASCII case: "a.PNG" passes, while ".png" counts as a
// hidden name without extension and fails. The content is not opened.
bool image_or_video(std::string_view path) {
  auto slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || name == "..") return false;
  std::string_view ext = name.substr(dot + 1);
  if (!base::utf8::valid(ext)) return false;
  std::string lower;
  for (char c : ext) lower += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  static constexpr std::string_view kKept[] = {"jpg", "jpeg", "png",  "gif", "bmp", "svg", "webp",
                                               "avif", "mp4", "mkv", "avi", "mov", "webm"};
  for (auto k : kKept)
    if (lower == k) return true;
  return false;
}

// What the arguments ask for. An unset `dirs` means the option was not given, which is an error,
// unlike a value that holds no words.
struct Options {
  std::optional<std::string> dirs;
  std::string size = "normal";
  std::size_t workers = 4;
  bool only_images = false;
  bool recursive = false;
  bool machine = false;
};

// Every worker the pool will want, started once and let go: a machine that
// cannot start them fails the command here, in the system's words, rather
// than inside the pool.
std::optional<std::string> can_start(std::size_t workers) {
  // One fewer than the workers, since the calling thread takes part in the arena itself, and at
  // most 64: 4 workers try 3 threads, 1 worker tries none.
  std::size_t want = std::min<std::size_t>(workers - 1, 64);
  std::vector<std::thread> threads;
  std::latch go(1);
  std::optional<std::string> failure;
  try {
    // Each thread waits on the latch, so all of them exist at the same moment; threads that ended
    // at once would not show whether the system can hold that many.
    for (std::size_t i = 0; i < want; ++i) threads.emplace_back([&go] { go.wait(); });
  } catch (const std::system_error& e) {
    failure = os_error(e.code().value()).text;
  }
  // Must come before the joins, also after a failure, or the threads already started would wait
  // forever.
  go.count_down();
  for (auto& t : threads) t.join();
  return failure;
}

}  // namespace

std::string path_text(std::string_view path) { return base::utf8::lossy(path, base::utf8::Replace::MaximalSubpart); }

std::string json_string(std::string_view text) {
  std::string out;
  jsonvalue::write_string(text, out);
  return out;
}

// Walks depth first with an explicit stack, so a deep tree cannot exhaust the call stack. Entries
// that cannot be examined, such as dangling links, are passed over, and an unreadable directory
// just yields nothing.
std::vector<std::string> collect_files_seen(const std::string& directory, bool recursive, SeenSet& seen) {
  std::vector<std::string> files;
  // Each level's entries are read whole before its first subdirectory is
  // entered, so a deep tree holds no directory handles open.
  struct Level {
    std::string dir;
    std::vector<std::string> names;
    std::size_t next = 0;
  };
  auto enter = [&seen](const std::string& dir) -> std::optional<Level> {
    struct stat st;
    if (::stat(dir.c_str(), &st) != 0) return std::nullopt;
    // Since stat follows links, a link back to a parent has the parent's device and inode and is
    // refused here, which ends the loop it would cause. A directory reachable by two paths is
    // listed under the first one met.
    if (!seen.insert({static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)}).second)
      return std::nullopt;
    DIR* d = ::opendir(dir.c_str());
    if (!d) return std::nullopt;
    Level level{dir, {}, 0};
    while (dirent* e = ::readdir(d)) {
      std::string_view name = e->d_name;
      if (name == "." || name == "..") continue;
      level.names.emplace_back(name);
    }
    ::closedir(d);
    return level;
  };
  std::vector<Level> stack;
  if (auto top = enter(directory)) stack.push_back(std::move(*top));
  while (!stack.empty()) {
    Level& level = stack.back();
    if (level.next == level.names.size()) {
      stack.pop_back();
      continue;
    }
    // The index moves on before a subdirectory is pushed. The push may reallocate the stack and
    // leave `level` dangling, so it must not be used after that.
    std::string path = join(level.dir, level.names[level.next++]);
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) continue;
    if (S_ISREG(st.st_mode)) {
      files.push_back(std::move(path));
    } else if (recursive && S_ISDIR(st.st_mode)) {
      if (auto sub = enter(path)) stack.push_back(std::move(*sub));
    }
  }
  return files;
}

// The thumbnail's path comes from the path as valid text, while the source is passed on with its
// own bytes so that it can be opened. A size name that named_size does not know is rendered at
// 256.
bool make_thumbnail_one(const std::string& path, std::string_view size_name) {
  std::string thumbnail = get_thumbnail_path(path_text(path), size_name);
  int size = named_size(size_name).value_or(256);
  return generate_thumbnail(path, thumbnail, size, false);
}

// Options are read left to right and a later one replaces an earlier one. An option that takes a
// value takes the next argument whatever it looks like, so "-d -r" names a directory "-r".
std::expected<void, std::string> run_cli(std::span<const std::string> args) {
  if (args.empty()) return std::unexpected(std::string(kMissing));
  Options o;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    const bool value = a == "-d" || a == "--img_dirs" || a == "-s" || a == "--size" || a == "-w" || a == "--workers";
    if (value) {
      if (i + 1 == args.size()) return std::unexpected("Unsupported thumbgen argument: " + a);
      const std::string& v = args[++i];
      if (a == "-d" || a == "--img_dirs") o.dirs = v;
      else if (a == "-s" || a == "--size") o.size = v;
      else o.workers = parse_workers(v);
    } else if (a == "-i" || a == "--only_images") {
      o.only_images = true;
    } else if (a == "-r" || a == "--recursive") {
      o.recursive = true;
    } else if (a == "--machine_progress") {
      o.machine = true;
    } else {
      return std::unexpected("Unsupported thumbgen argument: " + a);
    }
  }
  if (!o.dirs) return std::unexpected(std::string(kMissing));
  std::vector<std::string> dirs;
  // The whole value is tried as one directory first, so "/home/My Pictures" works if it exists;
  // only otherwise is it split at white space into several.
  if (is_directory(*o.dirs)) dirs.push_back(*o.dirs);
  else dirs = split_white(*o.dirs);

  if (auto failure = can_start(o.workers)) return std::unexpected(*failure);
  // oneTBB stops at the machine's hardware threads unless told otherwise.
  tbb::global_control parallelism(tbb::global_control::max_allowed_parallelism, o.workers);
  // The cast fits, as the count lies between 1 and 65535. The global limit declared above has to
  // stay in scope for as long as the arena works.
  tbb::task_arena arena(static_cast<int>(o.workers));
  arena.initialize();
  if (o.machine) base::out("THUMB_PROTOCOL 1\n");

  std::mutex output;
  for (const std::string& listed : dirs) {
    std::string dir = absolute(listed);
    if (!is_directory(dir)) continue;
    // Used in the message only; the files keep the path as listed, with its links.
    std::string shown = canonical(dir);
    // New for each listed directory, so one that is listed twice is walked twice.
    SeenSet seen;
    std::vector<std::string> files = collect_files_seen(dir, o.recursive, seen);
    base::out(fmt::format("Found {} files in the directory: {}\n", files.size(), path_text(shown)));
    if (o.only_images) {
      std::erase_if(files, [](const std::string& f) { return !image_or_video(f); });
      base::out(fmt::format("Found {} images/videos\n", files.size()));
    }
    if (files.empty()) continue;
    // Counts restart with each directory, as does the total they are shown against.
    std::atomic<std::size_t> done{0};
    const std::size_t total = files.size();
    auto one = [&](std::size_t index) {
      const std::string& file = files[index];
      bool changed = make_thumbnail_one(file, o.size);
      if (!o.machine) return;
      // The number is taken before the lock, so 3/10 may be printed ahead of 2/10; each number
      // still appears once.
      std::size_t n = done.fetch_add(1) + 1;
      std::string text = path_text(file);
      // A line break in a file name would split the PROGRESS line, so it becomes a space there.
      // THUMB_UPDATED carries the unflattened text as JSON.
      std::string flat = text;
      for (char& c : flat)
        if (c == '\n' || c == '\r') c = ' ';
      std::string lines = fmt::format("PROGRESS {}/{} FILE {}\n", n, total, flat);
      if (changed) lines += fmt::format("THUMB_UPDATED {}\n", json_string(text));
      // Both lines go out in a single call under the lock, so another worker's lines cannot fall
      // between them.
      std::lock_guard lock(output);
      base::out(lines);
    };
    // Returns only when every file is done, which keeps the locals captured by reference alive.
    // Grain 1 with the simple partitioner makes each file its own task, so a slow one does not
    // hold back others queued behind it.
    arena.execute([&] {
      tbb::parallel_for(
          tbb::blocked_range<std::size_t>(0, files.size(), 1),
          [&](const tbb::blocked_range<std::size_t>& range) {
            for (std::size_t i = range.begin(); i != range.end(); ++i) one(i);
          },
          tbb::simple_partitioner());
    });
  }
  base::out("Thumbnail Generation Completed!\n");
  return {};
}

}  // namespace accel::thumbgen
