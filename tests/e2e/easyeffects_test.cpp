// `__easyeffects-eq` against a fake EasyEffects control socket served by a
// thread of this test: a property store speaking get_property,
// set_property and load_preset, with scripted quirks.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "tests/fixtures/go/oracle.h"
#include "tests/testkit/script_fake.h"
#include "tests/testkit/testkit.h"

namespace {

namespace fs = std::filesystem;
using testkit::Result;
using V = std::vector<std::string>;

// One thread serves one connection at a time: it reads a request to its end, records it, answers
// with one line and closes. The test thread looks in through the locking accessors. The quirks
// without an atomic type are to be set only while no client is being served, since the serving
// thread reads them.
class FakeEasyEffects {
 public:
  explicit FakeEasyEffects(const fs::path& path) : path_(path) {
    fs::create_directories(path.parent_path());
    // The path is cleared before bind, which fails on a name that already exists. Listening starts
    // before the constructor returns, so a program run right afterwards can connect even if the
    // thread has not reached its first poll.
    fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    fs::remove(path);
    if (bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd_, 64) != 0) {
      throw std::runtime_error("cannot serve " + path.string());
    }
    // Started in the body, not in the initialiser list: the stop flag, the counter and the mutex
    // are declared after the thread and must exist before serve() touches them.
    thread_ = std::thread([this] { serve(); });
  }
  // The thread is joined before its listening socket is closed, so it never polls a dead
  // descriptor. When idle it sees the flag within one 50 ms poll.
  ~FakeEasyEffects() {
    stop_ = true;
    thread_.join();
    close(fd_);
    fs::remove(path_);
  }

  // An equaliser instance with `bands` bands at their usual frequencies.
  void addEqualizer(int n, int bands) {
    // Takes the mutex itself, so a caller must not hold it; answer() lets go of it first.
    std::lock_guard lock(m_);
    // Sixteen entries, so `bands` may be at most 16. Calling again with fewer bands lowers
    // numBands but leaves the properties of the higher bands in the store.
    const int freqs[] = {32, 64, 125, 250, 500, 1000, 2000, 4000, 8000, 16000, 20000, 20000, 20000, 20000, 20000, 20000};
    std::string p = std::to_string(n) + ":";
    props_[p + "numBands"] = std::to_string(bands);
    // Bypassed from the start, so a test can see an action switch the equaliser on.
    props_[p + "bypass"] = "true";
    props_[p + "splitChannels"] = "false";
    for (int i = 0; i < bands; ++i) {
      for (const char* side : {"left:", "right:"}) {
        props_[p + side + "band" + std::to_string(i) + "Frequency"] = std::to_string(freqs[i]);
        props_[p + side + "band" + std::to_string(i) + "Gain"] = "0";
      }
    }
  }
  // An absent key reads as an empty string, and the count check keeps operator[] from adding it to
  // the store.
  std::string prop(const std::string& key) {
    std::lock_guard lock(m_);
    return props_.count(key) ? props_[key] : "";
  }
  void setProp(const std::string& key, const std::string& value) {
    std::lock_guard lock(m_);
    props_[key] = value;
  }
  // A copy made under the lock, so a test can walk it while the thread goes on recording.
  std::vector<std::string> requests() {
    std::lock_guard lock(m_);
    return requests_;
  }
  // The write requests alone, refused ones included, since requests are recorded before they are
  // judged. Empty means the program tried to change nothing.
  std::vector<std::string> sets() {
    std::vector<std::string> out;
    for (const std::string& r : requests()) {
      if (r.starts_with("set_property:")) out.push_back(r);
    }
    return out;
  }
  int connections() const { return connections_; }

  // Quirks.
  std::atomic<bool> crlf{false};
  // Requests are still accepted and recorded, but get no reply.
  std::atomic<bool> silent{false};
  // Delays the reply to the first connection of this server object only; a new server counts from
  // one again.
  std::atomic<int> stallFirstMs{0};
  std::string logLine;            // a line before each reply
  std::set<std::string> errors;   // keys answering error_
  std::map<std::string, double> readbackOffset;  // added to a key's value when read
  fs::path presetDir;             // load_preset reads the preset from here

 private:
  void serve() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      // The short timeout is what lets the loop notice stop_ while nobody connects.
      if (poll(&p, 1, 50) <= 0) continue;
      int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      int n = ++connections_;
      std::string req;
      char buf[4096];
      for (;;) {
        pollfd q{c, POLLIN, 0};
        // A request ends when the client closes its sending side, or after 3 s without a byte for
        // a client that keeps it open.
        if (poll(&q, 1, 3000) <= 0) break;
        ssize_t got = read(c, buf, sizeof buf);
        if (got <= 0) break;
        req.append(buf, static_cast<std::size_t>(got));
      }
      while (req.ends_with('\n')) req.pop_back();
      {
        // Recorded before the reply goes out, so a program that got its answer has its request in
        // the list. The block ends the lock here because answer() takes the same non-recursive
        // mutex.
        std::lock_guard lock(m_);
        requests_.push_back(req);
      }
      if (silent) {
        // Hold the connection until the client gives up and closes it.
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!stop_ && std::chrono::steady_clock::now() < until) {
          // No events are asked for: poll reports a hang-up or an error regardless, and unread
          // data does not wake it.
          pollfd q{c, 0, 0};
          if (poll(&q, 1, 50) > 0 && (q.revents & (POLLHUP | POLLERR))) break;
        }
        close(c);
        continue;
      }
      if (n == 1 && stallFirstMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(stallFirstMs));
      std::string reply = answer(req);
      std::string nl = crlf ? "\r\n" : "\n";
      // With both quirks on, a reply of 10 goes out as the log line, CR LF, 10, CR LF, so the
      // client has to pass over the first line and drop the CR.
      std::string out = (logLine.empty() ? "" : logLine + nl) + reply + nl;
      (void)::send(c, out.data(), out.size(), MSG_NOSIGNAL);
      close(c);
    }
  }

  // Call without holding the mutex.
  std::string answer(const std::string& req) {
    std::lock_guard lock(m_);
    const std::string get = "get_property:output:equalizer:", set = "set_property:output:equalizer:";
    if (req.starts_with(get)) {
      std::string key = req.substr(get.size());
      if (errors.count(key) || !props_.count(key)) return "error_no_such_property";
      if (auto it = readbackOffset.find(key); it != readbackOffset.end()) {
        // The stored value stays as written and only the reading is shifted: 5 with an offset of
        // 0.04 is answered as 5.040000.
        return std::to_string(std::stod(props_[key]) + it->second);
      }
      return props_[key];
    }
    if (req.starts_with(set)) {
      std::string rest = req.substr(set.size());
      // The last colon parts key and value: 0:left:band3Gain:-4.5 gives the key 0:left:band3Gain
      // and the value -4.5. The instance, 0, is what stands before the key's first colon.
      std::size_t colon = rest.rfind(':');
      std::string key = rest.substr(0, colon);
      std::string n = key.substr(0, key.find(':'));
      // Only the instance has to exist. A set of a property it does not have yet adds it.
      if (!props_.count(n + ":numBands") || errors.count(key)) return "error_no_such_property";
      props_[key] = rest.substr(colon + 1);
      return "ok";
    }
    if (req == "load_preset:output:nexil Equalizer") {
      // Loading works only once the client has written the file where this server looks. The
      // content is not read: any such file yields instance 0 with ten flat bands.
      if (!fs::exists(presetDir / "nexil Equalizer.json")) return "error_no_preset";
      // addEqualizer() locks for itself and would deadlock here. The mutex is taken again
      // afterwards because the guard unlocks it on return.
      m_.unlock();
      addEqualizer(0, 10);
      m_.lock();
      return "ok";
    }
    return "error_unknown_request";
  }

  fs::path path_;
  int fd_ = -1;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  // Guards props_ and requests_, which both threads use.
  std::mutex m_;
  // Keyed as in the requests without their common prefix, such as 0:numBands or 0:left:band3Gain.
  std::map<std::string, std::string> props_;
  std::vector<std::string> requests_;
};

// The exact bytes, newline included. There is no instanceId, and bypassed is null rather than
// false because nothing was read.
const std::string kDown =
    R"({"serverAvailable":false,"pluginAvailable":false,"supported":true,"numBands":0,"splitChannels":false,)"
    R"("bypassed":null,"bands":[],"error":"server_unavailable"})"
    "\n";

class EasyEffects : public testing::Test {
 protected:
  void SetUp() override {
    socket_ = box_.runtime / "EasyEffectsServer";
    // No running EasyEffects unless a test starts one.
    box_.fake("pgrep").answer({.exit_code = 1});
    box_.env["NEXIL_TEST_SYSTEM_ROOT"] = (box_.root / "system").string();
  }
  Result eq(const V& words, testkit::RunOptions opts = {}) {
    V args = {"__easyeffects-eq"};
    args.insert(args.end(), words.begin(), words.end());
    return box_.run("nexil", args, opts);
  }
  // Replaces any server still running: emplace destroys the old one first, so its removal of the
  // socket file cannot hit the new one. References from earlier calls dangle afterwards, and the
  // new server starts with no equaliser and no recorded requests.
  FakeEasyEffects& serve() {
    server_.emplace(socket_);
    server_->presetDir = box_.data / "easyeffects/output";
    return *server_;
  }
  void settings(const std::string& text) { testkit::write_file(box_.config / "easyeffects/db/easyeffectsrc", text); }
  static std::string bandsJSON(const std::vector<std::pair<double, double>>& bands);

  // Declared before the server so that it is destroyed after it; the server still removes its
  // socket from the sandbox.
  testkit::Sandbox box_;
  fs::path socket_;
  std::optional<FakeEasyEffects> server_;
};

// Even a bogus action gets the state and status 0 here: the socket is tried before the action is
// judged.
TEST_F(EasyEffects, WithoutItsSocketEveryCallIsServerUnavailable) {
  for (const V& words : {V{}, V{"preset", "Rock"}, V{"bogus"}, V{""}}) {
    Result r = eq(words);
    EXPECT_EQ(r.status, 0) << testing::PrintToString(words);
    EXPECT_EQ(r.out, kDown);
    EXPECT_EQ(r.err, "");
  }
  // A plain file in the socket's place refuses the connection and counts as no server.
  testkit::write_file(socket_, "not a socket");
  EXPECT_EQ(eq({"get"}).out, kDown);
}

TEST_F(EasyEffects, AnUnknownActionIsTheUsage) {
  serve().addEqualizer(0, 10);
  // An empty word is an unknown action, unlike no word at all, which means get.
  for (const V& words : {V{"bogus"}, V{""}}) {
    Result r = eq(words);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Usage: nexil __easyeffects-eq <get|bootstrap|set-band INDEX GAIN|configure|preset NAME>\n");
  }
}

TEST_F(EasyEffects, GetPrintsTheStateAsGoEncodesIt) {
  FakeEasyEffects& ee = serve();
  ee.addEqualizer(0, 3);
  // Written as 0 here and as true or false elsewhere; both spellings have to be understood.
  ee.setProp("0:bypass", "0");
  ee.setProp("0:left:band1Gain", "-4.5");
  // An unreadable frequency falls back to the band's usual one, 125 in the expected text. An
  // unreadable gain is not forgiven, as StateWords shows.
  ee.setProp("0:left:band2Frequency", "unreadable");
  ee.crlf = true;
  ee.logLine = "(easyeffects:12): a log line";
  std::string want =
      R"({"serverAvailable":true,"pluginAvailable":true,"supported":true,"instanceId":0,"numBands":3,)"
      R"("splitChannels":false,"bypassed":false,"bands":[{"index":0,"frequency":32,"gain":0},)"
      R"({"index":1,"frequency":64,"gain":-4.5},{"index":2,"frequency":125,"gain":0}],"error":""})"
      "\n";
  for (const V& words : {V{}, V{"get"}, V{"get", "extra"}}) {
    Result r = eq(words);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, want) << testing::PrintToString(words);
  }
}

TEST_F(EasyEffects, TheInstanceIsFoundInItsOrder) {
  FakeEasyEffects& ee = serve();
  ee.addEqualizer(3, 10);
  ee.addEqualizer(1, 10);
  // The limiter's number must not be taken for an equaliser's, and the space before # must not
  // hide instance 1.
  settings("[StreamOutputs]\nplugins=limiter#0, equalizer #1\n");
  // The first instance asked for its numBands is the first candidate tried. Instances 3 and 1 both
  // exist, so the answer depends on the order alone.
  auto firstProbe = [&]() {
    for (const std::string& r : ee.requests()) {
      if (r.ends_with(":numBands")) return r;
    }
    return std::string();
  };
  testkit::RunOptions forced;
  forced.env["EASYEFFECTS_EQUALIZER_INSTANCE"] = "3";
  Result r = eq({}, forced);
  EXPECT_NE(r.out.find(R"("instanceId":3,)"), std::string::npos) << r.out;
  EXPECT_EQ(firstProbe(), "get_property:output:equalizer:3:numBands");

  // The settings name instance 1; "x" is no candidate.
  server_.reset();
  FakeEasyEffects& again = serve();
  again.addEqualizer(3, 10);
  again.addEqualizer(1, 10);
  forced.env["EASYEFFECTS_EQUALIZER_INSTANCE"] = "x";
  r = eq({}, forced);
  EXPECT_NE(r.out.find(R"("instanceId":1,)"), std::string::npos) << r.out;
  EXPECT_EQ(again.requests().front(), "get_property:output:equalizer:1:numBands");

  // Each number is asked once, however it is written.
  server_.reset();
  FakeEasyEffects& once = serve();
  once.addEqualizer(5, 10);
  // The variable and both spellings in the settings all mean 4. It is tried first and once, then
  // the count runs from 0 and passes over 4 until it meets 5.
  settings("[StreamOutputs]\nplugins=equalizer#4,equalizer#04\n");
  forced.env["EASYEFFECTS_EQUALIZER_INSTANCE"] = "4";
  r = eq({}, forced);
  EXPECT_NE(r.out.find(R"("instanceId":5,)"), std::string::npos) << r.out;
  V probes;
  for (const std::string& q : once.requests()) {
    if (q.ends_with(":numBands")) probes.push_back(q.substr(std::string("get_property:output:equalizer:").size()));
  }
  // The state reads numBands of the instance found once more.
  EXPECT_EQ(probes, (V{"4:numBands", "0:numBands", "1:numBands", "2:numBands", "3:numBands", "5:numBands",
                       "5:numBands"}));
}

TEST_F(EasyEffects, StateWords) {
  FakeEasyEffects& ee = serve();
  // No equaliser at all.
  Result r = eq({});
  EXPECT_EQ(r.out,
            R"({"serverAvailable":true,"pluginAvailable":false,"supported":true,"numBands":0,"splitChannels":false,)"
            R"("bypassed":null,"bands":[],"error":"plugin_not_found"})"
            "\n");
  // A band that cannot be read.
  ee.addEqualizer(0, 10);
  ee.errors.insert("0:left:band2Gain");
  r = eq({});
  EXPECT_EQ(r.out,
            R"({"serverAvailable":true,"pluginAvailable":true,"supported":false,"numBands":0,"splitChannels":false,)"
            R"("bypassed":null,"bands":[],"error":"band_api_unsupported"})"
            "\n");
  ee.errors.clear();
  // Four bands give four; sixteen give ten.
  for (const auto& [count, shown] : {std::pair{4, 4}, std::pair{16, 10}}) {
    // Going from ten bands to four leaves bands 4 to 9 in the store, so the four shown must come
    // from numBands.
    ee.addEqualizer(0, count);
    r = eq({});
    std::size_t bands = 0;
    for (std::size_t at = 0; (at = r.out.find("\"index\":", at)) != std::string::npos; ++at) ++bands;
    EXPECT_EQ(bands, static_cast<std::size_t>(shown)) << count;
    // The true count is reported even when only ten bands are listed.
    EXPECT_NE(r.out.find("\"numBands\":" + std::to_string(count) + ","), std::string::npos);
  }
}

TEST_F(EasyEffects, SetBandAndPresetsCheckBeforeTheyWrite) {
  FakeEasyEffects& ee = serve();
  ee.addEqualizer(0, 10);
  // In turn: an index past the last band, a plus sign, an exponent, a missing gain, a name in the
  // wrong case, a missing name and a word too many. Each still prints a state with status 0.
  for (const V& words : {V{"set-band", "10", "2"}, V{"set-band", "3", "+2"}, V{"set-band", "3", "2e1"},
                         V{"set-band", "3"}, V{"preset", "rock"}, V{"preset"}, V{"preset", "Rock", "x"}}) {
    Result r = eq(words);
    EXPECT_EQ(r.status, 0) << testing::PrintToString(words);
    EXPECT_TRUE(ee.sets().empty()) << testing::PrintToString(words);
  }
  Result r = eq({"set-band", "3", "-4.5"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(ee.prop("0:left:band3Gain"), "-4.5");
  EXPECT_EQ(ee.prop("0:right:band3Gain"), "-4.5");
  EXPECT_EQ(ee.prop("0:bypass"), "false") << "setting a band switches the equaliser on";
  EXPECT_NE(r.out.find(R"({"index":3,"frequency":250,"gain":-4.5})"), std::string::npos) << r.out;

  // Rock on ten bands, read back a little off on the first: still within.
  ee.readbackOffset["0:left:band0Gain"] = 0.04;
  // Band 0 is set to 5 and reads back as 5.04, which is accepted, so all ten gains are written.
  r = eq({"preset", "Rock"});
  const char* rock[] = {"5", "4", "2", "-1", "-2", "-1", "2", "4", "5", "6"};
  for (int i = 0; i < 10; ++i) EXPECT_EQ(ee.prop("0:right:band" + std::to_string(i) + "Gain"), rock[i]) << i;
  // Too far off, and the preset stops at that band.
  ee.readbackOffset["0:left:band0Gain"] = 0.06;
  // Flat writes 0 to band 0 and reads 0.06. The right side was written too before the stop, while
  // band 1 keeps the 4 that Rock left.
  r = eq({"preset", "Flat"});
  EXPECT_EQ(ee.prop("0:right:band0Gain"), "0");
  EXPECT_EQ(ee.prop("0:right:band1Gain"), "4");

  // Eight bands are not the ten a preset needs.
  server_.reset();
  FakeEasyEffects& eight = serve();
  eight.addEqualizer(0, 8);
  r = eq({"preset", "Rock"});
  EXPECT_TRUE(eight.sets().empty());
}

TEST_F(EasyEffects, ConfigureMakesTenNeutralBands) {
  FakeEasyEffects& ee = serve();
  ee.addEqualizer(0, 10);
  ee.setProp("0:numBands", "10");
  ee.setProp("0:left:band4Gain", "3");
  ee.setProp("0:right:band4Gain", "3");
  // Given as 1 so that the 0 expected below can only come from a write; the fake's own default is
  // the word false.
  ee.setProp("0:splitChannels", "1");
  Result r = eq({"configure"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(ee.prop("0:splitChannels"), "0");
  EXPECT_EQ(ee.prop("0:left:band4Gain"), "0");
  EXPECT_EQ(ee.prop("0:right:band9Frequency"), "16000");
  // A frequency read back 0.6 Hz off stops the loop there.
  ee.setProp("0:left:band4Gain", "3");
  // Band 0 reads 32.6 instead of 32, so band 4 is never reached and keeps its gain of 3.
  ee.readbackOffset["0:left:band0Frequency"] = 0.6;
  eq({"configure"});
  EXPECT_EQ(ee.prop("0:left:band4Gain"), "3");
}

TEST_F(EasyEffects, ASilentServerCostsSecondsNotMinutes) {
  FakeEasyEffects& ee = serve();
  ee.silent = true;
  Result r = eq({"preset", "Rock"});
  EXPECT_EQ(r.status, 0);
  // The connection succeeded, so this is a missing plugin, not an unavailable server.
  EXPECT_EQ(r.out,
            R"({"serverAvailable":true,"pluginAvailable":false,"supported":true,"numBands":0,"splitChannels":false,)"
            R"("bypassed":null,"bands":[],"error":"plugin_not_found"})"
            "\n");
  // Counts connections rather than time: each unanswered one costs a timeout, so the search has to
  // give up after a few instead of trying every instance.
  EXPECT_LE(ee.connections(), 6);

  // One that stalls only on its first request is still asked, and answers.
  server_.reset();
  FakeEasyEffects& slow = serve();
  slow.addEqualizer(2, 10);
  // One late reply must not end the search, or instance 2 would not be found.
  slow.stallFirstMs = 1500;
  r = eq({});
  EXPECT_NE(r.out.find(R"("instanceId":2,)"), std::string::npos) << r.out;
}

TEST_F(EasyEffects, BootstrapFillsOnlyAnEmptyPipeline) {
  fs::path preset = box_.data / "easyeffects/output/nexil Equalizer.json";
  // The expected preset is what the Go program prints after its first two lines.
  std::string golden = [] {
    std::string all = testkit::go_run("eq_state.go", "");
    std::size_t first = all.find('\n'), second = all.find('\n', first + 1);
    return all.substr(second + 1);
  }();
  for (const std::string& text : {std::string("[StreamOutputs]\nvisible=true\n"),
                                  std::string("[StreamOutputs]\nplugins=   \n")}) {
    // Each text needs a server without an equaliser and no preset file from the round before.
    server_.reset();
    fs::remove(preset);
    FakeEasyEffects& ee = serve();
    settings(text);
    Result r = eq({"bootstrap"});
    EXPECT_EQ(r.status, 0);
    ASSERT_TRUE(fs::exists(preset)) << text;
    EXPECT_EQ(testkit::read_file(preset), golden);
    EXPECT_EQ(testkit::lstat_of(preset.parent_path()).st_mode & 07777, 0700u);
    EXPECT_NE(r.out.find(R"("instanceId":0,)"), std::string::npos) << r.out;
    auto reqs = ee.requests();
    EXPECT_EQ(std::count(reqs.begin(), reqs.end(), "load_preset:output:nexil Equalizer"), 1);
    // The second run finds the equaliser and writes nothing.
    fs::remove(preset);
    // The same server still has instance 0 from the load, and the file was removed just before, so
    // a second write would show.
    eq({"bootstrap"});
    EXPECT_FALSE(fs::exists(preset));
  }
  for (const std::optional<std::string>& text : {std::optional<std::string>("[StreamOutputs]\nplugins=limiter#0\n"),
                                                 std::optional<std::string>()}) {
    server_.reset();
    // Clears the settings of the earlier rounds; without a text the file is then truly absent,
    // which is not the same as an empty pipeline.
    fs::remove_all(box_.config / "easyeffects");
    if (text) settings(*text);
    FakeEasyEffects& ee = serve();
    eq({"bootstrap"});
    EXPECT_FALSE(fs::exists(preset));
    for (const std::string& q : ee.requests()) EXPECT_FALSE(q.starts_with("load_preset")) << q;
  }
}

TEST_F(EasyEffects, AFlatpakEasyEffectsIsReadThroughItsOwnRoot) {
  // A real process named easyeffects, started as the Flatpak starts it.
  fs::path sleeper = box_.root / "easyeffects";
  // A copy under this name, because the process takes its name from the file it runs. It sleeps 60
  // s, so it ends by itself if a failed assertion leaves the test before stop().
  fs::copy_file("/bin/sleep", sleeper);
  fs::path lv2 = box_.root / "lv2";
  fs::create_directories(lv2);
  std::string flatpakRoot = (box_.home / ".var/app/com.github.wwmm.easyeffects").string();
  auto pgrep = box_.fake("pgrep");
  auto start = [&] {
    pid_t pid = fork();
    if (pid == 0) {
      // These two variables are the whole environment of the process. LV2_PATH begins with an
      // empty entry, which must not keep the directory after it from being searched.
      std::string a = "FLATPAK_ID=com.github.wwmm.easyeffects", b = "LV2_PATH=:" + lv2.string();
      char* envp[] = {a.data(), b.data(), nullptr};
      char arg0[] = "easyeffects", arg1[] = "60";
      char* argv[] = {arg0, arg1, nullptr};
      execve(sleeper.c_str(), argv, envp);
      // Reached only if execve fails; _exit keeps the child from running the test program's own
      // exit work.
      _exit(127);
    }
    pgrep.answer({.out = std::to_string(pid) + "\n"});
    return pid;
  };
  auto stop = [](pid_t pid) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  };

  FakeEasyEffects& ee = serve();
  // The two settings files disagree: the Flatpak's pipeline is empty, the other holds a limiter.
  // Bootstrap loads a preset only if it goes by the Flatpak's.
  testkit::write_file(fs::path(flatpakRoot) / "config/easyeffects/db/easyeffectsrc", "[StreamOutputs]\nplugins=\n");
  settings("[StreamOutputs]\nplugins=limiter#0\n");
  pid_t pid = start();
  // No LSP bundle where that process looks.
  Result r = eq({});
  EXPECT_EQ(r.out,
            R"({"serverAvailable":true,"pluginAvailable":false,"supported":true,"numBands":0,"splitChannels":false,)"
            R"("bypassed":null,"bands":[],"error":"lsp_plugins_missing"})"
            "\n");
  // The missing bundle is noticed before anything is asked over the socket.
  EXPECT_TRUE(ee.requests().empty());
  auto calls = pgrep.calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back().argv, (V{"pgrep", "-n", "-x", "easyeffects"}));

  // With one, the Flatpak's settings come first and its preset directory is used.
  fs::create_directories(lv2 / "lsp-eq.lv2");
  // The fake now accepts the load only if the preset was written under the Flatpak's data
  // directory.
  ee.presetDir = fs::path(flatpakRoot) / "data/easyeffects/output";
  r = eq({"bootstrap"});
  EXPECT_TRUE(fs::exists(ee.presetDir / "nexil Equalizer.json"));
  EXPECT_FALSE(fs::exists(box_.data / "easyeffects/output"));
  EXPECT_NE(r.out.find(R"("instanceId":0,)"), std::string::npos) << r.out;
  stop(pid);
}

TEST_F(EasyEffects, ARefusedPresetWriteLeavesNothing) {
  constexpr unsigned kUser = 65534;
  // Root passes over permission bits, so the program has to run as another user for the write to
  // be refused.
  if (auto why = testkit::cannot_run_as(kUser)) GTEST_SKIP() << "permissions are not tested: " << *why;
  fs::path shared = box_.root / "shared";
  fs::create_directories(shared);
  // That user needs search permission on each directory above the files it opens.
  for (const fs::path& p : {box_.root, box_.home, box_.config, box_.bin, box_.data}) fs::permissions(p, fs::perms(0755));
  fs::permissions(shared, fs::perms(0777));
  // Set before serve(), which binds whatever path this holds; the program learns of it through
  // EASYEFFECTS_SERVER_SOCKET.
  socket_ = shared / "EasyEffectsServer";
  FakeEasyEffects& ee = serve();
  // On Linux, connecting to a socket file takes write permission on it.
  chmod(socket_.c_str(), 0777);
  settings("[StreamOutputs]\n");
  // Opened only now because settings() has just created these directories.
  fs::permissions(box_.config / "easyeffects", fs::perms(0755));
  fs::permissions(box_.config / "easyeffects/db", fs::perms(0755));
  fs::path dir = box_.data / "easyeffects/output";
  fs::create_directories(dir);
  fs::permissions(box_.data / "easyeffects", fs::perms(0755));
  // The directory can be entered and listed, but no file can be created in it.
  fs::permissions(dir, fs::perms(0555));
  testkit::RunOptions opts;
  opts.user = kUser;
  opts.env["EASYEFFECTS_SERVER_SOCKET"] = socket_.string();
  Result r = eq({"bootstrap"}, opts);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("plugin_not_found"), std::string::npos) << r.out;
  // No partial or temporary file either, and below, no request to load a preset that was never
  // written.
  EXPECT_TRUE(fs::is_empty(dir));
  for (const std::string& q : ee.requests()) EXPECT_FALSE(q.starts_with("load_preset")) << q;
}

}  // namespace
