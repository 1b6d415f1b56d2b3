// MangoHud logs and the monitor command: CSV fields, headers and system
// facts, the newest complete row, ages and letting go, discovery through
// open files and the Xwayland directory fallback, and the argument rules.
#include "accel/telemetry/gameperf/monitor.h"

#include <gtest/gtest.h>
#include <sys/time.h>
#include <utime.h>

#include <chrono>
#include <filesystem>

#include "accel/telemetry/gameperf/test_support.h"
#include "tests/testkit/testkit.h"

namespace accel::gameperf {
namespace {

namespace fs = std::filesystem;
using gameperf_test::Child;
using jsonvalue::Value;

// System facts are a line of names over a line of values, placed before the "fps,frametime,..."
// line, as the tests that use this block expect.
const std::string kSystem =
    "os,cpu,gpu,ram,kernel,driver,cpuscheduler\n"
    "Debian 12,Ryzen 7,RX 7800 XT,32GB,6.1.0,Mesa 23,performance\n";
const std::string kVersion = "v0.7.1\n";
// A data row needs 15 fields to be complete under this header, so the usual test row is two values
// followed by 1 through 13.
const std::string kHeader =
    "fps,frametime,cpu_load,cpu_power,gpu_load,cpu_temp,gpu_temp,gpu_core_clock,gpu_mem_clock,gpu_vram_used,"
    "gpu_power,ram_used,swap_used,process_rss,elapsed\n";  // 15 columns, no gpu_voltage or cpu_mhz

// Sets a file's modification time `seconds` from now (negative: past).
void age(const fs::path& p, double seconds) {
  // The offset is taken from the same clock the monitor's header declares.
  const double t = wall_seconds() + seconds;
  struct timeval tv[2];
  tv[0].tv_sec = tv[1].tv_sec = static_cast<time_t>(t);
  // The part of t after the whole seconds becomes microseconds: 100.25 gives tv_sec 100 and
  // tv_usec 250000.
  tv[0].tv_usec = tv[1].tv_usec = static_cast<suseconds_t>((t - static_cast<double>(tv[0].tv_sec)) * 1e6);
  // A failed assertion returns from this helper only, which is why it must return void; the
  // calling test carries on.
  ASSERT_EQ(::utimes(p.c_str(), tv), 0);
}

std::string text(const Value& v) { return jsonvalue::compact(v); }

TEST(MangoHud, CsvFields) {
  using V = std::vector<std::string>;
  // An empty line has no fields at all, while a line of blanks, further down, has one empty field.
  EXPECT_EQ(csv_fields(""), V{});
  EXPECT_EQ(csv_fields(R"(a,"b, ""c""",d)"), (V{"a", "b, \"c\"", "d"}));
  EXPECT_EQ(csv_fields("a,b,"), (V{"a", "b", ""}));
  EXPECT_EQ(csv_fields("   "), V{""});
  EXPECT_EQ(csv_fields(" x , y\t"), (V{"x", "y"}));
  // A quote that comes after other text does not open a quoted section: both quotes stay and the
  // comma still splits.
  EXPECT_EQ(csv_fields(R"(a"b",c)"), (V{"a\"b\"", "c"}));
  // A section that is never closed runs to the end of the line, taking its comma along.
  EXPECT_EQ(csv_fields(R"("open,ended)"), V{"open,ended"});
  // Text after the closing quote joins the same field, so "q" and x make qx.
  EXPECT_EQ(csv_fields(R"("q"x,y)"), (V{"qx", "y"}));
}

struct Log : ::testing::Test {
  testkit::Sandbox box;
  // Built from box.root, so box must stay declared before it: members are initialized in order of
  // declaration.
  fs::path log = box.root / "game_2024.csv";
  // Names the log directly and leaves the pid at 0, so the tests that use it need no game process.
  Monitor monitor() {
    Monitor m;
    m.pid = 0;
    m.log_file = log.string();
    return m;
  }
};

TEST_F(Log, SnapshotOfTheNewestCompleteRow) {
  // The first row has 15 fields and the second only 14, so the values expected below are those of
  // the row starting with 60.
  testkit::write_file(log, kSystem + kVersion + kHeader + "60,16.6,12,40,90,55,70,2400,1000,6.5,250,12.1,0,3.2,10\n" +
                               "61,16.4,nan,,91,56,71,2410,1001,6.6,251,12.2,0,3.3\n");
  Monitor m = monitor();
  Value snap = m.snapshot();
  std::string s = text(snap);
  // Keys come out in byte order, capitals before underscores. The two columns that kHeader lacks,
  // cpu_mhz and gpu_voltage, are still present as null. The match stops at logAgeMs because its
  // value varies from run to run.
  EXPECT_NE(s.find(R"("available":true,"cpuName":"Ryzen 7","cpuScheduler":"performance","cpu_load":12.0,)"
                   R"("cpu_mhz":null,"cpu_power":40.0,"cpu_temp":55.0,"elapsed":10.0,"fps":60.0,"frametime":16.6,)"
                   R"("gpuDriver":"Mesa 23","gpuName":"RX 7800 XT","gpu_core_clock":2400.0,"gpu_load":90.0,)"
                   R"("gpu_mem_clock":1000.0,"gpu_power":250.0,"gpu_temp":70.0,"gpu_voltage":null,)"
                   R"("gpu_vram_used":6.5,"kernelVersion":"6.1.0","logAgeMs":)"),
            std::string::npos)
      << s;
  EXPECT_NE(s.find(R"(,"mangoHudVersion":"v0.7.1","osName":"Debian 12","pid":0,"process_rss":3.2,"ram_used":12.1,)"
                   R"("sampleId":")"),
            std::string::npos)
      << s;
  EXPECT_TRUE(s.ends_with(R"(","swap_used":0.0,"targetKey":""})")) << s;
  struct stat st{};
  ASSERT_EQ(::stat(log.c_str(), &st), 0);
  // The id is inode, size and modification time in nanoseconds, joined by colons. The nanoseconds
  // are padded to nine digits: 5 seconds and 42 nanoseconds must read 5000000042, not 542.
  EXPECT_NE(s.find("\"sampleId\":\"" + std::to_string(st.st_ino) + ":" + std::to_string(st.st_size) + ":" +
                   std::to_string(st.st_mtim.tv_sec) + std::string(9 - std::to_string(st.st_mtim.tv_nsec).size(), '0') +
                   std::to_string(st.st_mtim.tv_nsec) + "\""),
            std::string::npos);
  EXPECT_LE(snap.get("logAgeMs")->number().i, 3000);
  EXPECT_TRUE(m.log_path);

  // The 14-field last row is incomplete; a NaN, an empty field, a column
  // named twice and a missing one all read as null or the first column.
  testkit::write_file(log, "os,cpu,gpu,kernel\nArch,,,6.9\n" + std::string("fps,frametime,cpu_load,cpu_load,gpu_temp\n") +
                               "30,33.3,nan,7,\n");
  Monitor n = monitor();
  s = text(n.snapshot());
  // The first cpu_load column holds nan and the second 7; null shows that the first one decides
  // even when it has no usable value. The blank cpu field gives an empty string.
  EXPECT_NE(s.find(R"("cpuName":"","cpu_load":null,)"), std::string::npos) << s;
  EXPECT_NE(s.find(R"("gpu_temp":null,)"), std::string::npos);
  // There is no driver column in this log, so the key is left out altogether, unlike the blank cpu
  // field.
  EXPECT_EQ(s.find("gpuDriver"), std::string::npos);
  EXPECT_NE(s.find(R"("mangoHudVersion":"",)"), std::string::npos);
  EXPECT_NE(s.find(R"("kernelVersion":"6.9",)"), std::string::npos);
}

TEST_F(Log, AgesAndLettingGo) {
  testkit::write_file(log, kHeader + "60,16.6,1,2,3,4,5,6,7,8,9,10,11,12,13\n");
  age(log, 3600);  // written "in the future"
  Monitor m = monitor();
  // An hour between searches keeps the last snapshot of this test from adopting the log again
  // after it has been let go.
  m.discovery_interval = 3600;
  // A modification time ahead of the clock counts as age 0, never as a negative age.
  EXPECT_EQ(m.snapshot().get("logAgeMs")->number().i, 0);
  age(log, -10);
  Value old = m.snapshot();
  EXPECT_TRUE(old.get("available")->boolean());
  // The log was dated 10 seconds back, so the age is near 10000; the lower bound avoids depending
  // on the exact figure.
  EXPECT_GE(old.get("logAgeMs")->number().i, 9000);
  EXPECT_FALSE(m.log_path);  // let go after reporting it
  // Letting go also empties what was learned from the log, so nothing of it can leak into later
  // snapshots.
  EXPECT_TRUE(m.header.empty() && m.system.empty() && m.source.empty());
  // The next snapshot is within the discovery interval: base keys only.
  EXPECT_EQ(text(m.snapshot()), R"({"available":false,"logAgeMs":-1,"pid":0,"targetKey":""})");
}

TEST_F(Log, LogsThatAreNotAdopted) {
  // Both column names are there but in the wrong order; a header has to begin with fps,frametime.
  testkit::write_file(log, "frametime,fps\n1,2\n");
  Monitor m = monitor();
  m.target_key = "k";
  EXPECT_EQ(text(m.snapshot()), R"({"available":false,"logAgeMs":-1,"pid":0,"targetKey":"k"})");
  EXPECT_FALSE(m.log_path);
  // A header but no complete row: adopted for one snapshot, then let go.
  testkit::write_file(log, kHeader + "x,y\n");
  Monitor n = monitor();
  Value s = n.snapshot();
  EXPECT_FALSE(s.get("available")->boolean());
  // With no row to report, the age stays at -1 even though the file was written just now.
  EXPECT_EQ(s.get("logAgeMs")->number().i, -1);
  EXPECT_FALSE(n.log_path);
}

TEST_F(Log, ATailBelowTheReadWindow) {
  // The header ends up some 300000 bytes before the newest row, so the header has to come from the
  // start of the file and the row from its end.
  std::string big = kHeader;
  while (big.size() < 300000) big += "60,16.6,1,2,3,4,5,6,7,8,9,10,11,12,13\n";
  testkit::write_file(log, big + "99,10.1,1,2,3,4,5,6,7,8,9,10,11,12,13\n");
  Monitor m = monitor();
  EXPECT_EQ(m.snapshot().get("fps")->number().f, 99.0);
  // The same monitor now meets a far shorter file. An offset remembered from the long one would
  // lie past its end, so 42 shows that the tail is located afresh.
  testkit::write_file(log, kHeader + "42,23.8,1,2,3,4,5,6,7,8,9,10,11,12,13\n");
  EXPECT_EQ(m.snapshot().get("fps")->number().f, 42.0);
}

TEST_F(Log, DiscoveryThroughTheFamilysOpenFiles) {
  testkit::write_file(log, kHeader + "60,16.6,1,2,3,4,5,6,7,8,9,10,11,12,13\n");
  auto deleted = box.root / "other.csv";
  testkit::write_file(deleted, kHeader + "1,1,1,2,3,4,5,6,7,8,9,10,11,12,13\n");
  // The child keeps the file open across its removal. Linux then shows the link target with "
  // (deleted)" appended, so it no longer names a log and the snapshot keeps to the base keys.
  Child gone = gameperf_test::holder(deleted);
  fs::remove(deleted);
  Monitor d;
  d.pid = gone.pid;
  EXPECT_EQ(text(d.snapshot()), "{\"available\":false,\"logAgeMs\":-1,\"pid\":" + std::to_string(gone.pid) +
                                    ",\"targetKey\":\"\"}");

  Child game = gameperf_test::holder(log);
  Monitor m;
  // Only the pid is given, so the log has to be found among the files this process holds open.
  m.pid = game.pid;
  Value s = m.snapshot();
  ASSERT_TRUE(m.log_path) << text(s);
  EXPECT_EQ(*m.log_path, log.string());
  EXPECT_EQ(s.get("sourcePid")->number().i, game.pid);
  EXPECT_EQ(s.get("fps")->number().f, 60.0);
  // The game goes; its fresh log still reports.
  game.stop();
  // An adopted log is kept for as long as it is fresh, whether or not its writer still runs.
  EXPECT_TRUE(m.snapshot().get("available")->boolean());
}

TEST_F(Log, XwaylandDirectoryFallback) {
  // The command line begins with Xwayland, which is_xwayland_process accepts after lowercasing it.
  Child xwayland = gameperf_test::spawn(gameperf_test::sleeper(box.root / "bin", "Xwayland"), {"Xwayland", "100"});
  auto dir = box.home / "mangologs";
  fs::create_directories(dir);
  testkit::write_file(dir / "Cyberpunk2077_2024.csv", kHeader + "60,16.6,1,2,3,4,5,6,7,8,9,10,11,12,13\n");
  // This name contains the token as well, but the _summary.csv ending rules it out; the next file
  // is a proper log without the token.
  testkit::write_file(dir / "cyberpunk2077_summary.csv", kHeader + "1,1,1,2,3,4,5,6,7,8,9,10,11,12,13\n");
  testkit::write_file(dir / "other_2024.csv", kHeader + "1,1,1,2,3,4,5,6,7,8,9,10,11,12,13\n");
  testkit::ScopedEnv env;
  env.set("HOME", box.home.c_str());
  auto fallback = [&] {
    Monitor m;
    m.pid = xwayland.pid;
    m.allow_directory_fallback = true;
    // The last two entries are one directory once ~ is expanded. Its log must count once, or the
    // search would call it ambiguous.
    m.log_dirs = {"", "~/mangologs", (box.home / "mangologs").string()};
    m.tokens = {"cyberpunk"};
    return m;
  };
  Monitor one = fallback();
  Value s = one.snapshot();
  ASSERT_TRUE(one.log_path) << text(s);
  EXPECT_EQ(*one.log_path, (box.home / "mangologs/Cyberpunk2077_2024.csv").string());

  // Two fresh logs now contain the token, so neither is adopted and the snapshot says so.
  testkit::write_file(dir / "cyberpunk_run2.CSV.csv", kHeader + "2,2,1,2,3,4,5,6,7,8,9,10,11,12,13\n");
  Monitor two = fallback();
  EXPECT_EQ(text(two.snapshot()), "{\"ambiguous\":true,\"available\":false,\"logAgeMs\":-1,\"pid\":" +
                                      std::to_string(xwayland.pid) + ",\"targetKey\":\"\"}");
  age(dir / "cyberpunk_run2.CSV.csv", -10);  // no longer fresh
  // Makes the next snapshot search at once instead of waiting out the discovery interval.
  two.last_discovery = 0;
  EXPECT_TRUE(two.snapshot().get("available")->boolean());
  EXPECT_FALSE(two.ambiguous);

  Monitor not_x = fallback();
  // The test's own process is not Xwayland, so the directories must not be used even though the
  // fallback is allowed.
  not_x.pid = ::getpid();
  EXPECT_EQ(text(not_x.snapshot()).find("available\":true"), std::string::npos);
}

// The command as the shell runs it.
struct Command : ::testing::Test {
  testkit::Sandbox box;
  testkit::Result run(std::vector<std::string> args) {
    // The subcommand has to be the first argument, ahead of the options under test.
    args.insert(args.begin(), "game-performance-monitor");
    return box.run("nexil-accel", args);
  }
};

TEST_F(Command, Arguments) {
  const std::string required = "game-performance-monitor: error: the following arguments are required: --pid\n";
  struct Case {
    std::vector<std::string> args;
    std::string err;
    std::string pid;  // the snapshot's pid when it runs
  };
  // An option name is not taken as the value of --pid. When --pid is repeated the last one
  // decides, so abc followed by 42 runs, while 42 followed by abc counts as missing. Blanks and a
  // plus sign around the number are accepted, and the full negative 64-bit range passes. Unusable
  // intervals and a final --log-dir without a value raise no error.
  for (const auto& c : std::vector<Case>{
           {{}, required, ""},
           {{"--pid", "--watch"}, required, ""},
           {{"--pid=abc", "--pid", " 42 "}, "", "42"},
           {{"--pid", "42", "--pid=abc"}, required, ""},
           {{"--pid", "42", "--verbose"}, "game-performance-monitor: error: unrecognized arguments: --verbose\n", ""},
           {{"--help", "--bogus"}, "game-performance-monitor: error: unrecognized arguments: --help\n", ""},
           {{"--pid=-9223372036854775808", "--discovery-interval-ms", "-5", "--log-dir"}, "", "-9223372036854775808"},
           {{"--pid", "+7", "--interval-ms", "x", "--target-key=a=b"}, "", "7"},
       }) {
    auto r = run(c.args);
    EXPECT_EQ(r.err, c.err) << testing::PrintToString(c.args);
    // An empty pid marks a refused case: status 2 and nothing on standard output.
    if (c.pid.empty()) {
      EXPECT_EQ(r.status, 2);
      EXPECT_EQ(r.out, "");
    } else {
      EXPECT_EQ(r.status, 0);
      EXPECT_NE(r.out.find("\"pid\":" + c.pid + ","), std::string::npos) << r.out;
      // Without --watch the command prints exactly one snapshot line.
      EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1);
    }
  }
  // Only the first equals sign separates option from value, so the key keeps its own.
  auto key = run({"--pid", "1", "--target-key=a=b"});
  EXPECT_TRUE(key.out.ends_with(",\"targetKey\":\"a=b\"}\n")) << key.out;
}

TEST_F(Command, WatchSleepsTheIntervalAndEndsWithItsReader) {
  testkit::write_file(box.root / "game.csv", kHeader + "60,16.6,1,2,3,4,5,6,7,8,9,10,11,12,13\n");
  const auto log = box.root / "sleeps";
  box.env["NEXIL_TEST_CLOCK"] = "1700000000";
  box.env["NEXIL_TEST_SLEEP_LOG"] = log.string();
  const std::string accel = (testkit::bin_dir() / "nexil-accel").string();
  // Taking three lines makes head close the pipe while the monitor still runs. PIPESTATUS has to
  // be read by the very next command, and its first entry is the monitor's own exit status. The
  // value in --watch=no does not turn watching off.
  auto r = box.run("/bin/bash", {"-c", "'" + accel + "' game-performance-monitor --pid 0 --watch=no --interval-ms=0 "
                                       "--log-file " + (box.root / "game.csv").string() +
                                       " | head -n 3; echo \"${PIPESTATUS[0]}\""});
  auto lines = testkit::split_lines(r.out);
  // Three snapshots and the echoed status.
  ASSERT_EQ(lines.size(), 4u) << r.out << r.err;
  EXPECT_NE(lines[0].find("\"fps\":60.0"), std::string::npos);
  EXPECT_EQ(lines[3], "0");
  auto sleeps = testkit::split_lines(testkit::read_file(log));
  // Three snapshots have two sleeps between them; more may follow before the closed pipe is
  // noticed.
  ASSERT_GE(sleeps.size(), 2u);
  // An interval of 0 is raised to 50, so watching never spins without a pause.
  EXPECT_EQ(sleeps[0], "50");
  EXPECT_EQ(r.err, "");
}

}  // namespace
}  // namespace accel::gameperf
