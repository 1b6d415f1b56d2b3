/*
 * Finds a local Anki, starts it, and talks to its AnkiConnect add-on with JSON over HTTP. Requests
 * go through anki_request, which turns transport, HTTP and AnkiConnect errors alike into a failed
 * Result. anki_status joins three independent probes, the launcher lookup, a process scan and a
 * version request, into one state, while anki_launch needs only the launcher. Nothing is cached
 * between calls, so each answer reflects the system at that moment.
 */
#include "accel/study/japanese_dictionary/anki.h"

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>

#include "accel/runtime/unitext/text.h"
#include "accel/runtime/net/request.h"
#include "accel/runtime/pyrt/files.h"
#include "base/hooks.h"
#include "base/proc.h"
#include "base/read_file.h"
#include "base/utf8.h"

// POSIX leaves this declaration to the program. start_detached passes it on, so the launched app
// inherits the caller's environment, including the variables that locate the display.
extern char** environ;

namespace accel::japanese_dictionary {

namespace {

// AnkiConnect answers in a few KiB at once; anything may listen on its
// port while Anki is closed, and the shell polls this.
constexpr net::Limits kAnkiLimits{.max_bytes = std::size_t{4} << 20, .deadline = std::chrono::seconds(10)};

// Used both to ask whether the app is installed and to run it, so the two always mean the same
// app.
constexpr const char* kFlatpakApp = "net.ankiweb.Anki";

std::string lossy(std::string_view s) { return base::utf8::lossy(s, base::utf8::Replace::MaximalSubpart); }

// Where processes are listed; test builds may point at a directory of
// their own processes, so that other programs named anki do not count.
std::string proc_root() {
  // The variable is consulted only in builds with test hooks; an unset or empty value falls
  // through to /proc.
  if constexpr (base::kTestHooks) {
    if (const char* v = std::getenv("NEXIL_TEST_PROC_ROOT"); v && *v) return v;
  }
  return "/proc";
}

// "/usr/bin/anki" gives "anki", a path without a slash comes back whole, and one that ends in a
// slash gives an empty string, which plain_name then rejects.
std::string last_component(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

bool plain_name(const std::string& name) { return !name.empty() && name != "." && name != ".."; }

// Tries the command name, then the executable's link, then the first argument. A source that
// cannot be read or does not match just leads to the next, so false means that none of the three
// matched.
bool is_anki(const std::string& dir) {
  base::ReadOptions small;
  small.follow_link = true;
  small.max_bytes = 1 << 16;
  if (auto comm = base::read_file(dir + "/comm", small); comm && base::utf8::valid(*comm)) {
    // The kernel ends comm with a newline, so it must be stripped before the comparison.
    if (unitext::lower(unitext::strip(*comm)) == "anki") return true;
  }
  char target[4096];
  // readlink adds no terminating zero, so the name is built from the returned length. For another
  // user's process the call commonly fails with -1, and the check moves on to the command line.
  const ssize_t n = ::readlink((dir + "/exe").c_str(), target, sizeof target);
  if (n > 0) {
    std::string name = last_component(std::string_view(target, static_cast<std::size_t>(n)));
    if (plain_name(name)) {
      std::string l = unitext::lower(lossy(name));
      // The hyphen is part of the prefix: "anki-qt" matches, "ankisync" does not.
      if (l == "anki" || l.starts_with("anki-")) return true;
    }
  }
  if (auto cmdline = base::read_file(dir + "/cmdline", small)) {
    // Arguments in cmdline are separated by zero bytes. Without one, find returns npos and substr
    // takes the whole text; kernel threads have an empty cmdline, which plain_name rejects.
    std::string first = cmdline->substr(0, cmdline->find('\0'));
    if (base::utf8::valid(first)) {
      std::string name = last_component(first);
      if (plain_name(name) && unitext::lower(name) == "anki") return true;
    }
  }
  return false;
}

}  // namespace

// argv must not be empty, and its first element must be a path, because posix_spawn does not
// search PATH. Success means that the process was started, not that the program went on to work.
Result<void> start_detached(const std::vector<std::string>& argv, bool keep_stdin) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!keep_stdin) posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Group 0 puts the child in a new process group of its own, so a signal sent to the caller's
  // group, such as Ctrl-C in a terminal, does not reach it.
  posix_spawnattr_setpgroup(&attr, 0);
  sigset_t defaults;
  sigemptyset(&defaults);
  // An ignored signal stays ignored across exec, so SIGPIPE is reset in case the caller ignores
  // it.
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF);
  std::vector<char*> args;
  // The pointers refer to the strings in argv, which outlive the call; posix_spawn does not modify
  // them, and that makes the cast acceptable.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, argv.front().c_str(), &actions, &attr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // posix_spawn returns the error number itself and need not set errno.
  if (rc != 0) return fail(os_text(rc));
  return {};
}

Result<Value> anki_request(const std::string& endpoint, std::string_view action, const Value& params) {
  Object request;
  request["action"] = std::string(action);
  request["params"] = params;
  request["version"] = integer(6);
  auto response = net::request(endpoint, {{"Content-Type", "application/json"}},
                               net::body::Text{compact(Value(std::move(request)))}, 3, kAnkiLimits);
  if (!response) {
    const std::string reason = response.error() == net::kTooLarge ? "response too large" : response.error();
    return fail("AnkiConnect unavailable: " + reason);
  }
  if (response->status >= 400) return fail("AnkiConnect HTTP " + std::to_string(response->status));
  auto doc = parse(response->body);
  if (!doc) return std::unexpected(doc.error());
  if (!doc->is_object() || doc->members().empty()) return fail("Invalid AnkiConnect response");
  // Checked before the result, since a failed action carries a null result beside its error:
  // {"result": null, "error": "deck was not found"} must fail with that text. A missing, null or
  // empty error counts as success.
  if (const Value* error = doc->get("error"); error && !error->is_null() && !(error->is_string() && error->str().empty()))
    return fail(text(*error));
  const Value* result = doc->get("result");
  // The key must be present, but its value may be null, which is returned as it is.
  if (!result) return fail("Invalid AnkiConnect response");
  return *result;
}

// Returns the command to run, with an empty vector meaning not installed. An anki on PATH wins
// over the Flatpak app, and only then is the flatpak process spared.
std::vector<std::string> anki_launcher() {
  if (auto anki = pyrt::which("anki")) return {lossy(*anki)};
  auto flatpak = pyrt::which("flatpak");
  if (!flatpak) return {};
  base::proc::Spec spec;
  spec.path = *flatpak;
  spec.argv = {*flatpak, "info", kFlatpakApp};
  spec.in = base::proc::Input::Inherit;
  spec.out = base::proc::Output::Discard;
  spec.err = base::proc::Output::Discard;
  spec.timeout = std::chrono::milliseconds(2000);
  const auto run = base::proc::Run(spec);
  // Only a clean exit with code 0 in time proves that the app is installed; a timeout or a death
  // by signal counts as not installed.
  if (!run.started || run.timed_out || run.wait_error != 0 || !run.exited || run.code != 0) return {};
  return {lossy(*flatpak), "run", kFlatpakApp};
}

bool anki_running() {
  const std::string root = proc_root();
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(root.c_str()), ::closedir);
  if (!dir) return false;
  while (dirent* e = ::readdir(dir.get())) {
    std::string_view name = e->d_name;
    // Process directories are named by their number alone, so entries such as "self" or "sys" are
    // skipped.
    if (name.empty() || name.find_first_not_of("0123456789") != std::string_view::npos) continue;
    if (is_anki(root + "/" + std::string(name))) return true;
  }
  return false;
}

// "ok" is true even when Anki cannot be reached, because the status query itself succeeded;
// "available" tells whether AnkiConnect answered.
Value anki_status(const std::string& endpoint) {
  const auto launcher = anki_launcher();
  const bool running = anki_running();
  auto version = anki_request(endpoint, "version", Object{});
  Object o;
  o["ok"] = true;
  if (version) {
    o["available"] = true;
    // An answer outranks the scan, so "running" is set without consulting it. A process found
    // without a launcher still counts as installed here.
    o["installed"] = !launcher.empty() || running;
    o["running"] = true;
    o["status"] = "connected";
    o["version"] = std::move(*version);
  } else {
    o["available"] = false;
    o["error"] = version.error();
    o["installed"] = !launcher.empty();
    o["running"] = running;
    // A running process is tested first: with a launcher or without one it gives
    // "connect_unavailable". Only when nothing runs does the launcher decide between "app_closed"
    // and "not_installed".
    o["status"] = running ? "connect_unavailable" : !launcher.empty() ? "app_closed" : "not_installed";
  }
  return Value(std::move(o));
}

Result<Value> anki_launch() {
  const auto launcher = anki_launcher();
  if (launcher.empty()) {
    // Not being installed is a normal answer with "ok" false; the error side of the Result is left
    // to a failed start.
    return decoded(R"({"error":"Anki desktop is not installed","ok":false,"status":"not_installed"})", Value());
  }
  if (auto r = start_detached(launcher, false); !r) return std::unexpected(r.error());
  return decoded(R"({"launched":true,"ok":true})", Value());
}

Value anki_note(const std::string& deck, const std::string& model, const std::string& front_field,
                const std::string& back_field, const std::string& word, const std::string& reading,
                const std::string& meaning) {
  std::string front = html_text(word);
  // The reading goes on a second line in small type, unless it is empty or equals the word, as
  // with a word already written in kana. The markup is added after html_text has handled each
  // part, so it is not converted itself.
  if (!reading.empty() && reading != word) front += "<br><small>" + html_text(reading) + "</small>";
  Object fields;
  fields[front_field] = std::move(front);
  fields[back_field] = html_text(meaning);
  Object options;
  // AnkiConnect then refuses a note that already exists, and anki_add_note returns that refusal as
  // its error.
  options["allowDuplicate"] = false;
  Object note;
  note["deckName"] = deck;
  note["fields"] = std::move(fields);
  note["modelName"] = model;
  note["options"] = std::move(options);
  note["tags"] = Array{Value("nexil"), Value("japanese-ocr")};
  return Value(std::move(note));
}

Result<Value> anki_add_note(const std::string& endpoint, const std::string& deck, const std::string& model,
                            const std::string& front_field, const std::string& back_field, const std::string& word,
                            const std::string& reading, const std::string& meaning) {
  Object params;
  params["note"] = anki_note(deck, model, front_field, back_field, word, reading, meaning);
  auto id = anki_request(endpoint, "addNote", Value(std::move(params)));
  if (!id) return std::unexpected(id.error());
  Object o;
  o["noteId"] = std::move(*id);
  o["ok"] = true;
  return Result<Value>(std::in_place, std::move(o));
}

}  // namespace accel::japanese_dictionary
