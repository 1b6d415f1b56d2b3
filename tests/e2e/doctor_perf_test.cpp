// `nexil doctor --perf` against a live fake shell: its /proc and /sys as
// fixture trees under the test root, keyed by the instance's real pid,
// and its outside programs as fakes.
#include <gtest/gtest.h>

#include "tests/fakes/fake_runtime.h"
#include "tests/fakes/shell_env.h"
#include "tests/testkit/testkit.h"

namespace {

namespace fs = std::filesystem;
using testkit::Result;
using V = std::vector<std::string>;

// Pads to seven columns as the report's PID column does: "803" gains four spaces. The size test
// comes first because 7 - s.size() is unsigned and would wrap to a huge count for a longer string.
std::string pad7(const std::string& s) { return s.size() < 7 ? s + std::string(7 - s.size(), ' ') : s; }

// Begins with a slash because it is appended straight to "0::" in the cgroup files and to
// "sys/fs/cgroup" in the pressure paths. The systemctl answer uses the same text, so all sources
// agree on where the shell runs.
const std::string kGroup = "/user.slice/user-1000.slice/user@1000.service/app.slice/nexil.service";

// A test starts the fake runtime first, passes its pid to machine(), and then calls perf(). The
// pid is part of the fixture paths and of several canned answers, so machine() cannot run before
// the runtime exists.
class DoctorPerf : public testing::Test {
 protected:
  void SetUp() override {
    fakeqs::installPayload(payload_, "{}");
    fakeqs::noSystemRuntimes(box_);
    // Written before the commit below, so the version file is part of the tree whose hash the
    // report prints beside 1.4.2.
    testkit::write_file(payload_ / "VERSION", "1.4.2\n");
    // Real git for the commit; nothing else of the machine's.
    fs::create_directories(box_.root / "tools");
    // A link in a directory of its own puts git on PATH without exposing the rest of /usr/bin.
    fs::create_symlink("/usr/bin/git", box_.root / "tools/git");
    box_.env["PATH"] = box_.bin.string() + ":" + (box_.root / "tools").string();
    // Makes the program read its /proc, /sys, /dev and /usr paths below sys_. The report prints
    // some of those paths with this prefix, which unrooted() takes off again.
    box_.env["NEXIL_TEST_SYSTEM_ROOT"] = sys_.string();
    box_.env["NEXIL_TEST_CLOCK"] = "1767225600";  // 2026-01-01 00:00:00 UTC
    // The zone shows that the date is local time: midnight UTC on 1 January is 01:00:00 CET in the
    // report.
    box_.env["TZ"] = "Europe/Berlin";
    // The report keeps just the 0.2.1 from this line and drops the revision and distributor.
    box_.env["FAKEQS_VERSION"] = "quickshell 0.2.1, revision 1a2b3c4, distributed by: nexil";
    box_.env["XDG_CURRENT_DESKTOP"] = "niri";
    box_.env["NIRI_SOCKET"] = (box_.runtime / "niri.sock").string();
    box_.env["QT_QPA_PLATFORM"] = "wayland";
    // This and the Qt platform above come back word for word in the graphics section.
    box_.env["QSG_RENDER_LOOP"] = "basic";

    git({"init", "-q"});
    git({"add", "-A"});
    // The identity is given on the command line because git refuses to commit without one, and the
    // sandbox need not have any configured.
    git({"-c", "user.name=t", "-c", "user.email=t@example.org", "commit", "-qm", "payload"});
    // A commit hash covers the commit's timestamps, so it is read back and spliced into the
    // expected text instead of being written as a literal.
    commit_ = testkit::split_lines(git({"rev-parse", "--short", "HEAD"})).at(0);
  }

  // Runs git inside the payload through -C. It uses EXPECT because ASSERT cannot be used in a
  // function that returns a value, so the caller goes on with whatever output there was.
  std::string git(const V& args) {
    V all = {"-C", payload_.string()};
    all.insert(all.end(), args.begin(), args.end());
    Result r = box_.run("/usr/bin/git", all);
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
  }

  // The path must be relative: joining an absolute path with / would discard sys_ and write to the
  // real machine.
  void put(const std::string& rel, const std::string& text) { testkit::write_file(sys_ / rel, text); }
  // The target is stored as given, not joined to sys_, and may point at nothing. Creating a link
  // that already exists throws, so machine() can run once per sandbox.
  void link(const std::string& rel, const std::string& target) {
    fs::create_directories((sys_ / rel).parent_path());
    fs::create_symlink(target, sys_ / rel);
  }

  // The shell's /proc entry and the machine around it.
  void machine(const std::string& pid, long rss) {
    const std::string p = "proc/" + pid + "/";
    // All sizes are in kB and the report divides by 1024: VmSize 2097152 becomes 2048 MB and
    // VmSwap 2048 becomes 2 MB. The rss argument is what the tests vary around the 600 MB limit.
    put(p + "status", "Name:\tqs\nState:\tS (sleeping)\nVmSize:\t 2097152 kB\nVmRSS:\t  " + std::to_string(rss) +
                          " kB\nVmSwap:\t    2048 kB\nThreads:\t23\nSigQ:\t0/63444\n");
    // Three lines give "Maps: 3", and the libva line is what lets the report say that libva is
    // loaded.
    put(p + "maps", "7f00-7f01 r-xp 00000000 08:01 1 /usr/lib/libQt6Core.so.6.8.2\n"
                    "7f01-7f02 r-xp 00000000 08:01 2 /usr/lib/libEGL_mesa.so.0\n"
                    "7f02-7f03 r-xp 00000000 08:01 3 /usr/lib/libva.so.2\n");
    // Segments are judged one mapping at a time. The 5000 kB anonymous one is listed, cut down
    // from 4.88 to 4 MB, while the 4999 kB one is left out; added together they would show as 9
    // MB. The heap and font mappings are smaller still and show up in their own sections.
    put(p + "smaps", "7f00-7f01 r-xp 00000000 08:01 1   /usr/lib/libQt6Core.so.6.8.2\nRss:  7168 kB\n"
                     "7f10-7f11 rw-p 00000000 00:00 0\nRss:  5000 kB\n"
                     "7f20-7f21 rw-p 00000000 00:00 0\nRss:  4999 kB\n"
                     "7f30-7f31 rw-s 00000000 00:01 9   /memfd:JSGCHeap (deleted)\nRss:  2048 kB\n"
                     "7f40-7f41 r--p 00000000 08:01 4   /usr/share/fonts/Rubik.ttf\nRss:  1024 kB\n");
    // Ties the shell's pid to the group whose pressure files are written below.
    put(p + "cgroup", "0::" + kGroup + "\n");
    put(p + "comm", "qs\n");
    link(p + "fd/0", "/dev/null");
    link(p + "fd/7", "/dev/dri/renderD128");
    // Nothing has to exist at this path, since the link's text is enough for the open media list.
    // With the two links above it makes the count of three open descriptors.
    link(p + "fd/9", "/home/u/Videos/sea.mp4");
    put("proc/pressure/cpu", "some avg10=1.00 avg60=0.50 avg300=0.20 total=100\n");
    put("proc/pressure/memory", "some avg10=0.00 avg60=0.00 avg300=0.00 total=0\nfull avg10=0.00 avg60=0.00 avg300=0.00 total=0\n");
    put("proc/pressure/io", "some avg10=2.00 avg60=1.00 avg300=0.50 total=900\n");
    // The group gets cpu and io files but no memory one, and the expected section simply has no
    // memory line.
    put("sys/fs/cgroup" + kGroup + "/cpu.pressure", "some avg10=0.10 avg60=0.10 avg300=0.10 total=5\n");
    put("sys/fs/cgroup" + kGroup + "/io.pressure", "some avg10=0.20 avg60=0.20 avg300=0.20 total=6\n");
    put("sys/class/hwmon/hwmon0/name", "coretemp\n");
    // Thousandths of a degree, so 48000 is printed as 48°C. The chip name and the label are joined
    // to "coretemp/Package id 0".
    put("sys/class/hwmon/hwmon0/temp1_input", "48000\n");
    put("sys/class/hwmon/hwmon0/temp1_label", "Package id 0\n");
    // A competing reading: the report must prefer the hwmon sensor, so 77 degrees may not appear
    // in it.
    put("sys/class/thermal/thermal_zone0/type", "x86_pkg_temp\n");
    put("sys/class/thermal/thermal_zone0/temp", "77000\n");
    // Two cards make the machine a hybrid one. The first is the boot display; the second gets the
    // driver, render node and power state below, and is the one the report describes.
    for (const auto& [card, vendor, boot] : {std::tuple{"card0", "0x8086", "1"}, std::tuple{"card1", "0x1002", "0"}}) {
      const std::string d = std::string("sys/class/drm/") + card + "/device/";
      put(d + "vendor", std::string(vendor) + "\n");
      put(d + "device", "0x1234\n");
      put(d + "boot_vga", std::string(boot) + "\n");
    }
    // The "active" state, together with enabled GPU monitoring, brings up the recommendation about
    // the dGPU.
    put("sys/class/drm/card1/device/power/runtime_status", "active\n");
    put("sys/class/drm/card1/device/gpu_busy_percent", "0\n");
    // The directory's name is the data here: it gives the "card1 -> renderD129" part of the device
    // row.
    fs::create_directories(sys_ / "sys/class/drm/card1/device/drm/renderD129");
    // Writing a file into the driver directory creates it, so the link below has something to
    // resolve to.
    put("sys/bus/pci/drivers/amdgpu/bind", "");
    // The four steps up lead from card1/device to the fixture's own sys directory, so the link
    // stays inside the test root. Its last part is the driver name in the report.
    link("sys/class/drm/card1/device/driver", "../../../../bus/pci/drivers/amdgpu");
    // The node must be there under the test root for the row to end in render_access=yes.
    put("dev/dri/renderD129", "");
    put("usr/lib/dri/radeonsi_drv_video.so", "");
    put("usr/lib/libQt6Core.so.6.8.2", "");
    // The link resolves to a file name ending in 6.8.2, the Qt version in the report's header.
    link("usr/lib/libQt6Core.so.6", "libQt6Core.so.6.8.2");

    // The service's other members.
    const std::vector<std::tuple<std::string, std::string>> members = {
        {"801", "awww-daemon"}, {"802", "ändern-äöü"}, {"803", "cava"}};
    // The names here fill the COMM column, while the ps answer below fills COMMAND. The one with
    // umlauts has 10 characters but 14 bytes, and the expected row pads it by characters.
    for (const auto& [id, comm] : members) {
      put("proc/" + id + "/comm", comm + "\n");
      put("proc/" + id + "/cgroup", "0::" + kGroup + "\n");
    }
    // Answers are bound to the call number, not to the arguments, so ps queries in another order
    // would get each other's output. Thread names are at most 15 bytes on Linux, hence
    // "QFFmpeg::Demuxe", which must still count as a demuxer; "qs:gl" stands for the opengl
    // backend. In the fourth answer 803 has the shell as parent, in line with the third.
    box_.fake("ps")
        .answer_call(1, {.out = "  1.5 01:02:03\n"})
        .answer_call(2, {.out = "qs\nqs:gl\nQSGRenderThread\nQFFmpeg::Demuxe\n"})
        .answer_call(3, {.out = "  803 cava -p /tmp/cava\n"})
        .answer_call(4, {.out = "  " + pid + "  1 " + std::to_string(rss) + " /usr/bin/qs -p " + payload_.string() +
                                "\n  801 1 20480 awww-daemon\n  802 1 3072 /opt/ändern/run " + std::string(110, 'z') +
                                "\n  803 " + pid + " 1024 cava -p /tmp/cava\n"});
    // The heading line must be dropped, leaving "vaapi, drm".
    box_.fake("ffmpeg").answer({.out = "Hardware acceleration methods:\nvaapi\ndrm\n"});
    // MemoryCurrent is in bytes: 104857600 / 1048576 is 100 MB.
    box_.fake("systemctl").answer({.out = "MemoryCurrent=104857600\nControlGroup=" + kGroup + "\nMainPID=" + pid + "\n"});
    // Mixes flat entries, a nested child and entries without a namespace. All four count, so the
    // search has to go into "children". Entries without a namespace are listed by type and size,
    // and fractional sizes are kept: 1280.5x0.25.
    box_.fake("niri").answer(
        {.out = R"([{"namespace": "nexil:bar"}, {"namespace": "nexil:background", "children": [{"type": "layer-surface",
            "client": {"pid": )" + pid + R"(}, "position": {"width": 1280.5, "height": 0.25}}]},
            {"type": "layer-surface", "client": {"pid": )" + pid + R"(}, "position": {"width": 1920, "height": 36}}])"});
  }

  // Lets output with sandbox paths be compared with fixed text. The search resumes at the
  // replacement, which cannot contain the absolute root path, so the loop ends.
  std::string unrooted(std::string text) const {
    const std::string r = sys_.string();
    for (size_t at = text.find(r); at != std::string::npos; at = text.find(r, at)) text.replace(at, r.size(), "<root>");
    return text;
  }

  Result perf() { return box_.run("nexil", {"doctor", "--perf"}); }

  // Must stay declared before payload_ and sys_: members are initialised in declaration order, and
  // both take their paths from the sandbox.
  testkit::Sandbox box_;
  fs::path payload_ = box_.config / "quickshell/nexil";
  fs::path sys_ = box_.root / "system";
  std::string commit_;
};

TEST_F(DoctorPerf, TheWholeReport) {
  // The widget "odd" is a bare true instead of an object and must be passed over, so the list
  // reads "clock media". Style and background blur are not set here, so the report shows defaults
  // for them, and "Animations" is the opposite of reduceAnimations.
  testkit::write_file(box_.config / "nexil/config.json",
                      R"({"panelFamily": "orbit", "performance": {"compositorBlur": false, "reduceAnimations": false},
                          "background": {"widgets": {"weather": {"enable": false}, "clock": {"enable": true},
                          "media": {"enable": true}, "odd": true}}})");
  fakeqs::Runtime qs(box_, payload_);
  const std::string pid = std::to_string(qs.pid());
  // One kB over 600 * 1024 = 614400: still printed as 600 MB, yet enough for the "High RSS"
  // recommendation.
  machine(pid, 614401);
  Result r = perf();
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  const std::string z = std::string(110, 'z');
  // The command is cut by bytes, to 117 plus three dots. The path and its space take 17 bytes, as
  // the umlaut counts double, so 100 of the 110 letters remain.
  const std::string cut = ("/opt/ändern/run " + z).substr(0, 117) + "...";
  EXPECT_EQ(unrooted(r.out),
            "=== nexil perf snapshot ===\n"
            "Date:       2026-01-01 01:00:00 CET\n"
            "Version:    1.4.2 (" + commit_ + ")\n"
            "Quickshell: 0.2.1 | Qt: 6.8.2 | Compositor: niri\n"
            "\n=== System pressure (10/60/300 seconds) ===\n"
            "  cpu: some avg10=1.00 avg60=0.50 avg300=0.20 total=100\n"
            "  memory: some avg10=0.00 avg60=0.00 avg300=0.00 total=0\n"
            "  memory: full avg10=0.00 avg60=0.00 avg300=0.00 total=0\n"
            "  io: some avg10=2.00 avg60=1.00 avg300=0.50 total=900\n"
            "\n=== Shell cgroup pressure ===\n"
            "  cpu: some avg10=0.10 avg60=0.10 avg300=0.10 total=5\n"
            "  io: some avg10=0.20 avg60=0.20 avg300=0.20 total=6\n"
            "\n=== Shell process (PID " + pid + ") ===\n"
            "  RSS:        600 MB\n"
            "  VmSize:     2048 MB\n"
            "  Swap:       2 MB\n"
            "  Threads:    23\n"
            "  FDs open:   3\n"
            "  Maps:       3\n"
            "  CPU avg:    1.5% over 01:02:03\n"
            "\n=== Top memory segments ===\n"
            "       7 MB  /usr/lib/libQt6Core.so.6.8.2\n"
            "       4 MB  [anon]\n"
            "\n=== JS heap footprint ===\n"
            "  JSGCHeap RSS:       2 MB\n"
            "  JSGCHeap mappings:  1 total, 1 deleted\n"
            "\n=== Font cache footprint ===\n"
            "  Total fonts RSS:  1 MB\n"
            "  Top fonts (mappings × file):\n"
            "       1× /usr/share/fonts/Rubik.ttf\n"
            "\n=== Sensor selection ===\n"
            "  CPU temp:       <root>/sys/class/hwmon/hwmon0/temp1_input = 48°C (coretemp/Package id 0)\n"
            "  GPU usage:      sysfs <root>/sys/class/drm/card1/device/gpu_busy_percent\n"
            "  Hybrid dGPU:    <root>/sys/class/drm/card1/device/power/runtime_status = active\n"
            "  GPU monitoring: true\n"
            "\n=== Graphics and media ===\n"
            "  RHI requested:        auto\n"
            "  RHI observed:         opengl (renderer thread)\n"
            "  Render loop:          basic (1 QSG render threads)\n"
            "  Qt platform:          wayland | Wayland display: wayland-1\n"
            "  Qt FFmpeg policy:     auto\n"
            "  FFmpeg hwaccels:      vaapi, drm\n"
            "  VA-API drivers:       radeonsi_drv_video.so\n"
            "  VA-API runtime:       libva loaded=yes, render-node FDs=1\n"
            "  Qt Multimedia:        1 demuxer, 0 video, 0 audio, 0 codec workers\n"
            "  DRM devices:\n"
            "    card1 -> renderD129, driver=amdgpu, vendor=0x1002, device=0x1234, boot_vga=0, render_access=yes\n"
            "  Open media files:\n"
            "    1× /home/u/Videos/sea.mp4\n"
            "  Mapped layer surfaces:\n"
            "    4 total: layer-surface (1280.5x0.25), layer-surface (1920x36), nexil:background, nexil:bar\n"
            "\n=== Child processes ===\n"
            "  PID 803  cava -p /tmp/cava\n"
            "\n=== nexil.service cgroup ===\n"
            "  MemoryCurrent: 100 MB\n"
            "  ControlGroup:  " + kGroup + "\n"
            "  MainPID:       " + pid + "\n"
            "  PID     PPID    RSS_MB  COMM               NOTE                                       COMMAND\n"
            "  " + pad7(pid) + " 1       600     qs                 shell                                      /usr/bin/qs -p " + payload_.string() + "\n"
            "  801     1       20      awww-daemon        wallpaper daemon counted under nexil       awww-daemon\n"
            "  802     1       3       ändern-äöü         possible launched app/helper inside nexil cgroup " + cut + "\n"
            "  803     " + pad7(pid) + " 1       cava               audio visualizer helper                    cava -p /tmp/cava\n"
            "\n=== Enabled features ===\n"
            "  Config file:     " + (box_.config / "nexil/config.json").string() + "\n"
            "  Style:           material\n"
            "  Panel family:    orbit\n"
            "  Animations:      true\n"
            "  Background blur: true\n"
            "  Compositor blur: false\n"
            "  Widgets enabled: clock media\n"
            "\n=== Recommendations ===\n"
            "  - High RSS (>600 MB). See #156 for known causes and active sub-issues.\n"
            "  - GPU monitoring is enabled while the dGPU is active. Try disabling Resource Monitor GPU polling to "
            "test idle temperature.\n"
            "  - awww-daemon is inside nexil.service, so cgroup totals include wallpaper memory and CPU.\n"
            "  - Non-shell processes are inside nexil.service. Check #167 before trusting cgroup-level app totals.\n"
            "  - Background blur on without compositor blur. Toggle compositor blur in settings for cheaper "
            "rendering.\n"
            "\nTracker: https://github.com/nexil/nexil/issues/156\n");
  // The programs asked, in the order the sections ask them.
  V asked;
  // Takes the first option and the last argument of each call. This leaves out the pid between
  // them, which differs from run to run.
  for (const auto& c : box_.fake("ps").calls()) asked.push_back(c.argv.at(1) + " " + c.argv.back());
  EXPECT_EQ(asked, (V{"-p %cpu=,etime=", "-T comm=", "--ppid pid=,args=", "-eo pid=,ppid=,rss=,args="}));
  EXPECT_EQ(box_.fake("niri").calls().at(0).argv, (V{"niri", "msg", "-j", "layers"}));
}

// RSS right at the limit is no finding; a kelbo session has no
// compositor to ask; without settings there is no features section and
// GPU monitoring counts as on.
TEST_F(DoctorPerf, ThresholdsAndAnUnknownCompositor) {
  box_.env["XDG_CURRENT_DESKTOP"] = "kelbo";
  // Both signs of niri are taken away, but machine() still installs a niri that would answer, so
  // the empty call list below proves that it was not asked.
  box_.env.erase("NIRI_SOCKET");
  fakeqs::Runtime qs(box_, payload_);
  const std::string pid = std::to_string(qs.pid());
  // Exactly 600 * 1024 kB.
  machine(pid, 614400);
  Result r = perf();
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Quickshell: 0.2.1 | Qt: 6.8.2 | Compositor: \n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  GPU monitoring: true\n"), std::string::npos);
  EXPECT_NE(r.out.find("  Mapped layer surfaces:\n    unavailable (compositor query failed or no mapped surfaces)\n"),
            std::string::npos);
  EXPECT_EQ(r.out.find("High RSS"), std::string::npos);
  EXPECT_EQ(r.out.find("=== Enabled features ==="), std::string::npos);
  EXPECT_TRUE(box_.fake("niri").calls().empty());
  // With no RSS finding before it, the GPU advice must come directly after the heading.
  EXPECT_NE(r.out.find("\n=== Recommendations ===\n  - GPU monitoring is enabled"), std::string::npos);
}

}  // namespace
