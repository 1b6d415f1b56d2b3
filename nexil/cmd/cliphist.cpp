/*
 * Carries out one clipboard-history operation by running the outside history program and, where
 * one is given, a filter program over its output. The operation word picks a path, and nearly all
 * of them go through the decode step, which writes an entry to a descriptor or streams it through
 * a writer. Every child runs under a single deadline fixed at the start, so later children get
 * only the time earlier ones left. Decoded content rests in temporary files whose guard closes and
 * removes them on return; a file that must outlive the call has its path taken from the guard
 * first.
 */
#include "nexil/cmd/cliphist.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <memory>
#include <utility>
#include <cstdlib>
#include <thread>

#include "base/action_limit.h"
#include "base/interrupt.h"
#include "base/output.h"
#include "base/path.h"
#include "base/proc.h"
#include "base/write_all.h"
#include "base/writer.h"
#include "base/xdg.h"
#include "nexil/cmd/clipboard.h"
#include "nexil/gofmt/gofmt.h"

namespace nexil::cmd {

namespace {

using base::proc::ErrnoText;
using Error = std::unexpected<std::string>;

constexpr auto kHistoryLimit = std::chrono::seconds(60);

// An empty TMPDIR counts as unset.
std::string tempDir() {
  const char* t = std::getenv("TMPDIR");
  return t && *t ? t : "/tmp";
}

// Closed and removed on every way out, unless handed on.
struct Temp {
  // Descriptor and path are given up separately: -1 means nothing to close, an empty path nothing
  // to remove. Code that closes or renames the file itself must set the matching one.
  TempFile file;
  ~Temp() { drop(); }
  void drop() {
    if (file.fd >= 0) close(file.fd);
    file.fd = -1;
    if (!file.path.empty()) unlink(file.path.c_str());
    file.path.clear();
  }
};

// A name with a slash is taken as it stands, without a check that it exists; a bare name is looked
// up in PATH.
std::expected<std::string, std::string> program(const std::string& name) {
  if (name.find('/') != std::string::npos) return name;
  auto found = base::proc::LookPath(name, base::proc::PathVar());
  if (!found) return Error("exec: " + gofmt::Quote(name) + ": executable file not found in $PATH");
  return *found;
}

// The child under what is left of the run's one deadline.
std::expected<void, std::string> runUnder(HistoryDeadline deadline, base::proc::Spec spec) {
  // The cast drops fractions, so less than one whole millisecond left counts as expired and no
  // child is started.
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  if (left.count() <= 0) return Error("context deadline exceeded");
  spec.timeout = left;
  spec.session = true;
  base::proc::Result run = base::proc::Run(spec);
  if (!run.started) {
    if (run.error_code == ECANCELED) return Error(run.error);
    return Error("fork/exec " + spec.path + ": " + ErrnoText(run.error_code));
  }
  if (run.timed_out || !run.exited || run.code != 0) return Error(base::proc::ExitText(run));
  // Looked at only once the child itself has succeeded, and only when its output streams through a
  // writer: the child may exit with 0 although forwarding its bytes failed.
  if (run.io_error != 0 && spec.out_sink) {
    base::stdout_error_reported();
    return Error("write /dev/stdout: " + ErrnoText(run.io_error));
  }
  return {};
}

// The writer wins when both are set; the descriptor is used only without one.
void setOutput(base::proc::Spec& spec, const HistoryOutput& dest) {
  if (dest.write) {
    spec.out = base::proc::Output::Capture;
    spec.out_sink = dest.write;
  } else {
    spec.out = base::proc::Output::Fd;
    spec.out_fd = dest.fd;
  }
}

// Twenty digits are the most an unsigned 64-bit number has. Strings of equal length compare as
// numbers do, so 18446744073709551615 passes and 18446744073709551616 does not. Leading zeros
// count towards the twenty.
bool decimalId(std::string_view id) {
  if (id.empty() || id.size() > 20 || id.find_first_not_of("0123456789") != std::string_view::npos) return false;
  // Within an unsigned 64-bit number.
  return id.size() < 20 || id <= "18446744073709551615";
}

std::string_view trimSpace(std::string_view s) {
  constexpr std::string_view kSpace = " \t\n\r\v\f";
  std::size_t b = s.find_first_not_of(kSpace);
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(kSpace) - b + 1);
}

// Makes missing parents first, by recursion that ends at an existing directory, at "." or "/", or
// at a path that is its own parent. Existing directories keep their mode.
std::expected<void, std::string> mkdirAll(const std::string& path, mode_t mode) {
  struct stat st {};
  if (stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return Error("mkdir " + path + ": " + ErrnoText(ENOTDIR));
  }
  std::string parent = base::dir_name(path);
  if (parent != path && parent != "." && parent != "/") {
    if (auto up = mkdirAll(parent, mode); !up) return up;
  }
  if (mkdir(path.c_str(), mode) != 0) {
    int e = errno;
    // Another process may have made it since the stat above; a directory there is as good as our
    // own.
    if (e == EEXIST && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return Error("mkdir " + path + ": " + ErrnoText(e));
  }
  return {};
}

// A failed fstat counts as not empty.
bool emptyFile(int fd) {
  struct stat st {};
  return fstat(fd, &st) == 0 && st.st_size == 0;
}

}  // namespace

// With 10 bytes left, a piece of 8 goes out whole, a following piece of 5 gives its first 2, and
// later pieces are dropped with 0, which the caller takes as success.
int limitPreview::Write(std::string_view piece) {
  std::size_t n = std::min(left, piece.size());
  if (n == 0) return 0;
  if (int e = base::write_fd(fd, piece.substr(0, n)); e != 0) return e;
  left -= n;
  return 0;
}

// The id is what stands before the first tab, so "42\tsome text" asks for entry 42. An entry
// without a decimal id is accepted only when the history program's file name contains "cliphist".
std::expected<void, std::string> clipHistoryDecode(HistoryDeadline deadline, const std::string& history,
                                                   const std::string& accel, const std::string& entry,
                                                   const HistoryOutput& dest) {
  std::string_view id = trimSpace(entry);
  id = id.substr(0, id.find('\t'));
  base::proc::Spec decoder;
  decoder.err = base::proc::Output::Inherit;
  if (decimalId(id)) {
    decoder.argv = {history, "decode", std::string(id)};
    decoder.in = base::proc::Input::Null;
  } else if (base::base_name(history).find("cliphist") != std::string::npos) {
    // A raw listing line: cliphist finds the entry from the line itself.
    decoder.argv = {history, "decode"};
    decoder.in = base::proc::Input::Text;
    decoder.in_text = entry + "\n";
  } else {
    return Error("invalid history entry");
  }
  auto path = program(history);
  if (!path) return Error(path.error());
  decoder.path = *path;

  // Without a filter the decoder writes straight to the destination, which may then hold part of
  // an entry if the decoder fails.
  if (accel.empty()) {
    setOutput(decoder, dest);
    return runUnder(deadline, decoder);
  }
  // With a filter the whole entry is decoded into a temporary file first, so a decoder that fails
  // sends nothing on to the destination.
  auto made = createTemp(tempDir(), "nexil-decode-");
  if (!made) return Error(made.error());
  Temp decoded{*made};
  decoder.out = base::proc::Output::Fd;
  decoder.out_fd = decoded.file.fd;
  if (auto ran = runUnder(deadline, decoder); !ran) return ran;
  // The decoder wrote through this same open file and left its offset at the end; without the
  // rewind the filter would read nothing.
  if (lseek(decoded.file.fd, 0, SEEK_SET) < 0) return Error("seek " + decoded.file.path + ": " + ErrnoText(errno));
  base::proc::Spec filter{.path = accel,
                          .argv = {accel, "clipboard-store", "--filter"},
                          .in = base::proc::Input::Fd,
                          .in_fd = decoded.file.fd,
                          .err = base::proc::Output::Inherit};
  setOutput(filter, dest);
  return runUnder(deadline, filter);
}

// Decodes into a temporary file beside the destination and renames it into place. Being in the
// same directory keeps the rename within one file system, so readers see the old file or the
// complete new one, and a failure leaves the old one untouched.
std::expected<void, std::string> clipHistoryFile(HistoryDeadline deadline, const std::string& history,
                                                 const std::string& accel, const std::string& entry,
                                                 bool keepExisting, const std::string& dest) {
  struct stat st {};
  // Only a regular file with content counts as cached; an empty one is decoded again.
  if (keepExisting && stat(dest.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) return {};
  std::string dir = base::dir_name(dest);
  if (auto made = mkdirAll(dir, 0700); !made) return made;
  auto made = createTemp(dir, ".nexil-decode-");
  if (!made) return Error(made.error());
  Temp out{*made};
  if (auto decoded = clipHistoryDecode(deadline, history, accel, entry, {.fd = out.file.fd}); !decoded) {
    return decoded;
  }
  if (emptyFile(out.file.fd)) return Error("empty history entry");
  // Taken from the guard before closing, or the guard would close the same number a second time. A
  // close can report a late write error, so it comes before the rename.
  int fd = std::exchange(out.file.fd, -1);
  if (close(fd) != 0) return Error("close " + out.file.path + ": " + ErrnoText(errno));
  if (rename(out.file.path.c_str(), dest.c_str()) != 0) {
    return Error("rename " + out.file.path + " " + dest + ": " + ErrnoText(errno));
  }
  out.file.path.clear();
  return {};
}

// The entry is fully decoded and found not empty before the clipboard is touched, so a failed
// decode leaves the current clipboard in place.
std::expected<void, std::string> copyHistoryEntry(HistoryDeadline deadline, const std::string& history,
                                                  const std::string& accel, const std::string& entry) {
  auto made = createTemp(tempDir(), "nexil-clip-copy-");
  if (!made) return Error(made.error());
  Temp copy{*made};
  if (auto decoded = clipHistoryDecode(deadline, history, accel, entry, {.fd = copy.file.fd}); !decoded) {
    return decoded;
  }
  if (emptyFile(copy.file.fd)) return Error("empty history entry");
  if (lseek(copy.file.fd, 0, SEEK_SET) < 0) return Error("seek " + copy.file.path + ": " + ErrnoText(errno));
  if (runClipboardInput({}, copy.file.fd) != 0) return Error("clipboard copy failed");
  return {};
}

std::expected<std::string, std::string> clipUndoDir(bool create) {
  if (std::string rt = base::xdg_dir("XDG_RUNTIME_DIR"); !rt.empty()) {
    std::string dir = base::join_path(rt, "nexil-undo");
    if (create) {
      if (auto made = mkdirAll(dir, 0700); !made) return Error(made.error());
    }
    return dir;
  }
  // In a shared temporary directory anyone may have made these first, and
  // could then swap the copies that restore hands back to the history.
  std::string parent = base::join_path(tempDir(), "nexil-" + std::to_string(getuid()));
  std::string dir = base::join_path(parent, "nexil-undo");
  // True for the user's own private directory, false for a missing one, an error for anything
  // else. lstat does not follow a symbolic link, so a link fails the directory test. Mode 0700
  // passes, 0750 does not.
  auto own = [](const std::string& path) -> std::expected<bool, std::string> {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) {
      if (errno == ENOENT) return false;
      return Error("lstat " + path + ": " + ErrnoText(errno));
    }
    if (!S_ISDIR(st.st_mode) || st.st_uid != getuid() || (st.st_mode & 077) != 0) {
      return Error("unsafe undo directory " + gofmt::Quote(path));
    }
    return true;
  };
  // The parent is checked before the directory inside it. Without create, a missing step is passed
  // over and the path is still returned.
  for (const std::string& step : {parent, dir}) {
    auto there = own(step);
    if (!there) return Error(there.error());
    if (*there || !create) continue;
    if (step == parent) {
      if (auto made = mkdirAll(tempDir(), 0700); !made) return Error(made.error());
    }
    // EEXIST is let through because the second check then judges whatever is there, whoever made
    // it.
    if (mkdir(step.c_str(), 0700) != 0 && errno != EEXIST) return Error("mkdir " + step + ": " + ErrnoText(errno));
    if (auto made = own(step); !made) return Error(made.error());
  }
  return dir;
}

namespace {

// Saves the entry unfiltered and prints the copy's path, the value that restore later expects. The
// path is printed only after the file is written and closed, and then taken from the guard so that
// the copy stays.
std::expected<void, std::string> keepEntry(HistoryDeadline deadline, const std::string& history,
                                           const std::string& entry) {
  auto dir = clipUndoDir(true);
  if (!dir) return Error(dir.error());
  auto made = createTemp(*dir, "clip-");
  if (!made) return Error(made.error());
  Temp undo{*made};
  if (auto decoded = clipHistoryDecode(deadline, history, "", entry, {.fd = undo.file.fd}); !decoded) return decoded;
  int fd = std::exchange(undo.file.fd, -1);
  if (close(fd) != 0) return Error("close " + undo.file.path + ": " + ErrnoText(errno));
  base::proc::Stdout().write(undo.file.path + "\n");
  undo.file.path.clear();
  return {};
}

std::expected<void, std::string> restoreEntry(HistoryDeadline deadline, const std::string& history,
                                              const std::string& given) {
  std::string path = base::clean_path(given);
  auto dir = clipUndoDir(false);
  if (!dir) return Error(dir.error());
  // The path is cleaned first, so ".." parts cannot lead elsewhere: only a file directly in the
  // undo directory whose name starts with "clip-" is accepted.
  if (base::dir_name(path) != *dir || !base::base_name(path).starts_with("clip-")) {
    return Error("invalid undo entry");
  }
  // O_NOFOLLOW makes the open fail if the name itself is a symbolic link.
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return Error("open " + path + ": " + ErrnoText(errno));
  auto found = program(history);
  if (!found) {
    close(fd);
    return Error(found.error());
  }
  auto stored = runUnder(deadline, {.path = *found,
                                    .argv = {history, "store"},
                                    .in = base::proc::Input::Fd,
                                    .in_fd = fd,
                                    .out = base::proc::Output::Discard,
                                    .err = base::proc::Output::Inherit});
  close(fd);
  if (!stored) return stored;
  // Removed only after the history has stored it, so a failed restore can be tried again.
  if (unlink(path.c_str()) != 0) return Error("remove " + path + ": " + ErrnoText(errno));
  return {};
}

// The key pressed first is released last, so it is held down around the second one.
std::expected<void, std::string> pressPaste(HistoryDeadline deadline) {
  auto ydotool = program("ydotool");
  if (!ydotool) return Error(ydotool.error());
  return runUnder(deadline, {.path = *ydotool,
                             .argv = {"ydotool", "key", "-d", "1", "29:1", "47:1", "47:0", "29:0"},
                             .in = base::proc::Input::Null,
                             .out = base::proc::Output::Discard,
                             .err = base::proc::Output::Inherit});
}

// Sleeps in slices of at most 50 ms, so an interrupt ends the wait early. It does not look at the
// deadline; the next child started does.
void pause(double seconds) {
  using Clock = std::chrono::steady_clock;
  auto until = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  while (!base::proc::Interrupted() && Clock::now() < until) {
    Clock::duration left = until - Clock::now();
    std::this_thread::sleep_for(std::min<Clock::duration>(left, std::chrono::milliseconds(50)));
  }
}

// Seconds from 0 to 5, with the whole text used: "0.25" passes, "0.25s" does not. strtod would
// skip leading blanks, hence the check before it, and NaN needs its own test because it fails
// every comparison.
std::optional<double> pasteDelay(const std::string& text) {
  if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) return std::nullopt;
  char* end = nullptr;
  errno = 0;
  double d = std::strtod(text.c_str(), &end);
  if (end != text.c_str() + text.size() || errno == ERANGE || std::isnan(d) || d < 0 || d > 5) return std::nullopt;
  return d;
}

// At most seven digits after an optional plus, which keeps stoul from overflowing. "1000000"
// passes; "1000001" is over the limit, and "00000001" has too many digits.
std::optional<std::size_t> previewLimit(const std::string& text) {
  std::string_view digits = text;
  if (!digits.empty() && digits[0] == '+') digits.remove_prefix(1);
  if (digits.empty() || digits.size() > 7 || digits.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::nullopt;
  }
  std::size_t n = std::stoul(std::string(digits));
  if (n > 1000000) return std::nullopt;
  return n;
}

// Words are the operation, the history program, then the operation's own. An operation with the
// wrong number of words ends in the same error as an unknown one.
std::expected<void, std::string> clipHistory(Args words) {
  if (words.size() < 2) return Error("expected operation and history binary");
  HistoryDeadline deadline = std::chrono::steady_clock::now() + base::actionLimit(kHistoryLimit);
  const std::string& op = words[0];
  const std::string& history = words[1];
  std::size_t n = words.size();
  auto invalid = [&] { return Error("invalid history operation " + gofmt::Quote(op)); };
  bool takesAccel = op == "decode" || op == "save" || op == "cache" || op == "copy" || op == "paste" ||
                    op == "superpaste";
  // An empty filter would make the decode step skip filtering, so these operations refuse it here;
  // only keep decodes without one.
  if (takesAccel && n >= 3 && words[2].empty()) return invalid();

  if (op == "keep" && n == 3) return keepEntry(deadline, history, words[2]);
  if (op == "restore" && n == 3) return restoreEntry(deadline, history, words[2]);
  if (op == "decode" && (n == 4 || n == 5)) {
    if (n == 4) return clipHistoryDecode(deadline, history, words[2], words[3], {.fd = STDOUT_FILENO});
    auto limit = previewLimit(words[4]);
    if (!limit) return Error("invalid preview limit");
    // Shared, because a std::function may be copied and every copy must count down the same
    // remaining bytes.
    auto preview = std::make_shared<limitPreview>(limitPreview{STDOUT_FILENO, *limit});
    return clipHistoryDecode(deadline, history, words[2], words[3],
                             {.write = [preview](std::string_view piece) { return preview->Write(piece); }});
  }
  if ((op == "save" || op == "cache") && n == 5) {
    return clipHistoryFile(deadline, history, words[2], words[3], op == "cache", words[4]);
  }
  if (op == "copy" && n == 4) return copyHistoryEntry(deadline, history, words[2], words[3]);
  if (op == "paste" && n == 4) {
    if (auto copied = copyHistoryEntry(deadline, history, words[2], words[3]); !copied) return copied;
    return pressPaste(deadline);
  }
  if (op == "superpaste" && n >= 4) {
    // Four leading words and at most 400 entries.
    auto delay = n <= 404 ? pasteDelay(words[3]) : std::nullopt;
    if (!delay) return Error("invalid paste sequence");
    for (std::size_t i = 4; i < n; ++i) {
      // Two entries run as copy, pause, paste, pause, copy, pause, paste. The pause after a paste
      // keeps the next copy from replacing the clipboard at once, while the pasting window may
      // still be reading it.
      if (i > 4) pause(*delay);
      if (auto copied = copyHistoryEntry(deadline, history, words[2], words[i]); !copied) return copied;
      pause(*delay);
      if (auto pressed = pressPaste(deadline); !pressed) return pressed;
    }
    return {};
  }
  return invalid();
}

}  // namespace

int runClipHistory(Args words) {
  // An interrupted operation still removes its temporaries: they hold
  // clipboard content, often a password.
  base::proc::InterruptScope interrupt;
  if (auto done = clipHistory(words); !done) {
    base::proc::Stderr().write("nexil cliphist: " + done.error() + "\n");
    return 1;
  }
  return 0;
}

std::optional<int> cliphistWord(Args words) { return runClipHistory(words.subspan(1)); }

}  // namespace nexil::cmd
