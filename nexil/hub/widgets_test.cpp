/*
 * Exercises the widget verbs by calling WidgetCommand inside the test process and comparing its
 * exit code, its output and the files it leaves behind. The fixture points the Env paths and
 * XDG_RUNTIME_DIR into a sandbox, and the test process itself plays the shell whose loader
 * directory a scan fills. Scans are judged by the JSON reply, the g- generation directories and
 * state.json; the mutating verbs by the widget root, including the dot-named creation and undo
 * folders. Undo tokens pass from a remove reply into a later restore or discard, so those steps
 * must run in that order. Child processes supply live, dead and foreign pids where the test's own
 * pid will not do.
 */
#include "nexil/hub/widgets.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <future>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/writer.h"
#include "tests/testkit/testkit.h"

namespace nexil::hub {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using V = std::vector<std::string>;

// The limit for manifests and face templates is inclusive: the tests accept a manifest of exactly
// this many bytes and refuse one of 1048577.
constexpr std::size_t kMiB = 1024 * 1024;
constexpr unsigned kNobody = 65534;

// The start time in /proc/<pid>/stat, read here on its own.
std::string startOf(pid_t pid) {
  std::string stat = testkit::read_file("/proc/" + std::to_string(pid) + "/stat");
  // The second field is the command name in parentheses, which may itself hold spaces or a ")".
  // Cutting after the last ")" leaves text whose first word is field 3, so splitting on spaces is
  // reliable from there on.
  std::istringstream rest(stat.substr(stat.rfind(')') + 1));
  std::string field;
  // Keeps only the last word read. The first read gives field 3, so the twentieth gives 3 + 19 =
  // field 22, the start time.
  for (int i = 0; i < 20; ++i) rest >> field;
  return field;
}

// A process that waits until the test ends; as another user when asked.
class Child {
 public:
  // The constructor returns only when the child has written its byte or died. The byte is sent
  // after the user switch, so once ok() is true, /proc already shows the child under the requested
  // user.
  explicit Child(std::optional<unsigned> user = std::nullopt) {
    int ready[2];
    if (::pipe(ready) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ == 0) {
      // The group has to change first, because a process that has given up root may no longer
      // change its group.
      if (user && (::setgid(*user) != 0 || ::setuid(*user) != 0)) ::_exit(1);
      (void)!::write(ready[1], "x", 1);
      // The child must never return from here, or it would go on running the test program as a
      // second copy.
      for (;;) ::pause();
    }
    ::close(ready[1]);
    // The parent has closed its own write end by now. If the child exits without writing, the read
    // therefore sees end of file and returns 0, leaving ok_ false, where an open write end would
    // block it for good.
    char c = 0;
    ok_ = ::read(ready[0], &c, 1) == 1;
    ::close(ready[0]);
  }
  ~Child() { stop(); }
  // Kills and also reaps. The wait matters to the tests that need a dead pid, since an unreaped
  // child keeps its /proc entry.
  void stop() {
    // After a failed fork pid_ is -1, and kill(-1) would signal every process this user may
    // signal.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  bool ok() const { return ok_; }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  bool ok_ = false;
};

// Fixture that gives each test its own widget root, session directory and hub state. The path
// helpers work out the expected locations separately from the code under test, so a change of
// layout there shows up as a failure here.
class Widgets : public testing::Test {
 protected:
  Widgets() {
    env.ConfigHome = box.config.string();
    env.State = (box.state / "nexil/hub").string();
    env.Cache = (box.cache / "nexil/hub").string();
    env.Plugins = (box.data / "nexil/plugins").string();
    vars.set("XDG_RUNTIME_DIR", box.runtime.c_str());
  }

  fs::path root() const { return box.config / "nexil/widgets"; }
  fs::path sessions() const { return box.runtime / "nexil/widget-sessions"; }
  std::string pid() const { return std::to_string(::getpid()); }
  // The name has the form p<pid>-<start time>-<session>. The start time tells this process from a
  // later one that gets the same pid.
  fs::path loader(const std::string& session = "7") const {
    return sessions() / ("p" + pid() + "-" + startOf(::getpid()) + "-" + session);
  }
  // Writes the smallest folder a scan accepts. The manifest can be replaced to build broken
  // widgets, while Main.qml is written in any case.
  void widget(const std::string& id, const std::string& manifest = R"({"main":"Main.qml"})") {
    testkit::write_file(root() / id / "widget.json", manifest);
    testkit::write_file(root() / id / "Main.qml", "import QtQuick\nItem {}\n");
  }

  // The command as the shell runs it: code, standard output, standard error.
  struct Reply {
    int code;
    std::string out, err;
  };
  // Runs in this process, so pid() names a live process of the right user. A failure comes back as
  // a code and text for the caller to check.
  Reply command(const V& args) {
    base::proc::StringWriter out, err;
    int code = WidgetCommand(env, args, out, err);
    return {code, out.text(), err.text()};
  }
  // For scans that must succeed. Widgets that are refused still give code 0 and appear under
  // "issues", so callers look there for them. A reply that is not JSON makes the parse throw and
  // ends the test.
  json scan(const std::string& verb = "refresh", const std::string& session = "7") {
    Reply r = command({"scan", pid(), session, verb});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(r.out.ends_with("}\n"));
    return json::parse(r.out);
  }
  // Maps id to load path. Looking up an id the reply lacks yields an empty string rather than an
  // error.
  std::map<std::string, std::string> loads(const json& reply) {
    std::map<std::string, std::string> out;
    for (const json& e : reply["entries"]) out[e["id"]] = e["load"];
    return out;
  }
  // Lists the generation directories as full paths. Their names are random, so the sorted order
  // says nothing about age; a new one has to be found by comparing with an earlier list.
  V generations(const std::string& session = "7") const {
    V out;
    // Iterating a missing directory would throw, and a loader that was never made simply has no
    // generations.
    if (!fs::exists(loader(session))) return out;
    for (const auto& e : fs::directory_iterator(loader(session))) {
      if (e.path().filename().string().starts_with("g-")) out.push_back(e.path().string());
    }
    std::ranges::sort(out);
    return out;
  }
  // Names in the widget root that begin with "." and `prefix`.
  V hidden(const std::string& prefix) const {
    V out;
    if (!fs::exists(root())) return out;
    for (const auto& e : fs::directory_iterator(root())) {
      // The prefix is compared as given, so callers pass the leading dot as part of it, as in
      // ".local-create-".
      if (e.path().filename().string().starts_with(prefix)) out.push_back(e.path().filename().string());
    }
    return out;
  }

  // Declared first, so it is built before the other members and destroyed after them; the paths in
  // env and the runtime directory lie inside it.
  testkit::Sandbox box;
  testkit::ScopedEnv vars;
  Env env;
};

TEST_F(Widgets, LoadPathsLastUntilTheWidgetChangesOrTheShellReloads) {
  widget("alpha");
  widget("beta");
  const json first = scan();
  ASSERT_EQ(first["entries"].size(), 2u);
  // Indexing by position relies on entries being sorted by id, which puts alpha at 0 and beta at
  // 1.
  const json& alpha = first["entries"][0];
  EXPECT_EQ(alpha["id"], "alpha");
  EXPECT_EQ(alpha["dir"], (root() / "alpha").string());
  EXPECT_EQ(alpha["manifest"], json::parse(R"({"main":"Main.qml"})"));
  EXPECT_EQ(alpha["managed"], false);
  EXPECT_EQ(alpha["revision"].get<std::string>().size(), 64u);
  const V one = generations();
  ASSERT_EQ(one.size(), 1u);
  // Both widgets share the one generation, and the load path is the link inside it, named after
  // the id.
  EXPECT_EQ(alpha["load"], one[0] + "/alpha");
  EXPECT_EQ(fs::read_symlink(alpha["load"].get<std::string>()), root() / "alpha");
  EXPECT_EQ(fs::status(loader()).permissions() & fs::perms::all, fs::perms(0700));
  EXPECT_EQ(fs::status(sessions()).permissions() & fs::perms::all, fs::perms(0700));
  // This runs a second scan. As nothing has changed, its reply repeats the first, and state.json
  // holds the same bytes without the final line break.
  EXPECT_EQ(testkit::read_file(loader() / "state.json") + "\n", command({"scan", pid(), "7", "refresh"}).out);

  // Nothing changed: the same paths, no second generation, and state.json
  // left as it was rather than written again.
  struct stat before {}, after {};
  ASSERT_EQ(::stat((loader() / "state.json").c_str(), &before), 0);
  EXPECT_EQ(scan(), first);
  EXPECT_EQ(generations(), one);
  ASSERT_EQ(::stat((loader() / "state.json").c_str(), &after), 0);
  // A file swapped in by rename would have another inode, so equal numbers show that the same file
  // is still in place.
  EXPECT_EQ(after.st_ino, before.st_ino);

  // Rewriting a file in place keeps the revision; a new file in the
  // folder changes it, and only that widget gets a new path.
  testkit::write_file(root() / "alpha/Main.qml", "import QtQuick\nRectangle {}\n");
  // The revision is computed from the folder's stat, the manifest text and the record, and new
  // contents in Main.qml touch none of them. Adding Face.qml below alters the folder itself.
  EXPECT_EQ(scan(), first);
  testkit::write_file(root() / "beta/Face.qml", "Item {}\n");
  const json changed = scan();
  EXPECT_EQ(loads(changed)["alpha"], loads(first)["alpha"]);
  EXPECT_NE(loads(changed)["beta"], loads(first)["beta"]);
  EXPECT_NE(changed["entries"][1]["revision"], first["entries"][1]["revision"]);
  // The first generation has to stay because alpha's unchanged path still points into it; the
  // second holds only the new link for beta.
  EXPECT_EQ(generations().size(), 2u);

  // A reload renews every path, all in one new generation.
  const V generations_before_reload = generations();
  const json renewed = scan("reload");
  const V three = generations();
  ASSERT_EQ(three.size(), 3u);
  V fresh;
  // Picks out the generation the reload made. Exactly one may be new, and every renewed path must
  // lie in it, while the two older ones remain.
  for (const auto& g : three) {
    if (std::ranges::find(generations_before_reload, g) == generations_before_reload.end()) fresh.push_back(g);
  }
  ASSERT_EQ(fresh.size(), 1u);
  for (const auto& [id, load] : loads(renewed)) {
    EXPECT_NE(load, loads(changed)[id]);
    EXPECT_EQ(load, fresh[0] + "/" + id);
  }

  // A load path someone removed, or a state that does not decode, is renewed.
  fs::remove(loads(renewed)["alpha"]);
  EXPECT_NE(loads(scan())["alpha"], loads(renewed)["alpha"]);
  testkit::write_file(loader() / "state.json", "{\"entries\":7}");
  const json fromNothing = scan();
  for (const auto& [id, load] : loads(fromNothing)) EXPECT_TRUE(fs::is_symlink(load)) << id;
  // One generation each from the first scan, the change to beta, the reload, the removed link and
  // the undecodable state: five in all.
  EXPECT_EQ(generations().size(), 5u);
}

// A scan that finds nothing to link still succeeds and records its empty result, but must not
// leave an empty generation directory behind.
TEST_F(Widgets, NoWidgetsMakeNoGeneration) {
  Reply r = command({"scan", pid(), "7", "refresh"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "{\"entries\":[],\"issues\":[]}\n");
  fs::create_directories(root() / ".hidden");
  testkit::write_file(root() / ".hidden/widget.json", "{}");
  fs::create_directories(root() / "no-manifest");
  // A dot-named folder is passed over even with a manifest inside, and a folder without a manifest
  // is not reported as an issue. Even a reload, which renews every path, makes no generation when
  // there are none.
  EXPECT_EQ(command({"scan", pid(), "7", "reload"}).out, "{\"entries\":[],\"issues\":[]}\n");
  EXPECT_EQ(generations(), V{});
  EXPECT_TRUE(fs::exists(loader() / "state.json"));
}

TEST_F(Widgets, ManifestsThatCannotBeWidgetsAreIssues) {
  widget("good", R"({"main": "Main.qml", "tag": "<b>&", "n": 1.50})");
  // Both this id and "prototype" fit the allowed characters and have a valid manifest, yet are
  // refused by name.
  widget("constructor");
  widget("prototype");
  widget("nothing", "null");
  widget("listed", "[1,2]");
  widget("text", "\"w\"");
  widget("broken", "{");
  widget("has.dot");
  widget("-dash");
  widget(std::string(65, 'a'));
  // A scan accepts capitals and underscores, while create refuses both, so widgets put there by
  // hand may have ids that the command would not make.
  widget("Upper_Case");
  widget("folder");
  fs::remove(root() / "folder/widget.json");
  fs::create_directories(root() / "folder/widget.json");
  fs::create_directories(root() / "piped");
  ASSERT_EQ(::mkfifo((root() / "piped/widget.json").c_str(), 0644), 0);
  // Two bytes of JSON plus 1048574 spaces make exactly 1 MiB, and trailing spaces are valid JSON.
  // The next widget has one space more and is refused for its size alone.
  widget("exact", "{}" + std::string(kMiB - 2, ' '));
  widget("over", "{}" + std::string(kMiB - 1, ' '));
  // This file and the dangling link below must show up neither as entries nor as issues. The link
  // to a real widget folder counts as a widget under its own name.
  testkit::write_file(root() / "plain-file", "{}");
  fs::create_symlink(box.root / "gone", root() / "dangling");
  fs::create_symlink(root() / "good", root() / "linked");

  const json reply = scan();  // the FIFO must not stall it
  V ids;
  for (const json& e : reply["entries"]) ids.push_back(e["id"]);
  // The order is by byte value, so the capital U comes before the lowercase names. The issues
  // below follow the same rule, with "-dash" ahead of the letters.
  EXPECT_EQ(ids, (V{"Upper_Case", "exact", "good", "linked"}));
  EXPECT_EQ(reply["issues"], json({
                                 "-dash: invalid widget id or manifest",
                                 std::string(65, 'a') + ": invalid widget id or manifest",
                                 "broken: invalid widget id or manifest",
                                 "constructor: invalid widget id or manifest",
                                 "folder: manifest is not a regular file within 1 MiB",
                                 "has.dot: invalid widget id or manifest",
                                 "listed: invalid widget id or manifest",
                                 "nothing: invalid widget id or manifest",
                                 "over: manifest is not a regular file within 1 MiB",
                                 "piped: manifest is not a regular file within 1 MiB",
                                 "prototype: invalid widget id or manifest",
                                 "text: invalid widget id or manifest",
                             }));
  // The manifest is embedded as the file has it, compacted as Go writes
  // raw JSON: members in their order, HTML characters escaped.
  const std::string out = command({"scan", pid(), "7", "refresh"}).out;
  // Compares raw text because parsing would hide what is being checked: 1.50 would turn into the
  // number 1.5, and the escapes would turn back into plain characters.
  EXPECT_NE(out.find(R"("manifest":{"main":"Main.qml","tag":"\u003cb\u003e\u0026","n":1.50})"), std::string::npos) << out;
  // The reported folder is the path in the widget root, not the target of the link.
  EXPECT_NE(out.find(R"("id":"linked","dir":")" + (root() / "linked").string() + "\""), std::string::npos);
  EXPECT_NE(out.find(R"("id":"exact","dir":")" + (root() / "exact").string() + R"(","load":")"), std::string::npos);
}

TEST_F(Widgets, ReadingAManifestKeepsToRegularFilesWithinTheLimit) {
  const fs::path dir = box.root / "m";
  testkit::write_file(dir / "exact", std::string(kMiB, 'x'));
  testkit::write_file(dir / "over", std::string(kMiB + 1, 'x'));
  fs::create_directories(dir / "folder");
  // The FIFO has no writer, so an ordinary blocking open for reading would hang the test here.
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);
  auto exact = readWidgetManifest((dir / "exact").string());
  ASSERT_TRUE(exact) << exact.error().Msg;
  EXPECT_EQ(exact->size(), kMiB);
  struct Case {
    std::string path;
    int code;
    std::string msg;
  };
  // What can be opened but is too large or not a regular file gives code 6 and one fixed message;
  // a failed open gives code 1 and the system's reason. /dev/zero has no end, so an unbounded read
  // of it would never return.
  for (const Case& c : std::vector<Case>{
           {(dir / "over").string(), 6, "manifest is not a regular file within 1 MiB"},
           {(dir / "folder").string(), 6, "manifest is not a regular file within 1 MiB"},
           {(dir / "fifo").string(), 6, "manifest is not a regular file within 1 MiB"},
           {"/dev/zero", 6, "manifest is not a regular file within 1 MiB"},
           {(dir / "missing").string(), 1, "open " + (dir / "missing").string() + ": no such file or directory"},
       }) {
    auto r = readWidgetManifest(c.path);
    ASSERT_FALSE(r) << c.path;
    EXPECT_EQ(r.error().Code, c.code) << c.path;
    EXPECT_EQ(r.error().Msg, c.msg) << c.path;
  }
}

TEST_F(Widgets, TheLoaderMustBeAProcessOfThisUserNamedOneWay) {
  widget("alpha");
  struct Case {
    std::string pid, session;
  };
  // A leading zero or a sign would give one process several directory names, so only the plain
  // decimal form passes. The last pid has 20 digits and is larger than any 64-bit number.
  for (const Case& c : std::vector<Case>{{"0" + pid(), "7"},
                                         {"+" + pid(), "7"},
                                         {"0", "7"},
                                         {"-1", "7"},
                                         {"", "7"},
                                         {pid(), std::string(21, '1')},
                                         {pid(), ""},
                                         {pid(), "1a"},
                                         {"99999999999999999999", "7"}}) {
    Reply r = command({"scan", c.pid, c.session, "refresh"});
    EXPECT_EQ(r.code, 2) << c.pid << " " << c.session;
    EXPECT_EQ(r.err, "widgets: invalid widget loader identity\n") << c.pid << " " << c.session;
    EXPECT_EQ(r.out, "");
  }
  // Twenty nines do not fit in 64 bits either, yet they are accepted as a session: it is limited
  // to digits and a length of 20, not to a number's range.
  EXPECT_EQ(command({"scan", pid(), std::string(20, '9'), "refresh"}).code, 0);
  EXPECT_FALSE(fs::exists(sessions() / ("p0" + pid())));

  // Another user's process: pid 1 when these tests are not root, else a
  // child that became nobody.
  std::optional<Child> other;
  std::string foreign = "1";
  if (::getuid() == 0) {
    // Root would own an ordinary child too, so the child has to give up root to count as foreign.
    // The optional keeps it alive until the test ends.
    other.emplace(kNobody);
    ASSERT_TRUE(other->ok());
    foreign = std::to_string(other->pid());
  }
  Reply r = command({"scan", foreign, "7", "refresh"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "widgets: widget loader belongs to another user\n");

  Child gone;
  const std::string dead = std::to_string(gone.pid());
  // The pid is noted before this call and its /proc entry is gone after it, so the scan fails at
  // the lookup of the process.
  gone.stop();
  r = command({"scan", dead, "7", "refresh"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "widgets: stat /proc/" + dead + ": no such file or directory\n");
}

TEST_F(Widgets, TheRuntimeAndSessionDirectoriesMustBePrivate) {
  widget("alpha");
  scan();
  // The scan above made both directories with mode 0700. Each mode is put back after its check, so
  // that the next case fails for its own reason and not for this one.
  fs::permissions(sessions(), fs::perms(0750));
  Reply r = command({"scan", pid(), "7", "refresh"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "widgets: widget session directory must be private\n");
  fs::permissions(sessions(), fs::perms(0700));
  fs::permissions(loader(), fs::perms(0705));
  EXPECT_EQ(command({"scan", pid(), "7", "refresh"}).err, "widgets: invalid widget loader directory\n");
  fs::permissions(loader(), fs::perms(0700));

  testkit::write_file(box.root / "a-file", "");
  // The variable is read on each command, so changing it here redirects the next one.
  vars.set("XDG_RUNTIME_DIR", (box.root / "a-file").c_str());
  EXPECT_EQ(command({"scan", pid(), "7", "refresh"}).err, "widgets: invalid widget runtime directory\n");
  vars.set("XDG_RUNTIME_DIR", (box.root / "none").c_str());
  EXPECT_EQ(command({"scan", pid(), "7", "refresh"}).err,
            "widgets: stat " + (box.root / "none").string() + ": no such file or directory\n");
}

TEST_F(Widgets, LoaderDirectoriesOfGoneProcessesGoAndTheWidgetsBehindThemStay) {
  widget("alpha");
  scan();
  Child live;
  ASSERT_TRUE(live.ok());
  Child dead;
  const std::string deadPid = std::to_string(dead.pid());
  // Must be read before stop(), because the /proc entry disappears with the process.
  const std::string deadStart = startOf(dead.pid());
  dead.stop();
  std::optional<Child> other;
  if (::getuid() == 0) other.emplace(kNobody);
  const std::string otherPid = other ? std::to_string(other->pid()) : "1";
  // Without root, pid 1 stands in and its start time is simply made up as 1. That is enough, since
  // directories of a foreign process are kept whether or not the start time matches.
  const std::string otherStart = other ? startOf(other->pid()) : "1";

  const std::string livePid = std::to_string(live.pid());
  // Three ways to be stale: the process is dead, or a live pid has a start time other than the one
  // in the name, as when a pid is reused. The last name uses the test's own pid with start time 0.
  const V stale = {"p" + deadPid + "-" + deadStart + "-7", "p" + livePid + "-1-7", "p" + pid() + "-0-7"};
  // Kept are a live process with its true start time, both directories of the foreign process, and
  // names that do not fit the form: a pid with a leading zero, another first letter, and a session
  // of 21 digits.
  const V kept = {"p" + livePid + "-" + startOf(live.pid()) + "-3", "p" + otherPid + "-" + otherStart + "-1",
                  "p" + otherPid + "-0-1", "p0" + livePid + "-1-1", "q" + deadPid + "-1-1",
                  "p" + deadPid + "-1-" + std::string(21, '1')};
  for (const auto& name : stale) {
    fs::create_directories(sessions() / name / "g-1");
    // These links lead to the real widget and to the whole widget root. Removing a stale directory
    // must delete the links themselves; following them would destroy the user's widgets.
    fs::create_symlink(root() / "alpha", sessions() / name / "g-1/alpha");
    fs::create_symlink(root(), sessions() / name / "root");
  }
  for (const auto& name : kept) fs::create_directories(sessions() / name);
  // The name fits a stale loader, but it belongs to a plain file, and only directories are cleaned
  // up.
  testkit::write_file(sessions() / ("p" + deadPid + "-1-2"), "a file, not a loader");

  scan();
  // symlink_status does not follow links, so a leftover link would be noticed even if its target
  // were gone.
  for (const auto& name : stale) EXPECT_FALSE(fs::exists(fs::symlink_status(sessions() / name))) << name;
  for (const auto& name : kept) EXPECT_TRUE(fs::is_directory(sessions() / name)) << name;
  EXPECT_TRUE(fs::exists(sessions() / ("p" + deadPid + "-1-2")));
  EXPECT_TRUE(fs::is_directory(loader()));
  EXPECT_EQ(testkit::read_file(root() / "alpha/Main.qml"), "import QtQuick\nItem {}\n");
  EXPECT_TRUE(fs::exists(root() / "alpha/widget.json"));
}

TEST_F(Widgets, CreateRemoveRestoreAndDiscard) {
  // The key is spelled "Main" on purpose: create still takes Clock.qml from it as the name of the
  // QML file, and stores the manifest text as given plus a line break.
  const std::string manifest = R"({"Main": "Clock.qml", "name": "Clock"})";
  const fs::path faces = box.root / "faces";
  testkit::write_file(faces / "Round.qml", "Item { id: round }\n");
  Reply r = command({"create", "clock", manifest, "Item {}\n", (faces / "Round.qml").string()});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "{\"managed\":false}\n");
  EXPECT_EQ(testkit::read_file(root() / "clock/widget.json"), manifest + "\n");
  EXPECT_EQ(testkit::read_file(root() / "clock/Clock.qml"), "Item {}\n");
  EXPECT_EQ(testkit::read_file(root() / "clock/Round.qml"), "Item { id: round }\n");
  EXPECT_EQ(fs::status(root() / "clock").permissions() & fs::perms::all, fs::perms(0755));
  EXPECT_EQ(hidden(".local-"), V{});

  r = command({"create", "clock", manifest, "Item {}\n"});
  EXPECT_EQ(r.code, 3);
  EXPECT_EQ(r.err, "widgets: clock already exists; preserved\n");
  // The link leads nowhere, so a check that follows links would call the name free. Create must
  // treat it as taken.
  fs::create_symlink(box.root / "nowhere", root() / "ghost");
  EXPECT_EQ(command({"create", "ghost", manifest, "x"}).err, "widgets: ghost already exists; preserved\n");

  r = command({"remove", "clock"});
  EXPECT_EQ(r.code, 0) << r.err;
  const std::string token = json::parse(r.out)["undo"];
  EXPECT_EQ(r.out, R"({"managed":false,"undo":")" + token + "\"}\n");
  ASSERT_TRUE(token.starts_with(".local-undo-")) << token;
  // The prefix ".local-undo-" is 12 characters long, so this looks at the rest of the token, which
  // must be digits only.
  EXPECT_TRUE(std::ranges::all_of(token.substr(12), [](char c) { return c >= '0' && c <= '9'; })) << token;
  EXPECT_FALSE(fs::exists(root() / "clock"));
  // The undo folder holds the id in this file and the removed widget in a "widget" folder beside
  // it. Restore and discard compare the id with the one they are given.
  EXPECT_EQ(testkit::read_file(root() / token / "id"), "clock");
  EXPECT_EQ(fs::status(root() / token / "id").permissions() & fs::perms::all, fs::perms(0600));
  EXPECT_EQ(fs::status(root() / token).permissions() & fs::perms::all, fs::perms(0700));
  EXPECT_EQ(scan()["entries"], json::array());

  r = command({"restore", "clock", token});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "{\"managed\":false}\n");
  EXPECT_EQ(testkit::read_file(root() / "clock/Round.qml"), "Item { id: round }\n");
  EXPECT_EQ(hidden(".local-"), V{});

  // A widget of that id made meanwhile is never replaced; the copy waits.
  const std::string again = json::parse(command({"remove", "clock"}).out)["undo"];
  ASSERT_EQ(command({"create", "clock", R"({"main":"New.qml"})", "new"}).code, 0);
  // The rename refuses to replace the new clock. The failure must leave both sides whole: the new
  // widget in place and the old copy under its token, ready for another try or a discard.
  r = command({"restore", "clock", again});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "widgets: rename " + again + "/widget clock: file exists\n");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(testkit::read_file(root() / "clock/New.qml"), "new");
  EXPECT_TRUE(fs::exists(root() / again / "widget/Clock.qml"));
  r = command({"discard", "clock", again});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(hidden(".local-"), V{});

  // Capital letters: found and removed, never made.
  widget("Big_One");
  const std::string big = json::parse(command({"remove", "Big_One"}).out)["undo"];
  EXPECT_EQ(command({"restore", "Big_One", big}).code, 0);
  EXPECT_TRUE(fs::exists(root() / "Big_One/widget.json"));
  // Dashes are allowed, so the capital B alone causes this refusal.
  EXPECT_EQ(command({"create", "Big-one", manifest, "x"}).code, 2);
}

TEST_F(Widgets, RefusalsOfTheMutatingVerbs) {
  widget("alpha");
  fs::create_directories(root() / "bare");
  testkit::write_file(root() / "file", "");
  // From here on alpha exists only as an undo copy, which the restore and discard cases below
  // refer to.
  const std::string token = json::parse(command({"remove", "alpha"}).out)["undo"];
  const std::string good = R"({"main":"Main.qml"})";
  const std::string wrongID = "widget id: lowercase letters, digits and dashes, starting with a letter";
  struct Case {
    V args;
    int code;
    std::string msg;
  };
  const std::string longID(65, 'a');
  for (const Case& c : std::vector<Case>{
           {{"create", "9lives", good, "x"}, 2, wrongID},
           {{"create", "Caps", good, "x"}, 2, wrongID},
           {{"create", "constructor", good, "x"}, 2, wrongID},
           {{"create", "prototype", good, "x"}, 2, wrongID},
           {{"create", "under_score", good, "x"}, 2, wrongID},
           {{"create", longID, good, "x"}, 2, wrongID},
           {{"create", "ok", "not json", "x"}, 2, "invalid widget scaffold manifest"},
           {{"create", "ok", "[]", "x"}, 2, "invalid widget scaffold manifest"},
           {{"create", "ok", "null", "x"}, 2, "invalid widget scaffold manifest"},
           {{"create", "ok", "{}", "x"}, 2, "invalid widget scaffold manifest"},
           {{"create", "ok", R"({"main":5})", "x"}, 2, "invalid widget scaffold manifest"},
           {{"create", "ok", R"({"main":"Main.txt"})", "x"}, 2, "invalid widget scaffold manifest"},
           {{"create", "ok", R"({"main":"a/Main.qml"})", "x"}, 2, "invalid widget scaffold manifest"},
           {{"create", "ok", R"({"main":"a\\Main.qml"})", "x"}, 2, "invalid widget scaffold manifest"},
           {{"create", "ok", R"({"main":"Main\nx.qml"})", "x"}, 2, "invalid widget scaffold manifest"},
           {{"create", "9lives", "[]", "x"}, 2, "invalid widget scaffold manifest"},
           {{"example", "Example"}, 3, "example-widget already exists; preserved"},
           {{"remove", "a.b"}, 2, "invalid widget id"},
           {{"remove", "_x"}, 2, "invalid widget id"},
           {{"remove", "bare"}, 7, "bare is not a widget"},
           {{"remove", "file"}, 7, "file is not a widget"},
           {{"remove", "missing"}, 7, "missing is not a widget"},
           {{"restore", "alpha", ".local-undo-"}, 2, "invalid widget undo token"},
           {{"restore", "alpha", ".local-undo-1/x"}, 2, "invalid widget undo token"},
           {{"restore", "alpha", "x" + token}, 2, "invalid widget undo token"},
           {{"discard", "a.b", token}, 2, "invalid widget undo token"},
           {{"restore", "beta", token}, 6, "widget undo identity changed"},
           {{"discard", "alpha", ".local-undo-42"}, 1,
            "lstat " + (root() / ".local-undo-42").string() + ": no such file or directory"},
       }) {
    // Takes the fixed target name just before this case, so the command ends on that name with
    // code 3 rather than on its source path.
    if (c.args[0] == "example") fs::create_directories(root() / "example-widget");
    Reply r = command(c.args);
    EXPECT_EQ(r.code, c.code) << c.args[0] << " " << c.args[1];
    EXPECT_EQ(r.err, "widgets: " + c.msg + "\n") << c.args[0] << " " << c.args[1];
    EXPECT_EQ(r.out, "");
  }
  EXPECT_FALSE(fs::exists(root() / "ok"));
  EXPECT_EQ(hidden(".local-create-"), V{});

  fs::permissions(root() / token, fs::perms(0750));
  EXPECT_EQ(command({"restore", "alpha", token}).err, "widgets: invalid widget undo directory\n");
  fs::permissions(root() / token, fs::perms(0700));
  // The recorded id must match byte for byte; even a trailing line break counts as another
  // identity.
  testkit::write_file(root() / token / "id", "alpha\n", fs::perms(0600));
  EXPECT_EQ(command({"restore", "alpha", token}).err, "widgets: widget undo identity changed\n");
  testkit::write_file(root() / token / "id", "alpha", fs::perms(0600));
  // The copy can still be restored, so none of the refusals above used it up or damaged it.
  EXPECT_EQ(command({"restore", "alpha", token}).code, 0);
}

TEST_F(Widgets, FaceTemplatesAreCheckedAndReadOnlyWhenSmallRegularFiles) {
  const std::string manifest = R"({"main":"Main.qml"})";
  const fs::path dir = box.root / "faces";
  testkit::write_file(dir / "Good.qml", "Item {}\n");
  testkit::write_file(dir / "Main.qml", "x");
  testkit::write_file(dir / "widget.json", "x");
  testkit::write_file(dir / "Face.txt", "x");
  // Has the same file name as the template above. Templates are copied under their last path part
  // alone, so the two collide inside the new widget.
  testkit::write_file(dir / "other/Good.qml", "y");
  testkit::write_file(dir / "Big.qml", std::string(kMiB + 1, 'x'));
  ASSERT_EQ(::mkfifo((dir / "Pipe.qml").c_str(), 0644), 0);
  struct Case {
    V faces;
    int code;
    std::string msg;
  };
  const std::string good = (dir / "Good.qml").string();
  // Main.qml is refused because the widget's own main file has that name, and a path ending in a
  // slash has no file name at all. Messages are compared by their start, since the name of the
  // creation folder ends in a part that differs from run to run.
  for (const Case& c : std::vector<Case>{
           {{good, (dir / "Main.qml").string()}, 2, "invalid face template"},
           {{(dir / "widget.json").string()}, 2, "invalid face template"},
           {{(dir / "Face.txt").string()}, 2, "invalid face template"},
           {{dir.string() + "/"}, 2, "invalid face template"},
           {{good, (dir / "other/Good.qml").string()}, 1,
            "open " + (root() / ".local-create-").string()},  // the second copy of one name
           {{(dir / "Pipe.qml").string()}, 6, "face template is not a regular file within 1 MiB"},
           {{(dir / "Big.qml").string()}, 6, "face template is not a regular file within 1 MiB"},
           {{(dir / "Missing.qml").string()}, 1, "open " + (dir / "Missing.qml").string() + ": no such file or directory"},
       }) {
    V args = {"create", "faced", manifest, "Item {}\n"};
    args.insert(args.end(), c.faces.begin(), c.faces.end());
    Reply r = command(args);
    EXPECT_EQ(r.code, c.code) << c.faces.back();
    EXPECT_TRUE(r.err.starts_with("widgets: " + c.msg)) << r.err;
    EXPECT_FALSE(fs::exists(root() / "faced")) << c.faces.back();
    // Some cases fail only after the creation folder exists, such as the second Good.qml. It must
    // be cleaned up then too, and the widget must never appear half made.
    EXPECT_EQ(hidden(".local-create-"), V{}) << c.faces.back();
  }
  EXPECT_EQ(command({"create", "faced", manifest, "Item {}\n", good}).code, 0);
  EXPECT_EQ(testkit::read_file(root() / "faced/Good.qml"), "Item {}\n");
}

TEST_F(Widgets, TheExampleIsCopiedFromItsSourceFolder) {
  const fs::path src = box.root / "example";
  testkit::write_file(src / "widget.json", R"({"main":"Example.qml"})");
  testkit::write_file(src / "Example.qml", "Item {}\n");
  // Sits in a subfolder and has an unusual mode, to show that the copy goes into folders and
  // carries permissions over.
  testkit::write_file(src / "parts/Hand.qml", "Rectangle {}\n", fs::perms(0600));
  Reply r = command({"example", src.string()});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "{\"managed\":false}\n");
  EXPECT_EQ(testkit::read_file(root() / "example-widget/parts/Hand.qml"), "Rectangle {}\n");
  EXPECT_EQ(fs::status(root() / "example-widget/parts/Hand.qml").permissions() & fs::perms::all, fs::perms(0600));
  // The contents of the source land directly in example-widget, with no "example" folder left
  // among them.
  EXPECT_FALSE(fs::exists(root() / "example-widget/example"));
  EXPECT_EQ(scan()["entries"][0]["id"], "example-widget");
  // The target name is fixed, so the cases below would otherwise stop at "already exists".
  fs::remove_all(root() / "example-widget");

  const fs::path linked = box.root / "linked";
  testkit::write_file(linked / "widget.json", "{}");
  // A link to a regular file next to it is still refused: the copy takes no symbolic links,
  // wherever they lead.
  fs::create_symlink("widget.json", linked / "alias.json");
  const fs::path nested = box.root / "nested";
  testkit::write_file(nested / "widget.json", "{}");
  // A source that has a non-empty folder named "example" of its own fails at a rename, and that
  // failure too must leave nothing behind.
  testkit::write_file(nested / "example/Inner.qml", "x");
  const fs::path bare = box.root / "bare";
  testkit::write_file(bare / "Example.qml", "x");
  struct Case {
    fs::path source;
    int code;
    std::string msg;
  };
  for (const Case& c : std::vector<Case>{
           {linked, 6, "unsupported file in managed package: "},
           {nested, 1, "rename "},
           {bare, 6, "example widget manifest missing"},
       }) {
    r = command({"example", c.source.string()});
    EXPECT_EQ(r.code, c.code) << c.source;
    EXPECT_TRUE(r.err.starts_with("widgets: " + c.msg)) << r.err;
    EXPECT_FALSE(fs::exists(root() / "example-widget")) << c.source;
    EXPECT_EQ(hidden(".local-create-"), V{}) << c.source;
  }
}

TEST_F(Widgets, TheCommandLine) {
  struct Case {
    V args;
    int code;
    std::string out, err;
  };
  const std::string usage =
      "widgets: scan PID SESSION refresh|reload; create ID MANIFEST QML [FACES...]; example SOURCE; remove ID; "
      "restore|discard ID TOKEN\n";
  // Wrong argument counts, an unknown verb and an unknown scan mode share code 2 and the one usage
  // line. The probe counts too: with an extra argument it is a usage error.
  for (const Case& c : std::vector<Case>{
           {{}, 2, "", usage},
           {{"--probe"}, 0, "widgets-v1\n", ""},
           {{"--probe", "x"}, 2, "", usage},
           {{"scan", pid(), "7"}, 2, "", usage},
           {{"scan", pid(), "7", "again"}, 2, "", usage},
           {{"scan", pid(), "7", "refresh", "x"}, 2, "", usage},
           {{"create", "a", "{}"}, 2, "", usage},
           {{"example"}, 2, "", usage},
           {{"remove", "a", "b"}, 2, "", usage},
           {{"restore", "a"}, 2, "", usage},
           {{"discard", "a", "b", "c"}, 2, "", usage},
           {{"list"}, 2, "", usage},
       }) {
    Reply r = command(c.args);
    EXPECT_EQ(r.code, c.code) << testing::PrintToString(c.args);
    EXPECT_EQ(r.out, c.out) << testing::PrintToString(c.args);
    EXPECT_EQ(r.err, c.err) << testing::PrintToString(c.args);
  }
  // Nothing but the probe runs without the hub lock; a usage failure
  // touches nothing at all.
  EXPECT_FALSE(fs::exists(env.State));
}

TEST_F(Widgets, EveryVerbButTheProbeWaitsForTheHubLock) {
  widget("alpha");
  widget("beta");
  widget("gamma");
  // Restore and discard each need a token of their own, made now because a remove would wait once
  // the lock is held.
  const std::string token = json::parse(command({"remove", "beta"}).out)["undo"];
  const std::string other = json::parse(command({"remove", "gamma"}).out)["undo"];
  const fs::path src = box.root / "example";
  testkit::write_file(src / "widget.json", "{}");
  fs::create_directories(env.State);
  const std::string lockFile = (fs::path(env.State) / ".lock").string();
  for (const V& args : std::vector<V>{{"scan", pid(), "7", "refresh"},
                                      {"create", "made", R"({"main":"M.qml"})", "x"},
                                      {"example", src.string()},
                                      {"remove", "alpha"},
                                      {"restore", "beta", token},
                                      {"discard", "gamma", other}}) {
    // A flock belongs to the open file, not to the process. This separate open therefore blocks
    // the command even though both run in the same process.
    const int held = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    auto running = std::async(std::launch::async, [&] { return command(args); });
    // A timeout is the wanted result: the command is still waiting after 300 ms. The close that
    // follows drops the lock, and the command must then finish with code 0.
    EXPECT_EQ(running.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout) << args[0];
    ::close(held);
    const Reply r = running.get();
    EXPECT_EQ(r.code, 0) << r.err;
  }
  EXPECT_TRUE(fs::exists(root() / "made"));
  EXPECT_TRUE(fs::exists(root() / "example-widget"));
  EXPECT_TRUE(fs::exists(root() / "beta"));
  EXPECT_FALSE(fs::exists(root() / "alpha"));
  EXPECT_FALSE(fs::exists(root() / other));
  const int held = ::open(lockFile.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  // Runs on this thread with the lock held, so a probe that took the lock would hang the test.
  EXPECT_EQ(command({"--probe"}).out, "widgets-v1\n");
  ::close(held);
}

TEST_F(Widgets, AFailedScanKeepsTheLastStateAndDropsItsGeneration) {
  widget("alpha");
  const json first = scan();
  const std::string state = testkit::read_file(loader() / "state.json");
  widget("beta");
  // state.json as a folder: the write fails after the new link was made.
  fs::rename(loader() / "state.json", box.root / "state.json");
  // The entry inside keeps the folder from being empty, so it cannot simply be removed or replaced
  // by a file.
  fs::create_directories(loader() / "state.json/x");
  Reply r = command({"scan", pid(), "7", "refresh"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  // The one left is the first generation, which alpha's path still needs; the one the failed scan
  // began is gone.
  EXPECT_EQ(generations().size(), 1u);
  fs::remove_all(loader() / "state.json");
  fs::rename(box.root / "state.json", loader() / "state.json");
  EXPECT_EQ(testkit::read_file(loader() / "state.json"), state);
  // With the old state back, alpha keeps its first path, so the failed scan did not harm the link
  // behind it.
  EXPECT_EQ(loads(scan())["alpha"], loads(first)["alpha"]);
}

}  // namespace
}  // namespace nexil::hub
