/*
 * Reads and writes the terminals' configuration files and the files generated for them. Writers
 * first read what is on disk and pass those bytes to files::write with the new text; a caller that
 * decided on earlier content also gives that as a basis, and a difference ends the update with an
 * error. Generated files are tracked in a receipt of digests, which tells this program's own
 * output from content that must be backed up before it is replaced. The receipt is stored both
 * before and after such a replacement, and that order must be kept.
 */
#include "accel/theming/terminals/fileops.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

#include "accel/theming/app_theming/files.h"
#include "accel/runtime/py/json.h"
#include "accel/runtime/py/py.h"
#include "accel/runtime/pyrt/fileio.h"
#include "accel/runtime/pyrt/files.h"
#include "accel/runtime/pyrt/re.h"
#include "accel/runtime/pyrt/stdout.h"
#include "accel/runtime/pyrt/text.h"
#include "accel/runtime/quote/quote.h"
#include "base/fault.h"
#include "base/file_writer.h"
#include "base/hex.h"
#include "base/read_file.h"
#include "base/sha256.h"
#include "base/xdg.h"

namespace accel::terminals {

namespace files = app_theming::files;

namespace {

// Configuration files are a few kilobytes; this only keeps a file that is
// not one from filling memory.
constexpr std::size_t kConfigCap = 16u << 20;

// Holds the hook in a local static, built on first use. It is empty until a test sets one.
std::function<void(const std::string&)>& after_read() {
  static std::function<void(const std::string&)> hook;
  return hook;
}

Exc changed(std::string_view path) {
  return pyrt::exc("OSError", "theme file changed during update: " + quote::path(path));
}

std::expected<files::Expected, Exc> current(const std::string& path, const std::optional<Basis>& basis) {
  auto now = files::read(path);
  if (!now) return std::unexpected(file_exc(now.error(), path));
  // Without a basis any content is accepted; with one, the file must still hold exactly what the
  // caller saw.
  if (basis && *basis != *now) return std::unexpected(changed(path));
  return std::move(*now);
}

std::string sha256_hex(std::string_view bytes) {
  auto d = base::sha256(bytes);
  return base::hex(d.data(), d.size());
}

std::string generated_dir() {
  std::string state = base::xdg_absolute(std::getenv("XDG_STATE_HOME"));
  // Used when the variable gives no usable path, for instance because it is unset.
  if (state.empty()) state = py::join(py::expanduser("~"), ".local/state");
  return py::join(state, "quickshell/user/generated");
}

// The receipt maps each generated path to the digest of what this program
// last wrote there, or, while a replacement is under way, to the list of
// the new digest and the one of the bytes it replaces: either may be on
// disk when a run stops between the two.
struct Receipt {
  std::string path;
  files::Expected bytes;
  py::Json hashes = py::Json::object();

  bool holds(std::string_view file, std::string_view digest) const {
    const py::Json* v = hashes.get(file);
    if (!v) return false;
    if (v->is_str()) return v->str() == digest;
    // The items can be read as strings unchecked because load_receipt refuses a receipt holding
    // anything else.
    for (const auto& d : v->items())
      if (d.str() == digest) return true;
    return false;
  }
  std::expected<void, Exc> store() {
    std::string record;
    py::dumps_into(hashes, record);
    auto kept = files::write(path, bytes, record);
    if (!kept) return std::unexpected(file_exc(kept.error(), path));
    // Remembers what is now on disk, because write_generated stores twice in a run and the second
    // write must expect the result of the first.
    bytes = std::move(record);
    return {};
  }
};

// Accepts the two shapes a receipt entry may have, a string or a list made up of strings; an empty
// list passes and matches no digest.
bool digest_or_digests(const py::Json& v) {
  if (v.is_str()) return true;
  if (!v.is_list()) return false;
  for (const auto& d : v.items())
    if (!d.is_str()) return false;
  return true;
}

std::expected<Receipt, Exc> load_receipt(const std::string& path) {
  Receipt r;
  r.path = path;
  auto bytes = files::read(path);
  if (!bytes) return std::unexpected(file_exc(bytes.error(), path));
  r.bytes = std::move(*bytes);
  // No receipt yet is an empty one, so existing files count as unknown and get a backup.
  if (!r.bytes) return r;
  auto doc = py::parse_document(*r.bytes);
  bool ok = doc && doc->is_object();
  if (ok)
    for (const auto& e : doc->entries()) ok = ok && digest_or_digests(e.value);
  // A damaged receipt is an error and not an empty one, so it is left on disk as it was found.
  if (!ok) return std::unexpected(pyrt::exc("OSError", "invalid terminal theme receipt " + quote::path(path)));
  r.hashes = std::move(*doc);
  return r;
}

// How many names after the stamp's own a backup tries: more backups of one
// file in one second than this are not a user's.
constexpr unsigned kBackupNames = 1000;

}  // namespace

Exc file_exc(const app_theming::Error& error, std::string_view path) {
  // An error with a system code becomes the matching Python exception for the path; the rest keep
  // their text under a plain OSError.
  if (error.kind == app_theming::ErrorKind::Os && error.code != 0) return pyrt::os_exc(error.code, path);
  return pyrt::exc("OSError", error.text);
}

std::expected<void, Exc> write_text(const std::string& path, std::string_view text, const std::optional<Basis>& basis) {
  auto now = current(path, basis);
  if (!now) return std::unexpected(std::move(now.error()));
  auto wrote = files::write(path, *now, text);
  if (!wrote) return std::unexpected(file_exc(wrote.error(), path));
  return {};
}

std::expected<void, Exc> append_text(const std::string& path, std::string_view text, const std::optional<Basis>& basis) {
  auto now = current(path, basis);
  if (!now) return std::unexpected(std::move(now.error()));
  // The whole file is rewritten, with an absent one counting as empty. No newline is put between
  // the old text and the new.
  std::string next = now->value_or(std::string());
  next += text;
  auto wrote = files::write(path, *now, next);
  if (!wrote) return std::unexpected(file_exc(wrote.error(), path));
  return {};
}

std::expected<void, Exc> write_out(const std::string& path, std::string_view text) {
  if (auto made = pyrt::makedirs(py::dirname(path)); !made) return std::unexpected(std::move(made.error()));
  return write_text(path, text);
}

std::expected<ConfigText, Exc> read_config(const std::string& path) {
  base::ReadOptions ro;
  ro.follow_link = true;
  ro.regular_only = true;
  ro.max_bytes = kConfigCap;
  auto bytes = base::read_file(path, ro);
  if (!bytes) {
    const auto& e = bytes.error();
    if (e.step == base::ReadError::Step::NotRegular) {
      // A directory gets the error Python's open would give; other nonregular files share one
      // message.
      if (e.directory) return std::unexpected(pyrt::os_exc(EISDIR, path));
      return std::unexpected(pyrt::exc("OSError", "nonregular theme file " + quote::path(path)));
    }
    return std::unexpected(pyrt::os_exc(e.code, path));
  }
  ConfigText out;
  out.bytes = std::move(*bytes);
  // The error names the first bad byte and its offset: ff as the seventh byte reads "byte 0xff in
  // position 6".
  if (auto bad = py::first_invalid_utf8(out.bytes)) {
    static constexpr char kHex[] = "0123456789abcdef";
    unsigned char b = static_cast<unsigned char>(out.bytes[*bad]);
    std::string msg = "'utf-8' codec can't decode byte 0x";
    msg.push_back(kHex[b >> 4]);
    msg.push_back(kHex[b & 15]);
    msg += " in position " + std::to_string(*bad) + ": invalid start byte";
    return std::unexpected(pyrt::exc("UnicodeDecodeError", msg));
  }
  // Both forms are kept: searches use the text with its line ends translated, while the raw bytes
  // serve as the basis for a later write.
  out.text = pyrt::universal_newlines(out.bytes);
  // Runs between the read and any write based on it, so a test can change the file at just that
  // moment.
  if (after_read()) after_read()(path);
  return out;
}

std::expected<bool, Exc> ensure_line_in_file(const std::string& path, std::string_view line,
                                             std::optional<std::string_view> pattern, bool prepend) {
  if (auto made = pyrt::makedirs(py::dirname(path)); !made) return std::unexpected(std::move(made.error()));
  struct stat st{};
  std::string next;
  Basis basis;
  if (::stat(path.c_str(), &st) != 0) {
    next = std::string(line) + "\n";
  } else {
    auto read = read_config(path);
    if (!read) return std::unexpected(std::move(read.error()));
    const std::string& text = read->text;
    // Without a pattern the line counts as present wherever its text occurs, even within a longer
    // line. With one, only the pattern decides.
    bool there = pattern ? pyrt::re(*pattern).search(text).has_value() : text.find(line) != std::string::npos;
    if (there) return false;
    if (prepend) {
      next = std::string(line) + "\n" + text;
    } else {
      next = text;
      // Closes an unfinished last line first, so "a" followed by the line "b" becomes "a\nb\n" and
      // not "ab\n".
      if (!next.empty() && next.back() != '\n') next += '\n';
      next += line;
      next += '\n';
    }
    // Ties the write to the bytes that were searched, so a change made in between is reported and
    // not overwritten.
    basis = std::move(read->bytes);
  }
  if (auto ok = write_text(path, next, basis); !ok) return std::unexpected(std::move(ok.error()));
  return true;
}

std::string receipt_path() { return py::join(generated_dir(), "terminal-theme.hashes"); }

std::expected<void, Exc> create_exclusive(const std::string& path, std::string_view bytes, unsigned mode) {
  // As open(path, "x") fails: a directory there is an existing name too.
  struct stat st{};
  // lstat does not follow links, so a dangling link also counts as an existing name.
  if (::lstat(path.c_str(), &st) == 0) return std::unexpected(pyrt::os_exc(EEXIST, path));
  base::WriteOptions o;
  o.exclusive = true;
  o.file_mode = static_cast<mode_t>(mode);
  auto done = base::write_file(path, bytes, o);
  if (!done) return std::unexpected(pyrt::os_exc(done.error().code, path));
  return {};
}

unsigned mode_of(const std::string& path) {
  struct stat st{};
  // Keeps the permission bits along with setuid, setgid and sticky; a path that cannot be examined
  // gets 0644.
  return ::stat(path.c_str(), &st) == 0 ? static_cast<unsigned>(st.st_mode & 07777) : 0644u;
}

std::string backup_name(std::string_view path) {
  return std::string(path) + ".backup_" + pyrt::now_strftime("%Y%m%d_%H%M%S");
}

// Calls make with one name after another until one is free: the stamped name, then the same with
// .1, .2 and so on up to .1000. Any error other than an existing file ends the search at once, and
// so does a clash on the last name.
std::expected<std::string, Exc> make_backup(const std::string& path,
                                            const std::function<std::expected<void, Exc>(const std::string&)>& make) {
  // The stamp is taken once, so a second that passes during the search does not change the base of
  // the names.
  const std::string first = backup_name(path);
  std::string name = first;
  for (unsigned n = 1;; ++n) {
    auto made = make(name);
    if (made) return name;
    if (made.error().type != "FileExistsError" || n > kBackupNames) return std::unexpected(std::move(made.error()));
    name = first + "." + std::to_string(n);
  }
}

std::expected<void, Exc> write_generated(const std::string& path, std::string_view text) {
  if (auto made = pyrt::makedirs(py::dirname(path)); !made) return std::unexpected(std::move(made.error()));
  auto now = files::read(path);
  if (!now) return std::unexpected(file_exc(now.error(), path));
  auto receipt = load_receipt(receipt_path());
  if (!receipt) return std::unexpected(std::move(receipt.error()));
  const std::string digest = sha256_hex(text);
  if (*now && **now == text) {
    // Nothing to write; the record is set right when a stopped run left
    // two digests, or none for bytes that happen to be this program's.
    receipt->hashes.set(path, py::Json(digest));
    return receipt->store();
  }
  py::Json pending = py::Json::list();
  pending.push(py::Json(digest));
  if (*now) {
    std::string previous = sha256_hex(**now);
    // Bytes whose digest the receipt does not know were not written by this program as far as it
    // can tell, so they are copied aside with the file's own mode before anything changes.
    if (!receipt->holds(path, previous)) {
      auto backup = make_backup(path, [&](const std::string& name) {
        return create_exclusive(name, **now, mode_of(path));
      });
      if (!backup) return std::unexpected(std::move(backup.error()));
      pyrt::stdout_write("  → Kept the earlier " + path + " as " + *backup + "\n");
    }
    pending.push(py::Json(std::move(previous)));
  }
  // Both digests are stored before the file is touched. If the run stops before or after the
  // write, the next one finds whichever content is there in the receipt and makes no needless
  // backup.
  receipt->hashes.set(path, std::move(pending));
  if (auto kept = receipt->store(); !kept) return kept;
  auto wrote = files::write(path, *now, text);
  if (!wrote) return std::unexpected(file_exc(wrote.error(), path));
  // A named stop point between the write and the final record, the state in which the file is new
  // and the receipt still lists two digests.
  base::fault::stop("terminal_receipt");
  // The write has succeeded, so the old digest is dropped; from now on the old content would be
  // backed up like any other.
  receipt->hashes.set(path, py::Json(digest));
  return receipt->store();
}

namespace detail {
// The hook stays in place for later reads until it is replaced; passing an empty function removes
// it.
void set_after_read_for_test(std::function<void(const std::string& path)> hook) { after_read() = std::move(hook); }
}  // namespace detail

}  // namespace accel::terminals
