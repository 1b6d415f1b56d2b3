/*
 * Takes pictures of windows and puts them in a directory as `window-<id>.png`, through niri's own
 * screenshots or through grim. `runWindowCapture` turns stop signals into a cancellation and picks
 * one of the two ways. Both write a picture under a temporary name and rename it only when it is a
 * whole PNG. A niri screenshot also lands on the clipboard and in its history, so that path saves
 * the clipboard first, compares digests to recognise its own pictures, restores the clipboard and
 * deletes the history entries. Its clean-up ignores the cancellation, since a stopped capture must
 * put things back too.
 */
#include "nexil/cmd/window_capture.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <filesystem>
#include <mutex>
#include <semaphore>
#include <thread>

#include <nlohmann/json.hpp>
#include <re2/re2.h>

#include "base/proc.h"
#include "base/proc_cancel.h"
#include "base/proc_ties.h"
#include "base/read_file.h"
#include "base/sha256.h"
#include "base/write_all.h"
#include "base/writer.h"
#include "nexil/cmd/clipboard.h"
#include "nexil/gofmt/gofmt.h"
#include "nexil/look/edit.h"
#include "nexil/session/systemd.h"
#include "nexil/text/text.h"

namespace nexil::cmd {

namespace {

using namespace std::chrono_literals;
using base::proc::ErrnoText;
using Clock = std::chrono::steady_clock;

constexpr auto kProgramLimit = 5s;
constexpr auto kRestoreLimit = 10s;
constexpr auto kCleanupLimit = 15s;
// 40 checks with a pause of 50 ms wait about 2 seconds for a picture to be complete.
constexpr int kCompleteChecks = 40;
constexpr auto kCompletePause = 50ms;
constexpr std::size_t kHistoryLineLimit = 1 << 20;
constexpr int kHistoryEntries = 100;
constexpr std::ptrdiff_t kForeignSlots = 4;
// A window's picture; far above any screen's.
constexpr std::size_t kPictureLimit = std::size_t{1} << 30;

const std::string kPrefix = "nexil window previews: ";

void complain(const std::string& error) { base::proc::Stderr().write(kPrefix + error + "\n"); }

// SIGINT and SIGTERM write here while a capture runs; the capture's
// cancellation is the reading end.
int g_cancel[2] = {-1, -1};

extern "C" void onCaptureSignal(int) {
  // The interrupted code may be about to read errno, so the handler must leave it as it was. The
  // pipe is non-blocking, so a burst of signals cannot hang the handler on a full one.
  int saved = errno;
  if (g_cancel[1] >= 0) {
    ssize_t ignored = ::write(g_cancel[1], "x", 1);
    (void)ignored;
  }
  errno = saved;
}

// From here on the stop signals cancel the capture instead of ending the
// program, so that its clean-up puts everything back. A signal the
// program was started ignoring stays ignored.
class CaptureSignals {
 public:
  CaptureSignals() {
    // The pipe is made once and kept for later captures. If it cannot be made, both ends are -1,
    // no handler is installed below and the signals keep their former effect.
    if (g_cancel[0] < 0 && pipe2(g_cancel, O_CLOEXEC | O_NONBLOCK) != 0) g_cancel[0] = g_cancel[1] = -1;
    for (std::size_t i = 0; i < std::size(kSignals); ++i) {
      struct sigaction current {};
      if (g_cancel[1] < 0 || sigaction(kSignals[i], nullptr, &current) != 0 || current.sa_handler == SIG_IGN) continue;
      struct sigaction sa {};
      sa.sa_handler = onCaptureSignal;
      sigemptyset(&sa.sa_mask);
      // System calls that can be restarted go on after the signal; the capture learns of it
      // through the pipe and not through EINTR.
      sa.sa_flags = SA_RESTART;
      installed_[i] = base::proc::SetHandler(kSignals[i], sa, &old_[i]) == 0;
    }
  }
  ~CaptureSignals() {
    for (std::size_t i = 0; i < std::size(kSignals); ++i) {
      // Puts back only what the constructor replaced; the `old_` of a skipped signal was never
      // filled in.
      if (installed_[i]) sigaction(kSignals[i], &old_[i], nullptr);
    }
  }
  CaptureSignals(const CaptureSignals&) = delete;
  CaptureSignals& operator=(const CaptureSignals&) = delete;

  PreviewCancel cancel() const { return {g_cancel[0]}; }

 private:
  static constexpr int kSignals[] = {SIGINT, SIGTERM};
  struct sigaction old_[std::size(kSignals)] {};
  bool installed_[std::size(kSignals)] = {};
};

std::string tempRoot() {
  const char* v = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset.
  return v && *v ? std::string(v) : std::string("/tmp");
}

std::string failureText(const PreviewCancel& cancel, const base::proc::Result& r, const std::string& program,
                        std::chrono::milliseconds limit) {
  std::string name = std::filesystem::path(program).filename().string();
  // Asked first, because a program stopped by the cancellation would otherwise be reported as an
  // ordinary failure with its exit text.
  if (cancel.cancelled()) return name + ": cancelled";
  if (!r.started) return r.error;
  if (r.timed_out) return name + " did not finish within " + std::to_string(limit.count() / 1000) + "s";
  return name + ": " + base::proc::ExitText(r);
}

// Without input the program reads from the null device, so it cannot wait for the terminal. Its
// error output is dropped; failures are told from the result alone.
base::proc::Spec programSpec(const std::string& program, const std::vector<std::string>& argv,
                             const std::string& input) {
  return {.path = program,
          .argv = argv,
          .in = input.empty() ? base::proc::Input::Null : base::proc::Input::Text,
          .in_text = input,
          .err = base::proc::Output::Discard,
          .timeout = kProgramLimit,
          .session = true};
}

// What step of a niri run is to be undone when it ends, in the order the
// run ends them: the marker, the temporary directory, then the lock.
struct NiriRun {
  int lock = -1;
  std::string tempDir;
  std::string marker;

  // Steps that the run did not reach have an empty path or a lock of -1 and are skipped. The lock
  // must go last: released earlier, it would let another run write its marker, which this one
  // would then remove.
  ~NiriRun() {
    if (!marker.empty()) unlink(marker.c_str());
    if (!tempDir.empty()) {
      std::error_code ec;
      // The form with an error code, so that a failed removal does not throw out of the
      // destructor.
      std::filesystem::remove_all(tempDir, ec);
    }
    if (lock >= 0) close(lock);
  }
};

// Gives one entry per listed window, in the order of the list. A null window or one without an id
// becomes 0, so `[{"id":4},null,{"ID":9}]` gives 4, 0, 9. A null listing is an empty one.
std::expected<std::vector<std::uint64_t>, std::string> niriWindows(const std::string& listing) {
  auto doc = gofmt::Decode<nlohmann::json>(listing);
  if (doc.is_discarded()) return std::unexpected(std::string("decode niri windows: invalid JSON"));
  std::vector<std::uint64_t> ids;
  if (doc.is_null()) return ids;
  if (!doc.is_array()) return std::unexpected(std::string("decode niri windows: not a list of windows"));
  for (const auto& w : doc) {
    if (w.is_null()) {
      ids.push_back(0);
      continue;
    }
    if (!w.is_object()) return std::unexpected(std::string("decode niri windows: not a list of windows"));
    // Member names match as Go's decoder matches them: exactly, else the
    // last one equal without regard to case.
    const nlohmann::json* id = nullptr;
    if (auto it = w.find("id"); it != w.end()) {
      id = &*it;
    } else {
      for (const auto& [k, v] : w.items()) {
        if (k.size() == 2 && (k[0] == 'i' || k[0] == 'I') && (k[1] == 'd' || k[1] == 'D')) id = &v;
      }
    }
    if (!id || id->is_null()) {
      ids.push_back(0);
    } else if (id->is_number_unsigned()) {
      ids.push_back(id->get<std::uint64_t>());
    } else {
      return std::unexpected(std::string("decode niri windows: a window id is not an unsigned integer"));
    }
  }
  return ids;
}

// A file of ours in R holding our pid, put at the marker's path whole.
std::expected<void, std::string> writeMarker(const std::string& root, const std::string& marker) {
  // Made in the same directory as the marker, so the rename stays within one file system and a
  // reader sees either no new marker or the complete one.
  auto temp = createTemp(root, ".nexil-preview-");
  if (!temp) return std::unexpected(temp.error());
  // Both results are kept and checked after the close, because `close` can also report a write
  // that failed, and the descriptor must be closed in either case.
  int wrote = base::write_all(temp->fd, std::to_string(getpid()) + "\n");
  int closed = close(temp->fd);
  if (wrote != 0 || closed != 0) {
    unlink(temp->path.c_str());
    return std::unexpected(std::string("write window preview marker"));
  }
  if (rename(temp->path.c_str(), marker.c_str()) != 0) {
    int e = errno;
    unlink(temp->path.c_str());
    return std::unexpected("rename " + temp->path + " " + marker + ": " + ErrnoText(e));
  }
  return {};
}

// Puts the saved clipboard back when one of the run's pictures is on it,
// within a limit of its own that no signal shortens.
void restoreIfCaptured(const std::string& mime, const std::string& saved, const PreviewSet& captures) {
  base::proc::LimitScope limit(Clock::now() + kRestoreLimit);
  const PreviewCancel never;
  // Anything else on the clipboard, such as something the user copied during the run, is left
  // alone.
  if (!previewClipboardMatches(never, captures)) return;
  if (auto put = previewRestoreClipboard(never, mime, saved); !put) complain(put.error());
}

// Sleeps for `d`, or what is left before `deadline` when that is sooner.
void pauseBefore(Clock::time_point deadline, std::chrono::milliseconds d) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  if (left.count() <= 0) return;
  previewSleep(PreviewCancel{}, std::min(d, left));
}

// The types `wl-paste -l` listed, one a line.
std::vector<std::string> listedTypes(std::string_view listing) {
  std::vector<std::string> types;
  for (const std::string& line : text::splitLines(listing)) {
    if (auto type = text::trimSpace(line); !type.empty()) types.emplace_back(type);
  }
  return types;
}

std::expected<std::string, std::string> lookup(const char* name) { return session::detail::lookPath(name); }

}  // namespace

bool PreviewCancel::cancelled() const { return base::proc::Cancelled(fd); }

// Returns what the program printed, and only if it succeeded; partial output of a failed or
// cancelled run is discarded. The cancellation applies to this one run through the scope.
std::expected<std::string, std::string> previewOutput(const PreviewCancel& cancel, const std::string& program,
                                                      const std::vector<std::string>& argv, const std::string& input) {
  base::proc::CancelScope scope(cancel.fd);
  base::proc::Result r = base::proc::Run(programSpec(program, argv, input));
  if (!base::proc::Succeeded(r)) return std::unexpected(failureText(cancel, r, program, kProgramLimit));
  return std::move(r.out);
}

// True after the full time, false as soon as the cancellation is seen. The deadline is fixed at
// the start, so interrupted waits do not add up to a longer one.
bool previewSleep(const PreviewCancel& cancel, std::chrono::milliseconds d) {
  auto until = Clock::now() + d;
  for (;;) {
    if (cancel.cancelled()) return false;
    // Rounds up: with 0.4 ms left, rounding down would give 0 and end the sleep too early.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
    if (left.count() <= 0) return true;
    pollfd p{cancel.fd, POLLIN, 0};
    // Without a descriptor, poll gets no entries and is a plain sleep.
    int rc = poll(&p, cancel.fd >= 0 ? 1 : 0, static_cast<int>(left.count()));
    // If poll itself fails, this sleeps the remaining time; otherwise the loop would spin until
    // the deadline.
    if (rc < 0 && errno != EINTR) std::this_thread::sleep_for(left);
  }
}

// Accepts the whole text or nothing: "12" gives 12 and "007" gives 7, while "", "+5", " 5", "5x"
// and 18446744073709551616, one above the largest value, give none.
std::optional<std::uint64_t> previewUint(std::string_view text) {
  std::uint64_t v = 0;
  const char* end = text.data() + text.size();
  // from_chars takes no sign or blank, only digits, and says when they overflow.
  if (text.empty() || text[0] < '0' || text[0] > '9') return std::nullopt;
  auto [at, ec] = std::from_chars(text.data(), end, v);
  if (ec != std::errc() || at != end) return std::nullopt;
  return v;
}

// No arguments, or `--all` anywhere among them, choose every window. Otherwise the order is that
// of the arguments, and words that are no number, unknown ids and repeats are dropped: windows 3,
// 5, 8 with `8 x 3 8 9` give 8, 3.
std::vector<std::uint64_t> previewWindowIDs(const std::vector<std::uint64_t>& windows, Args args) {
  if (args.empty()) return windows;
  for (const auto& a : args) {
    if (a == "--all") return windows;
  }
  std::vector<std::uint64_t> chosen;
  for (const auto& a : args) {
    auto id = previewUint(a);
    if (!id) continue;
    if (std::find(windows.begin(), windows.end(), *id) == windows.end()) continue;
    if (std::find(chosen.begin(), chosen.end(), *id) != chosen.end()) continue;
    chosen.push_back(*id);
  }
  return chosen;
}

// Gives back a name with no file at it, so what is later found there comes from the screenshot
// program. The name is in the target directory, so the final rename replaces an old picture in one
// step.
std::expected<std::string, std::string> previewTemp(const std::string& dir, std::string_view id) {
  auto made = createTemp(dir, ".window-" + std::string(id) + "-", ".part.png");
  if (!made) return std::unexpected(made.error());
  close(made->fd);
  unlink(made->path.c_str());
  return made->path;
}

// None when the file cannot be read, is not a regular file or is over the limit; the caller then
// does not count the picture as captured.
std::optional<PreviewDigest> previewHash(const std::string& path) {
  auto data = base::read_file(path, {.regular_only = true, .max_bytes = kPictureLimit});
  if (!data) return std::nullopt;
  return base::sha256(*data);
}

bool previewPNG(const std::string& path) {
  // O_NONBLOCK keeps the open from hanging if the path is a FIFO, and O_NOFOLLOW refuses a
  // symbolic link.
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  // The length is given because the text contains NUL bytes, where a plain string would end.
  static constexpr std::string_view kEnd("\0\0\0\0IEND\xae\x42\x60\x82", 12);
  struct stat st {};
  // A readable header is not enough, since the program may still be writing. The file must also
  // end with the closing IEND chunk. The smallest size let through is 20 bytes, the signature of 8
  // and the chunk of 12, so the offset of the read below cannot be negative.
  bool whole = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && detail::pngConfig(fd).has_value() &&
               st.st_size >= static_cast<off_t>(8 + kEnd.size());
  if (whole) {
    char tail[12];
    whole = pread(fd, tail, sizeof tail, st.st_size - static_cast<off_t>(sizeof tail)) ==
                static_cast<ssize_t>(sizeof tail) &&
            std::string_view(tail, sizeof tail) == kEnd;
  }
  close(fd);
  return whole;
}

// Picks the one type under which the clipboard is saved and restored. Text comes before a picture,
// and the first listed type is used when none of the preferred ones is there: `text/html` and
// `text/plain` give `text/plain`. An empty result stands for nothing to save.
std::string previewMime(const PreviewCancel& cancel) {
  auto wlPaste = lookup("wl-paste");
  if (!wlPaste) return "";
  auto listed = previewOutput(cancel, *wlPaste, {"wl-paste", "-l"});
  if (!listed) return "";
  std::vector<std::string> types = listedTypes(*listed);
  for (const char* preferred : {"text/plain;charset=utf-8", "text/plain", "UTF8_STRING", "image/png"}) {
    if (std::find(types.begin(), types.end(), preferred) != types.end()) return preferred;
  }
  return types.empty() ? "" : types.front();
}

// With an empty type the file is still created but stays empty; `previewRestoreClipboard` then
// clears the clipboard and does not read it.
std::expected<void, std::string> previewSaveClipboard(const PreviewCancel& cancel, const std::string& path,
                                                      const std::string& mime) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected("open " + path + ": " + ErrnoText(errno));
  std::expected<void, std::string> done;
  if (!mime.empty()) {
    if (auto wlPaste = lookup("wl-paste"); !wlPaste) {
      done = std::unexpected(wlPaste.error());
    } else {
      base::proc::Spec spec = programSpec(*wlPaste, {"wl-paste", "--no-newline", "--type", mime}, "");
      // The program writes straight into the file, so the content does not pass through this
      // process's memory.
      spec.out = base::proc::Output::Fd;
      spec.out_fd = fd;
      base::proc::CancelScope scope(cancel.fd);
      base::proc::Result r = base::proc::Run(spec);
      if (!base::proc::Succeeded(r)) done = std::unexpected(failureText(cancel, r, *wlPaste, kProgramLimit));
    }
  }
  // An earlier error is kept, as it says more than a failed close after it.
  if (close(fd) != 0 && done) done = std::unexpected("close " + path + ": " + ErrnoText(errno));
  return done;
}

// Fetches the picture only when `image/png` is offered, then compares digests of the content. A
// failure at any step counts as no match, so the clipboard is then left as it is.
bool previewClipboardMatches(const PreviewCancel& cancel, const PreviewSet& captures) {
  if (captures.empty()) return false;
  auto wlPaste = lookup("wl-paste");
  if (!wlPaste) return false;
  auto listed = previewOutput(cancel, *wlPaste, {"wl-paste", "-l"});
  if (!listed) return false;
  std::vector<std::string> types = listedTypes(*listed);
  if (std::find(types.begin(), types.end(), "image/png") == types.end()) return false;
  auto picture = previewOutput(cancel, *wlPaste, {"wl-paste", "--no-newline", "--type", "image/png"});
  return picture && captures.contains(base::sha256(*picture));
}

std::expected<void, std::string> previewRestoreClipboard(const PreviewCancel& cancel, const std::string& mime,
                                                         const std::string& path) {
  if (mime.empty()) {
    auto wlCopy = lookup("wl-copy");
    if (!wlCopy) return std::unexpected(wlCopy.error());
    if (auto cleared = previewOutput(cancel, *wlCopy, {"wl-copy", "--clear"}); !cleared) {
      return std::unexpected(cleared.error());
    }
    return {};
  }
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::unexpected("open " + path + ": " + ErrnoText(errno));
  const std::vector<std::string> words = {"--type", mime};
  // The descriptor stays ours during the call and is closed here whatever the result.
  int code = runClipboardInput(words, fd);
  close(fd);
  if (code != 0) return std::unexpected(std::string("could not restore clipboard"));
  return {};
}

// The id is the text before the first tab: "42\tsome text" gives 42. A line that does not start
// with a plain number and a tab gives 0, unless the number is the whole line.
std::uint64_t previewHistoryID(std::string_view line) {
  return previewUint(line.substr(0, line.find('\t'))).value_or(0);
}

// Works from the newest entry down and stops at the first id that was there before the run. With
// `mark` 40 and entries 43, 42, 40, it decodes 43 and 42 and ends at 40. An entry is deleted only
// if its content is one of the captured pictures, so what the user copied meanwhile stays.
void previewHistoryCleanup(const PreviewCancel& cancel, std::uint64_t mark, const PreviewSet& captures) {
  if (captures.empty()) return;
  auto cliphist = lookup("cliphist");
  if (!cliphist) return;
  auto listed = previewOutput(cancel, *cliphist, {"cliphist", "list"});
  if (!listed) return;
  int handled = 0;
  for (std::string_view rest = *listed; !rest.empty();) {
    auto nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    if (line.size() > kHistoryLineLimit) break;
    std::uint64_t id = previewHistoryID(line);
    if (id == 0) continue;
    // If the history could not be read at the start, `mark` is 0 and no id ends the loop; the
    // limit of 100 entries then bounds the work.
    if (id <= mark || handled >= kHistoryEntries) break;
    ++handled;
    // `decode` and `delete` take the listed line on their input, so the newline cut off above is
    // added again.
    std::string entry = std::string(line) + "\n";
    auto decoded = previewOutput(cancel, *cliphist, {"cliphist", "decode"}, entry);
    if (!decoded || !captures.contains(base::sha256(*decoded))) continue;
    (void)previewOutput(cancel, *cliphist, {"cliphist", "delete"}, entry);
  }
}

PreviewResult captureNiriPreviews(const PreviewCancel& cancel, const std::string& dir, Args args) {
  std::string niri;
  // All four programs are required before anything is touched; without them the clipboard or its
  // history could not be put back later. niri is first in the list, so the first path found is its
  // own.
  for (const char* name : {"niri", "cliphist", "wl-paste", "wl-copy"}) {
    auto found = lookup(name);
    if (!found) return {127, found.error()};
    if (niri.empty()) niri = *found;
  }
  auto listing = previewOutput(cancel, niri, {"niri", "msg", "-j", "windows"});
  if (!listing) return {1, "niri windows: " + listing.error()};
  auto windows = niriWindows(*listing);
  if (!windows) return {1, windows.error()};
  std::vector<std::uint64_t> ids = previewWindowIDs(*windows, args);
  // Nothing to capture is a success and needs neither lock nor clipboard.
  if (ids.empty()) return {0, ""};

  const std::string root = previewRuntimeDir();
  const std::string marker = windowPreviewMarker(root, getuid());
  // Each return from here on undoes, through the destructor, the steps recorded in `run` so far.
  NiriRun run;
  run.lock = open((marker + ".lock").c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (run.lock < 0) return {1, "open " + marker + ".lock: " + ErrnoText(errno)};
  if (flock(run.lock, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return {1, "window preview capture already active"};
    return {1, "lock " + marker + ".lock: " + ErrnoText(errno)};
  }
  // What a killed run left running dies with it, so no late screenshot
  // or history change follows. The lock is not handed down: the clipboard
  // server that a restore leaves behind would hold it for as long as it
  // serves.
  base::proc::TieScope tied({});

  std::string pattern = tempRoot() + "/nexil-window-previews-XXXXXX";
  if (!mkdtemp(pattern.data())) return {1, "save clipboard: mkdtemp " + pattern + ": " + ErrnoText(errno)};
  run.tempDir = pattern;
  const std::string saved = run.tempDir + "/clipboard.bin";
  // The clipboard must be saved before the first screenshot replaces it. If that fails, the run
  // ends without taking one.
  const std::string mime = previewMime(cancel);
  if (auto kept = previewSaveClipboard(cancel, saved, mime); !kept) return {1, "save clipboard: " + kept.error()};

  // The newest id before the run. It has to be read before the first screenshot, or the run's own
  // entries would count as old and stay.
  std::uint64_t mark = 0;
  if (auto history = previewOutput(cancel, *lookup("cliphist"), {"cliphist", "list"})) {
    mark = previewHistoryID(std::string_view(*history).substr(0, history->find('\n')));
  }

  if (auto written = writeMarker(root, marker); !written) return {1, written.error()};
  // Recorded only once the write has succeeded, so the destructor does not remove a marker that
  // this run did not put there.
  run.marker = marker;

  PreviewSet captures;
  std::vector<std::uint64_t> captured;
  for (std::uint64_t id : ids) {
    // Leaves the loop and does not return, so the clean-up below still runs for the pictures
    // already taken.
    if (cancel.cancelled()) break;
    const std::string name = std::to_string(id);
    auto temp = previewTemp(dir, name);
    if (!temp) continue;
    bool shot = previewOutput(cancel, niri, {"niri", "msg", "action", "screenshot-window", "--id", name, "--path", *temp})
                    .has_value();
    bool complete = false;
    // The command may succeed before the file is fully written, so the file is checked until it is
    // whole, the checks run out or the capture is cancelled.
    for (int check = 0; shot && check < kCompleteChecks; ++check) {
      if ((complete = previewPNG(*temp))) break;
      if (!previewSleep(cancel, kCompletePause)) break;
    }
    if (complete) {
      if (auto digest = previewHash(*temp)) {
        // The digest must be in the set before the restore, which recognises the picture by it. It
        // stays there even if the rename fails, so the clean-up covers that picture too.
        captures.insert(*digest);
        restoreIfCaptured(mime, saved, captures);
        if (rename(temp->c_str(), (dir + "/window-" + name + ".png").c_str()) == 0) captured.push_back(id);
      }
    }
    // After a successful rename this finds nothing; in the other cases it removes an incomplete or
    // unused picture.
    unlink(temp->c_str());
  }

  {
    // One deadline covers both pauses and both passes, so a stuck program cannot hold up the end
    // of the run indefinitely.
    auto deadline = Clock::now() + kCleanupLimit;
    base::proc::LimitScope limit(deadline);
    const PreviewCancel never;
    pauseBefore(deadline, 500ms);
    previewHistoryCleanup(never, mark, captures);
    pauseBefore(deadline, 300ms);
    // The second pass catches entries that reached the history only after the first; the restore
    // after it does the same for the clipboard.
    previewHistoryCleanup(never, mark, captures);
    restoreIfCaptured(mime, saved, captures);
  }

  std::string lines;
  for (std::uint64_t id : captured) lines += "captured " + std::to_string(id) + "\n";
  base::proc::Stdout().write(lines);
  // One captured window is enough for success; the printed lines tell the caller which ones.
  if (captured.empty()) return {1, "no window preview captured"};
  return {0, ""};
}

PreviewResult captureForeignPreviews(const PreviewCancel& cancel, const std::string& dir, Args args) {
  auto grim = lookup("grim");
  if (!grim) return {127, grim.error()};
  static const RE2 kIdentifier("^[A-Za-z0-9_-]+$");
  std::counting_semaphore<kForeignSlots> slots(kForeignSlots);
  std::mutex out;
  std::vector<std::thread> tasks;
  for (const auto& arg : args) {
    auto eq = arg.find('=');
    if (eq == std::string::npos) continue;
    std::string id = arg.substr(0, eq), identifier = arg.substr(eq + 1);
    // An argument has the form `<id>=<identifier>`, such as `7=ab_1`. Others are skipped without
    // an error, as are those whose id is not a plain number.
    if (!previewUint(id) || !RE2::FullMatch(identifier, kIdentifier)) continue;
    // Taken before the thread is started, so at most four captures run at a time and this loop
    // waits for a free slot.
    slots.acquire();
    // `id` and `identifier` are copied because they end with this turn of the loop; what is taken
    // by reference lives until the threads are joined.
    tasks.emplace_back([&, id, identifier] {
      {
        // A grim of a killed run stops with it instead of finishing a
        // picture nobody waits for.
        base::proc::TieScope tied({});
        if (auto temp = previewTemp(dir, id)) {
          // The order matters: the rename happens only after grim has succeeded and the file is a
          // whole PNG, so an old picture is not replaced by a broken one.
          if (previewOutput(cancel, *grim, {"grim", "-l", "1", "-T", identifier, *temp}) && previewPNG(*temp) &&
              rename(temp->c_str(), (dir + "/window-" + id + ".png").c_str()) == 0) {
            // Keeps the lines of different threads from mixing.
            std::lock_guard lock(out);
            base::proc::Stdout().write("captured " + id + "\n");
          }
          unlink(temp->c_str());
        }
      }
      slots.release();
    });
  }
  // The threads use the slots, the mutex and the arguments by reference, so they must have ended
  // before this function returns.
  for (auto& t : tasks) t.join();
  // Single failures do not change the status; they show as a missing "captured" line.
  return {0, ""};
}

int runWindowCapture(Args words) {
  // Needs a mode and a non-empty directory; the words after these two go to the capture.
  if (words.size() < 2 || words[1].empty()) return 2;
  const std::string& mode = words[0];
  const std::string& dir = words[1];
  if (auto made = look::makeDirs(dir); !made) {
    complain(made.error());
    return 1;
  }
  // Lives until the function returns, so the former signal handling comes back only after the
  // capture and its clean-up are over.
  CaptureSignals signals;
  PreviewResult result;
  if (mode == "niri") {
    result = captureNiriPreviews(signals.cancel(), dir, words.subspan(2));
  } else if (mode == "foreign") {
    result = captureForeignPreviews(signals.cancel(), dir, words.subspan(2));
  } else {
    return 2;
  }
  if (!result.error.empty()) complain(result.error);
  return result.code;
}

std::optional<int> windowCaptureWord(Args words) { return runWindowCapture(words.subspan(1)); }

}  // namespace nexil::cmd
