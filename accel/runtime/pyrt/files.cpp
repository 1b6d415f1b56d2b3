/*
 * Offers Python's file operations with Python's errors. The readers fetch bytes, then pass them
 * through decode_text(), which checks UTF-8 before it translates newlines; the JSON loaders add
 * parse_json() on top. Plain reads accept whatever can be opened, while the two bounded readers
 * take only regular files up to a size limit and differ in how they report the others. Failures
 * travel as Exc values, with system errors worded by os_exc().
 */
#include "accel/runtime/pyrt/files.h"

#include <sys/stat.h>

#include <cerrno>

#include <cstdlib>
#include <filesystem>

#include "accel/runtime/py/py.h"
#include "accel/runtime/pyrt/fileio.h"
#include "accel/runtime/pyrt/text.h"
#include "base/file_writer.h"
#include "base/read_file.h"

namespace accel::pyrt {

namespace {

// Takes the bytes by value so that valid text can be moved on without a copy. The check runs
// before newline translation, so the position counts bytes of the file itself: "ab\xff" reports
// byte 0xff in position 2.
std::expected<std::string, Exc> decode_text(std::string data) {
  const std::string& text = data;
  if (auto bad = py::first_invalid_utf8(text)) {
    static constexpr char kHex[] = "0123456789abcdef";
    unsigned char b = static_cast<unsigned char>(text[*bad]);
    std::string msg = "'utf-8' codec can't decode byte 0x";
    msg.push_back(kHex[b >> 4]);
    msg.push_back(kHex[b & 15]);
    msg += " in position " + std::to_string(*bad) + ": invalid start byte";
    return std::unexpected(exc("UnicodeDecodeError", msg));
  }
  return universal_newlines(std::move(data));
}

std::expected<py::Json, Exc> parse_json(const std::string& text) {
  auto value = py::loads(text);
  if (!value) return std::unexpected(exc(value.error().type, value.error().message));
  return std::move(*value);
}

}  // namespace

std::expected<std::string, Exc> read_text(std::string_view path) {
  auto data = read_file(std::string(path));
  if (!data) return std::unexpected(os_exc(data.error(), path));
  return decode_text(std::move(*data));
}

std::expected<std::string, Exc> read_input_text(std::string_view path, std::size_t max_bytes) {
  auto data = base::read_file(std::string(path), {.regular_only = true, .follow_link = true, .max_bytes = max_bytes});
  if (!data) {
    const base::ReadError& e = data.error();
    // Tested first because a refused file type has its own wording; a directory is reported with
    // EISDIR, as a plain read would fail.
    if (e.step == base::ReadError::Step::NotRegular) {
      if (e.directory) return std::unexpected(os_exc(EISDIR, path));
      return std::unexpected(exc("OSError", "nonregular input " + repr_str(path)));
    }
    return std::unexpected(os_exc(e.code, path));
  }
  return decode_text(std::move(*data));
}

std::expected<std::optional<std::string>, Exc> read_text_to_compare(std::string_view path, std::size_t max_bytes) {
  auto data = base::read_file(std::string(path), {.regular_only = true, .follow_link = true, .max_bytes = max_bytes});
  if (!data) {
    const base::ReadError& e = data.error();
    if (e.step == base::ReadError::Step::NotRegular) {
      if (e.directory) return std::unexpected(os_exc(EISDIR, path));
      // An empty optional inside a successful result means "different", which callers must keep
      // apart from an error.
      return std::nullopt;
    }
    if (e.step == base::ReadError::Step::TooLarge) return std::nullopt;
    return std::unexpected(os_exc(e.code, path));
  }
  auto text = decode_text(std::move(*data));
  // Invalid UTF-8 is an error here, not a difference.
  if (!text) return std::unexpected(std::move(text.error()));
  return std::optional<std::string>(std::move(*text));
}

std::expected<void, Exc> write_text(std::string_view path, std::string_view text) {
  auto done = base::write_file(std::string(path), text, {.mode = base::WriteMode::Direct});
  if (!done) return std::unexpected(os_exc(done.error().code, path));
  return {};
}

std::expected<py::Json, Exc> json_load(std::string_view path) {
  auto text = read_text(path);
  if (!text) return std::unexpected(std::move(text.error()));
  return parse_json(*text);
}

std::expected<py::Json, Exc> json_load_input(std::string_view path, std::size_t max_bytes) {
  auto text = read_input_text(path, max_bytes);
  if (!text) return std::unexpected(std::move(text.error()));
  return parse_json(*text);
}

std::expected<void, Exc> makedirs(std::string_view path) {
  if (path.empty()) return {};
  std::string p(path);
  struct stat st{};
  if (::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
  std::error_code ec;
  std::filesystem::create_directories(p, ec);
  if (!ec) return {};
  // Looks at the path again instead of relying on ec, since a file in the way must be
  // FileExistsError whatever number the library gave. If a parent is the file, as in "file/sub",
  // this stat() fails too and ec is reported.
  if (::stat(p.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};  // made meanwhile by someone else
    return std::unexpected(exc("FileExistsError", "[Errno 17] File exists: " + repr_str(path)));
  }
  return std::unexpected(os_exc(ec, path));
}

bool exists(std::string_view path) {
  std::string p(path);
  struct stat st{};
  return ::stat(p.c_str(), &st) == 0;
}

// Walks PATH entry by entry; an unset PATH finds nothing, even for an absolute name. An empty
// entry stands for the current directory: "a::d" yields "a", "" and "d", and an empty PATH is one
// empty entry.
std::optional<std::string> which(std::string_view name) {
  const char* env = std::getenv("PATH");
  if (!env) return std::nullopt;
  std::string_view path(env);
  for (std::size_t start = 0;;) {
    std::size_t colon = path.find(':', start);
    std::string_view dir = path.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start);
    std::string candidate = py::join(dir, name);
    struct stat st{};
    // Any one of the three execute bits is enough, and stat() follows links, so a link to a
    // program counts.
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0)
      return candidate;
    if (colon == std::string_view::npos) break;
    // After a trailing colon this equals the length of PATH, where substr() still gives a valid
    // empty entry.
    start = colon + 1;
  }
  return std::nullopt;
}

}  // namespace accel::pyrt
