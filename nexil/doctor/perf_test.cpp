/*
 * Runs the report's sections and their reading helpers against a made-up system and compares the
 * text and recommendations they give. The fixture points the system root at a directory in the
 * sandbox and PATH at fake programs, so a test first writes the proc, sys and dev files and the
 * programs' answers, then calls a section with an output string. A derived fixture adds graphics
 * hardware and open descriptors shared by the renderer tests. Expected texts are written out whole
 * where layout matters, and inputs sit on either side of the thresholds.
 */
#include "nexil/doctor/perf.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/hooks.h"
#include "tests/testkit/testkit.h"

namespace nexil::doctor {
namespace {

namespace fs = std::filesystem;
using V = std::vector<std::string>;

// Every path of the text under `root` shown as "<root>".
std::string unrooted(std::string text, const fs::path& root) {
  // The search resumes at the replacement itself, which holds no absolute path and so cannot match
  // again. The root must not be empty: an empty text matches at any position and the loop would
  // not end.
  const std::string r = root.string();
  for (size_t at = text.find(r); at != std::string::npos; at = text.find(r, at)) text.replace(at, r.size(), "<root>");
  return text;
}

// A system of its own under the test root and a search path of only the
// sandbox's fakes.
class Perf : public testing::Test {
 protected:
  // Has to run before a test writes files or calls a section, since sys_ is empty until then. With
  // PATH reduced to the sandbox, a program without a fake counts as not installed, whatever the
  // machine has.
  void SetUp() override {
    if (!base::kTestHooks) GTEST_SKIP() << "built without NEXIL_TEST_HOOKS";
    sys_ = box_.root / "system";
    fs::create_directories(sys_);
    scoped_.set("NEXIL_TEST_SYSTEM_ROOT", sys_.c_str());
    scoped_.set("PATH", box_.bin.c_str());
  }

  // Paths here are relative to the system root. One with a leading slash would replace sys_ in the
  // join and land on the real system.
  void put(const std::string& rel, const std::string& text) { testkit::write_file(sys_ / rel, text); }
  // The target need not exist: create_symlink stores the text as given, which the descriptor links
  // below rely on.
  void link(const std::string& rel, const std::string& target) {
    fs::create_directories((sys_ / rel).parent_path());
    fs::create_symlink(target, sys_ / rel);
  }

  // Members are destroyed in reverse order, so scoped_ goes while box_, whose paths it put into
  // the environment, still exists.
  testkit::Sandbox box_;
  testkit::ScopedEnv scoped_;
  fs::path sys_;
};

// One mapping of the smaps text: its header line and the lines under it.
std::string mappingText(const std::string& name, long rss) {
  // The header has five fields before the name, and perfMemory joins what follows them. An empty
  // name leaves just those five and is reported as [anon]. Of the lines below, Rss alone is
  // counted; the Pss line is there to be passed over.
  return "7f0000000000-7f0000001000 r--p 00000000 08:01 1234" + (name.empty() ? "" : "   " + name) +
         "\nSize:               4096 kB\nKernelPageSize:        4 kB\nRss:              " + std::to_string(rss) +
         " kB\nPss:                 12 kB\nVmFlags: rd mr mw me sd\n";
}

// Runs the same mappings just under and exactly at both thresholds: 49 deleted heap mappings and 9
// symbol font mappings advise nothing, 50 and 10 give both recommendations.
TEST_F(Perf, MemorySectionsAndTheirThresholds) {
  struct Case {
    int deleted;
    int symbols;
    V recs;
  };
  for (const Case& c : {Case{49, 9, {}},
                        Case{50, 10,
                             {"Many deleted JSGCHeap mappings (50). This points at QML Loader/context churn. See #163/#164.",
                              "MaterialSymbolsRounded mapped 10 times. See #158."}}}) {
    // Around the 5000 kB limit for a named segment: 4999 is left out, 5000 is listed and shows as
    // 4 MB, because the division by 1024 drops the remainder.
    std::string smaps = mappingText("/usr/bin/qs", 4999) + mappingText("", 5000) +
                        mappingText("/usr/lib/libQt6Quick.so.6.8.1", 20480) + mappingText("[heap]", 9000);
    // At 100 kB these stay out of the top segments but still add to the heap's size and its
    // deleted count.
    for (int i = 0; i < c.deleted; ++i) smaps += mappingText("/memfd:JSGCHeap (deleted)", 100);
    smaps += mappingText("/memfd:JSGCHeap", 6000);
    const std::string symbols = "/usr/share/fonts/MaterialSymbolsRounded.ttf";
    // Plain and deleted mappings alternate under one path, so they must merge into a single font
    // entry for the count to reach 10.
    for (int i = 0; i < c.symbols; ++i) smaps += mappingText(symbols + (i % 2 ? " (deleted)" : ""), 1024);
    // Not fonts by their extension: case and a suffix after it count.
    smaps += mappingText("/usr/share/fonts/Upper.TTF", 1) + mappingText("/usr/share/fonts/a.ttf.bak", 1);
    // Three mappings place this file second by count, though its 1536 kB are less than the 2048 of
    // the font mapped once below.
    for (int i = 0; i < 3; ++i) smaps += mappingText("/usr/share/fonts/Rubik.otf", 512);
    // The spaces split this path into several fields; it has to be joined again to end in .ttc.
    // Its size enters the total, but with one mapping it sorts after the /f files and misses the
    // top five.
    smaps += mappingText("/usr/share/fonts/Noto Sans CJK.ttc", 2048);
    for (const char* f : {"/f/a.ttf", "/f/b.ttf", "/f/c.ttf"}) smaps += mappingText(f, 1);
    put("proc/42/smaps", smaps);

    std::string out;
    // The directory is passed with its closing slash, as perfMemory appends "smaps" to it
    // directly.
    EXPECT_EQ(perfMemory((sys_ / "proc/42/").string(), out), c.recs) << c.deleted;
    // 49 deleted mappings make 10900 kB and 50 make 11000; both show as 10 MB.
    const std::string heapMB = std::to_string((c.deleted * 100 + 6000) / 1024);
    // The font total adds before it divides: with 9 symbol mappings 9216 + 1536 + 2048 + 3 = 12803
    // kB, or 12 MB, and with 10 it is 13827 kB, or 13 MB. Segments of equal size and fonts of
    // equal count fall back to name order.
    EXPECT_EQ(out, "\n=== Top memory segments ===\n"
                   "      20 MB  /usr/lib/libQt6Quick.so.6.8.1\n"
                   "       8 MB  [heap]\n"
                   "       5 MB  /memfd:JSGCHeap\n"
                   "       4 MB  [anon]\n"
                   "\n=== JS heap footprint ===\n"
                   "  JSGCHeap RSS:       " + heapMB + " MB\n"
                   "  JSGCHeap mappings:  " + std::to_string(c.deleted + 1) + " total, " + std::to_string(c.deleted) +
                       " deleted\n"
                   "\n=== Font cache footprint ===\n"
                   "  Total fonts RSS:  " + std::to_string((c.symbols * 1024 + 3 * 512 + 2048 + 3) / 1024) + " MB\n"
                   "  Top fonts (mappings × file):\n"
                   "    " + (c.symbols == 10 ? "  10" : "   9") + "× " + symbols + "\n"
                   "       3× /usr/share/fonts/Rubik.otf\n"
                   "       1× /f/a.ttf\n"
                   "       1× /f/b.ttf\n"
                   "       1× /f/c.ttf\n");
  }
}

// A process whose smaps cannot be read still gets the headings and zeros, so the report keeps its
// shape, and no recommendation follows.
TEST_F(Perf, MemoryWithoutSmapsShowsZeros) {
  std::string out;
  EXPECT_TRUE(perfMemory((sys_ / "proc/7/").string(), out).empty());
  EXPECT_EQ(out, "\n=== Top memory segments ===\n\n=== JS heap footprint ===\n  JSGCHeap RSS:       0 MB\n"
                 "  JSGCHeap mappings:  0 total, 0 deleted\n\n=== Font cache footprint ===\n  Total fonts RSS:  0 MB\n"
                 "  Top fonts (mappings × file):\n");
}

// Two cards, the second a discrete NVIDIA GPU that is awake; sensors of
// both kinds, the better placed winning over the earlier one.
class PerfGraphics : public Perf {
 protected:
  void SetUp() override {
    Perf::SetUp();
    // GTEST_SKIP returns from the base SetUp alone. Without this check the lines below would go on
    // with an empty sys_ and write relative to the working directory.
    if (IsSkipped()) return;
    // A disk sensor comes first in name order, so taking the first reading found would show 38°C
    // as the CPU's.
    put("sys/class/hwmon/hwmon0/name", "nvme\n");
    put("sys/class/hwmon/hwmon0/temp1_input", "38000\n");
    put("sys/class/hwmon/hwmon1/name", "coretemp\n");
    put("sys/class/hwmon/hwmon1/temp1_input", "52000\n");
    put("sys/class/hwmon/hwmon1/temp1_label", "Core 0\n");
    // Shown as 55°C: the thousandths are dropped, not rounded. The package reading is expected
    // over Core 0, though it comes second.
    put("sys/class/hwmon/hwmon1/temp2_input", "55999\n");
    put("sys/class/hwmon/hwmon1/temp2_label", "Package id 0\n");
    put("sys/class/hwmon/hwmon2/name", "amdgpu\n");
    // A GPU family with an unreadable value: the expected section has no GPU temperature line at
    // all.
    put("sys/class/hwmon/hwmon2/temp1_input", "not a number\n");
    // A CPU zone that reads higher than coretemp; the hwmon sensor is still the one expected.
    put("sys/class/thermal/thermal_zone0/type", "x86_pkg_temp\n");
    put("sys/class/thermal/thermal_zone0/temp", "71000\n");
    put("sys/class/thermal/thermal_zone1/type", "acpitz\n");
    put("sys/class/thermal/thermal_zone1/temp", "30000\n");

    // Written so that the driver directories exist and the cards' driver links resolve.
    put("sys/bus/pci/drivers/i915/bind", "");
    put("sys/bus/pci/drivers/nvidia/bind", "");
    card("card0", "0x8086", "0x9a49", "1", "i915", "renderD128");
    // With nvidia-smi also present the usage line names that program; this file is what a system
    // without it would show.
    put("sys/class/drm/card0/device/gpu_busy_percent", "3\n");
    card("card1", "0x10de", "0x2520", "0", "nvidia", "renderD129");
    put("sys/class/drm/card1/device/power/runtime_status", "active\n");
    // A connector is no card.
    put("sys/class/drm/card0-eDP-1/status", "connected\n");
    // Only the first card's node is made, which gives render_access=yes for card0 and no for
    // card1.
    put("dev/dri/renderD128", "");

    // The same driver in two directories is to be listed once, and radeonsi_dri.so, which lacks
    // the _drv_video ending, not at all.
    put("usr/lib/dri/iHD_drv_video.so", "");
    put("usr/lib/x86_64-linux-gnu/dri/iHD_drv_video.so", "");
    put("usr/lib/x86_64-linux-gnu/dri/radeonsi_drv_video.so", "");
    put("usr/lib/x86_64-linux-gnu/dri/radeonsi_dri.so", "");

    // Needs no answer: the section names the path where the program was found.
    box_.fake("nvidia-smi");
    // The heading and the blank line must not become entries of the joined list.
    box_.fake("ffmpeg").answer({.out = "Hardware acceleration methods:\nvdpau\ncuda\nvaapi\n\n"});
    // Two render nodes count as 2 descriptors. Clip.MP4 shows that a media extension matches in
    // either case and that repeats are counted; the .part file and the socket must drop out. An
    // open libva file is not a loaded one, as that is judged from the maps.
    fds_ = fd({"/dev/dri/renderD128", "/dev/dri/renderD128", "/home/u/Videos/Clip.MP4", "/home/u/Videos/Clip.MP4",
               "/home/u/loop.webm", "/usr/lib/libva.so.2", "/home/u/archive.mp4.part", "socket:[1234]"});
  }

  // The driver's name comes from where a link leads and the render node's from a directory's name,
  // so the helper makes both besides the plain attribute files.
  void card(const std::string& name, const std::string& vendor, const std::string& device, const std::string& bootVGA,
            const std::string& driver, const std::string& node) {
    const std::string d = "sys/class/drm/" + name + "/device/";
    put(d + "vendor", vendor + "\n");
    put(d + "device", device + "\n");
    put(d + "boot_vga", bootVGA + "\n");
    // Counted from the device directory that holds the link: four steps up lead through the card,
    // drm and class to sys, and from there down to the driver.
    link(d + "driver", "../../../../bus/pci/drivers/" + driver);
    fs::create_directories(sys_ / (d + "drm/" + node));
  }

  // Descriptor links of a process, in the order given.
  V fd(const V& targets) {
    V paths;
    for (size_t i = 0; i < targets.size(); ++i) {
      // Numbered from 3, after the three standard streams. The pid 42 is the one run passes on.
      const std::string rel = "proc/42/fd/" + std::to_string(i + 3);
      link(rel, targets[i]);
      paths.push_back((sys_ / rel).string());
    }
    return paths;
  }

  // Passes the descriptors made by SetUp and hides the system root in the result. The fakes'
  // directory lies outside that root, so the nvidia-smi path stays whole.
  std::string run(const session::Env& shell, std::string_view maps, bool monitoring, Recommendations* recs = nullptr) {
    std::string out;
    Recommendations r = perfGraphics("42", shell, maps, fds_, monitoring, out);
    if (recs) *recs = std::move(r);
    return unrooted(out, sys_);
  }

  V fds_;
};

// Everything present at once, so that the order of the lines and their alignment are checked along
// with the values.
TEST_F(PerfGraphics, TheWholeSection) {
  // Thread names as Linux gives them, cut to 15 bytes, hence Demuxe and VideoR. The two
  // QSGRenderThread lines become the render thread count, the two av: names the codec workers.
  box_.fake("ps").answer({.out = "qs\nqs:gl\nQSGRenderThread\nQSGRenderThread\nQFFmpeg::Demuxe\nQFFmpeg::VideoR\n"
                                 "QFFmpeg::AudioR\nav:h264:df0\nav:h264:df1\n"});
  // The decoding variable is set but empty, which reads as disabled; left unset it reads as auto,
  // as the bare system below shows. No desktop is named, so no compositor is asked for its layers.
  const session::Env shell = session::NewEnv({"QT_FFMPEG_DECODING_HW_DEVICE_TYPES=", "QSG_RENDER_LOOP=threaded",
                                              "WAYLAND_DISPLAY=wayland-1", "QT_QPA_PLATFORM=wayland"});
  Recommendations recs;
  // The maps name libvulkan, yet the observed renderer is opengl: the qs:gl thread outweighs a
  // loaded library.
  EXPECT_EQ(run(shell, "7f00 r-xp /usr/lib/libvulkan.so.1\n", true, &recs),
            "\n=== Sensor selection ===\n"
            "  CPU temp:       <root>/sys/class/hwmon/hwmon1/temp2_input = 55°C (coretemp/Package id 0)\n"
            "  GPU usage:      nvidia-smi " + (box_.bin / "nvidia-smi").string() + "\n"
            "  Hybrid dGPU:    <root>/sys/class/drm/card1/device/power/runtime_status = active\n"
            "  GPU monitoring: true\n"
            "\n=== Graphics and media ===\n"
            "  RHI requested:        auto\n"
            "  RHI observed:         opengl (renderer thread)\n"
            "  Render loop:          threaded (2 QSG render threads)\n"
            "  Qt platform:          wayland | Wayland display: wayland-1\n"
            "  Qt FFmpeg policy:     disabled\n"
            "  FFmpeg hwaccels:      vdpau, cuda, vaapi\n"
            "  VA-API drivers:       iHD_drv_video.so, radeonsi_drv_video.so\n"
            "  VA-API runtime:       libva loaded=no, render-node FDs=2\n"
            "  Qt Multimedia:        1 demuxer, 1 video, 1 audio, 2 codec workers\n"
            "  DRM devices:\n"
            "    card0 -> renderD128, driver=i915, vendor=0x8086, device=0x9a49, boot_vga=1, render_access=yes\n"
            "    card1 -> renderD129, driver=nvidia, vendor=0x10de, device=0x2520, boot_vga=0, render_access=no\n"
            "  Open media files:\n"
            "    2× /home/u/Videos/Clip.MP4\n"
            "    1× /home/u/loop.webm\n"
            "  Mapped layer surfaces:\n"
            "    unavailable (compositor query failed or no mapped surfaces)\n");
  // Recommendations are compared in order: the awake dGPU under monitoring, the empty decoding
  // variable, then the file open twice.
  EXPECT_EQ(recs, (V{"GPU monitoring is enabled while the dGPU is active. Try disabling Resource Monitor GPU polling "
                     "to test idle temperature.",
                     "Qt FFmpeg hardware decoding is disabled by an empty QT_FFMPEG_DECODING_HW_DEVICE_TYPES value.",
                     "The same media file is open more than once inside Quickshell. Check for duplicate video "
                     "surfaces or retained decoders."}));
  // Only the monitoring setting turns the GPU finding off.
  run(shell, "", false, &recs);
  EXPECT_EQ(recs.size(), 2u);
}

// A renderer thread decides whatever the maps say, and a list with both kinds gives vulkan.
// Without one the libraries decide, and both kinds together are ambiguous. The last row holds near
// misses: libGL.so.1 and a driver name with a letter before it leave the result unknown.
TEST_F(PerfGraphics, TheRendererFromThreadsElseLibraries) {
  const struct {
    std::string threads, maps, observed;
  } cases[] = {
      {"qs\nqs:vk\nqs:gl\n", "", "vulkan (renderer thread)"},
      {"qs:gl\n", "/usr/lib/libvulkan.so.1", "opengl (renderer thread)"},
      {"qs\n", "7f /usr/lib/libvulkan.so.1\n7f /usr/lib/libEGL_mesa.so.0\n", "ambiguous (OpenGL and Vulkan libraries loaded)"},
      {"qs\n", "7f /usr/lib/libvulkan.so.1\n", "vulkan (renderer library)"},
      {"qs\n", "7f /usr/lib/libGLX.so.0\n", "opengl (renderer library)"},
      {"qs\n", "7f /usr/lib/dri/radeonsi_dri.so\n", "opengl (renderer library)"},
      {"qs\n", "7f /usr/lib/libGL.so.1\n7f /usr/lib/xradeonsi_dri.so\n", "unknown"},
  };
  for (const auto& c : cases) {
    box_.fake("ps").answer({.out = c.threads});
    const std::string out = run(session::NewEnv({"QSG_RHI_BACKEND=vulkan"}), c.maps, true);
    EXPECT_NE(out.find("  RHI observed:         " + c.observed + "\n"), std::string::npos) << c.threads << c.maps << out;
    // The requested backend is reported from the shell's environment, even where the observed one
    // differs.
    EXPECT_NE(out.find("  RHI requested:        vulkan\n"), std::string::npos);
  }
}

// A bare system: each missing source must show its own fallback text and leave the lines after it
// intact.
TEST_F(Perf, NoSensorsNoCardsNoTools) {
  put("sys/class/hwmon/hwmon0/name", "acpitz\n");
  // A reading of 0 from this sensor selects nothing, so the temperature line reports that none was
  // chosen.
  put("sys/class/hwmon/hwmon0/temp1_input", "0\n");
  std::string out;
  // Monitoring is on, but without a discrete card there is nothing to keep awake and so no advice.
  Recommendations recs = perfGraphics("42", session::NewEnv({}), "", {}, true, out);
  EXPECT_TRUE(recs.empty());
  EXPECT_EQ(out,
            "\n=== Sensor selection ===\n"
            "  CPU/GPU temp:   no hwmon or thermal_zone sensor selected\n"
            "  GPU usage:      none\n"
            "  Hybrid dGPU:    none detected\n"
            "  GPU monitoring: true\n"
            "\n=== Graphics and media ===\n"
            "  RHI requested:        auto\n"
            "  RHI observed:         unknown\n"
            "  Render loop:          auto (0 QSG render threads)\n"
            "  Qt platform:          auto | Wayland display: unset\n"
            "  Qt FFmpeg policy:     auto\n"
            "  FFmpeg hwaccels:      ffmpeg unavailable\n"
            "  VA-API drivers:       none\n"
            "  VA-API runtime:       libva loaded=no, render-node FDs=0\n"
            "  Qt Multimedia:        0 demuxer, 0 video, 0 audio, 0 codec workers\n"
            "  DRM devices:\n"
            "    none\n"
            "  Open media files:\n"
            "    none\n"
            "  Mapped layer surfaces:\n"
            "    unavailable (compositor query failed or no mapped surfaces)\n");
}

// The card is awake and not the boot device, as card1 is in the fixture above, but with no second
// card it must not be called hybrid.
TEST_F(Perf, ASingleCardIsNeverTheHybridOneAndSysfsCountsBusyness) {
  put("sys/class/drm/card0/device/vendor", "0x1002\n");
  put("sys/class/drm/card0/device/boot_vga", "0\n");
  put("sys/class/drm/card0/device/power/runtime_status", "active\n");
  // No nvidia-smi is faked here, so the usage line falls back to this file. It shows the path, not
  // the 12.
  put("sys/class/drm/card0/device/gpu_busy_percent", "12\n");
  // A sensor whose label file is missing is shown by its family alone.
  put("sys/class/thermal/thermal_zone3/type", "gpu-thermal\n");
  // 48500 shows as 48°C, cut like the hwmon readings.
  put("sys/class/thermal/thermal_zone3/temp", "48500\n");
  std::string out;
  EXPECT_TRUE(perfGraphics("42", session::NewEnv({}), "", {}, true, out).empty());
  out = unrooted(out, sys_);
  EXPECT_NE(out.find("  GPU temp:       <root>/sys/class/thermal/thermal_zone3/temp = 48°C (gpu-thermal)\n"),
            std::string::npos) << out;
  EXPECT_NE(out.find("  GPU usage:      sysfs <root>/sys/class/drm/card0/device/gpu_busy_percent\n"), std::string::npos);
  EXPECT_NE(out.find("  Hybrid dGPU:    none detected\n"), std::string::npos);
}

// The layers of each compositor's answer: namespaces, and the shell's own
// surfaces by their sizes as %v prints them.
TEST_F(Perf, LayersOfEachCompositor) {
  // The empty namespace is to be skipped, while "deep" is found although it sits under an
  // unrelated key, as the whole document is walked. The result is sorted, so "deep" comes first.
  const std::string niriLayers = R"([
    {"namespace": "quickshell:bar", "output": "DP-1", "layer": "Top"},
    {"namespace": "", "layer": "Background"},
    {"namespace": "swaync", "layer": "Overlay", "nested": [{"namespace": "deep"}]}
  ])";
  // The first surface gives two entries, its namespace and its size. 42.0 equals the pid as a
  // number, and 1e6 prints as 1e+06. Another pid, a window and a pid given as text yield nothing.
  // The last surface is the shell's but has no position, so its size prints as <nil>x<nil>.
  const std::string hyprLayers = R"({"DP-1": {"levels": {"2": [
    {"type": "layer-surface", "client": {"pid": 42}, "position": {"width": 1920, "height": 36}, "namespace": "bar"},
    {"type": "layer-surface", "client": {"pid": 42.0}, "position": {"width": 2560.5, "height": 1e6}},
    {"type": "layer-surface", "client": {"pid": 43}, "position": {"width": 10, "height": 10}},
    {"type": "window", "client": {"pid": 42}, "position": {"width": 1, "height": 1}},
    {"type": "layer-surface", "client": {"pid": "42"}, "position": {"width": 3, "height": 3}},
    {"type": "layer-surface", "client": {"pid": 42}}
  ]}}})";
  box_.fake("niri").answer({.out = niriLayers});
  box_.fake("hyprctl").answer({.out = hyprLayers});
  // Two ways to fail: umbriel exits with 0 but its text does not parse; jay prints usable JSON,
  // which is dropped because of its exit code.
  box_.fake("umbriel").answer({.out = "not json"});
  box_.fake("jay").answer({.exit_code = 1, .out = niriLayers});
  const struct {
    std::string desktop;
    V layers;
  } cases[] = {
      {"niri", {"deep", "quickshell:bar", "swaync"}},
      {"Hyprland", {"bar", "layer-surface (1920x36)", "layer-surface (2560.5x1e+06)", "layer-surface (<nil>x<nil>)"}},
      {"umbriel", {}},
      {"jay", {}},
      {"kelbo", {}},
      {"", {}},
  };
  // The desktop name picks the query, and "Hyprland" must match despite its capital. An unknown or
  // empty name has no query, so the list is empty.
  for (const auto& c : cases) {
    EXPECT_EQ(perfLayers("42", session::NewEnv({"XDG_CURRENT_DESKTOP=" + c.desktop})), c.layers) << c.desktop;
  }
  EXPECT_EQ(box_.fake("kelbo").calls().size(), 0u);
  const auto umbriel = box_.fake("umbriel").calls();
  // The exact arguments are checked as well, since the empty result alone would look the same if
  // the program had not been run.
  ASSERT_EQ(umbriel.size(), 1u);
  EXPECT_EQ(umbriel[0].argv, (V{"umbriel", "layers", "--json"}));
  const auto jay = box_.fake("jay").calls();
  ASSERT_EQ(jay.size(), 1u);
  EXPECT_EQ(jay[0].argv, (V{"jay", "--json", "tree", "query", "-r", "--all-clients", "root"}));
}

// The test's own environment stands for a doctor started elsewhere than the shell, with a
// different socket and display.
TEST_F(Perf, TheLayerQueryReachesTheShellsCompositor) {
  scoped_.set("NIRI_SOCKET", "/run/doctor/niri.sock");
  scoped_.set("WAYLAND_DISPLAY", "wayland-9");
  // Not one of the session variables, so it has to pass through to the query unchanged.
  scoped_.set("DOCTOR_OWN", "kept");
  box_.fake("niri").answer({.out = R"([{"type": "layer-surface", "client": {"pid": 1234567},
                                       "position": {"width": 800, "height": 600}}])"});
  // A seven-digit process id is the shell's all the same.
  EXPECT_EQ(perfLayers("1234567", session::NewEnv({"XDG_CURRENT_DESKTOP=niri", "NIRI_SOCKET=/run/shell/niri.sock",
                                                   "XDG_RUNTIME_DIR=/run/shell"})),
            V{"layer-surface (800x600)"});
  const auto calls = box_.fake("niri").calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].argv, (V{"niri", "msg", "-j", "layers"}));
  // The shell's values replace the doctor's. A session variable the shell lacks is handed on
  // empty, so wayland-9 cannot leak through and lead the query to another compositor.
  const auto& env = calls[0].env;
  EXPECT_EQ(env.at("NIRI_SOCKET"), "/run/shell/niri.sock");
  EXPECT_EQ(env.at("XDG_RUNTIME_DIR"), "/run/shell");
  EXPECT_EQ(env.at("XDG_CURRENT_DESKTOP"), "niri");
  EXPECT_EQ(env.at("WAYLAND_DISPLAY"), "");
  EXPECT_EQ(env.at("HYPRLAND_INSTANCE_SIGNATURE"), "");
  EXPECT_EQ(env.at("DOCTOR_OWN"), "kept");
}

// The shell's service with every kind of process a note names.
TEST_F(Perf, ProcessSections) {
  // The cgroup files below are built from this path, as is the systemctl answer, so membership
  // depends on the two agreeing.
  const std::string group = "/user.slice/user-1000.slice/user@1000.service/app.slice/nexil.service";
  // Answers go by call: the first ps lists the children, the second the whole system, so swapping
  // the two calls in perfProcesses breaks this test. Child 503 has no command and is skipped, and
  // the spaces around 504's command are trimmed.
  box_.fake("ps")
      .answer_call(1, {.out = "  501 cava -p /tmp/cava.conf\n  502 cava\n  503\n  504   /usr/bin/nmcli monitor  \n"})
      .answer_call(2, {.out = "  42     1 614400 /usr/bin/qs -p /home/u/.config/quickshell/nexil\n"
                              "  501    42   2048 cava -p /tmp/cava.conf\n"
                              "  600    1  10240 awww-daemon\n"
                              "  601    1   1000 wl-copy --type text/plain\n"
                              "  602    1   4000 /usr/bin/nmcli monitor\n"
                              "  603    1   3000 /usr/libexec/nexil/keyboard-lock-daemon\n"
                              "  604    1   3000 udevadm monitor\n"
                              "  605    1   3000 /home/u/.local/bin/nexil __helper\n"
                              "  606    1  52000 " + std::string(120, 'x') + "\n"
                              "  607    1  52000 /usr/bin/firefox " + std::string(120, 'y') + "\n"
                              "  608    1  1 ändern\n"
                              "  700    1    100 /usr/bin/elsewhere\n"
                              "  701    1    100 /usr/bin/prefix-only\n"
                              "  broken line\n"});
  // 734003200 bytes are exactly 700 MB.
  box_.fake("systemctl").answer({.out = "MemoryCurrent=734003200\nControlGroup=" + group + "\nMainPID=42\n"});
  // The comm files, not the ps text, fill the COMM column and decide most notes. The name of 608
  // has letters of two bytes, which checks that columns are padded by character.
  const std::vector<std::pair<std::string, std::string>> procs = {
      {"42", "qs"},     {"501", "cava"},    {"502", "cava"},         {"504", "nmcli"},     {"600", "awww-daemon"},
      {"601", "wl-copy"}, {"602", "nmcli"}, {"603", "keyboard-lock"}, {"604", "udevadm"},  {"605", "nexil"},
      {"606", "xxxxxxxxxxxxxxx"}, {"607", "firefox"}, {"608", "ändern-äöü"}, {"700", "elsewhere"},
      {"701", "prefix-only"}};
  for (const auto& [pid, comm] : procs) {
    put("proc/" + pid + "/comm", comm + "\n");
    // 700 runs in another service, and 701 in a group that merely begins with the same text; both
    // must stay out. 603 sits in a group below the service and must be listed.
    const std::string where = pid == "700" ? "/user.slice/other.service" : pid == "701" ? group + "-old" : group;
    put("proc/" + pid + "/cgroup", "0::" + where + (pid == "603" ? "/sub" : "") + "\n");
  }
  std::string out;
  const Recommendations recs = perfProcesses("42", out);
  // RSS is cut to whole megabytes, so 1000 kB shows as 0 and 4000 as 3. The command of 606 has
  // exactly 120 characters and stays whole. That of 607 has 137 and keeps 117, the 17 up to the
  // space and 100 of the y's, followed by three dots.
  EXPECT_EQ(out,
            "\n=== Child processes ===\n"
            "  PID 501  cava -p /tmp/cava.conf\n"
            "  PID 502  cava\n"
            "  PID 504  /usr/bin/nmcli monitor\n"
            "\n=== nexil.service cgroup ===\n"
            "  MemoryCurrent: 700 MB\n"
            "  ControlGroup:  " + group + "\n"
            "  MainPID:       42\n"
            "  PID     PPID    RSS_MB  COMM               NOTE                                       COMMAND\n"
            "  42      1       600     qs                 shell                                      /usr/bin/qs -p /home/u/.config/quickshell/nexil\n"
            "  501     42      2       cava               audio visualizer helper                    cava -p /tmp/cava.conf\n"
            "  600     1       10      awww-daemon        wallpaper daemon counted under nexil       awww-daemon\n"
            "  601     1       0       wl-copy            clipboard helper counted under nexil       wl-copy --type text/plain\n"
            "  602     1       3       nmcli              NetworkManager monitor                     /usr/bin/nmcli monitor\n"
            "  603     1       2       keyboard-lock      keyboard lock daemon                       /usr/libexec/nexil/keyboard-lock-daemon\n"
            "  604     1       2       udevadm            shell helper                               udevadm monitor\n"
            "  605     1       2       nexil              shell helper                               /home/u/.local/bin/nexil __helper\n"
            "  606     1       50      xxxxxxxxxxxxxxx    possible launched app/helper inside nexil cgroup " + std::string(120, 'x') + "\n"
            "  607     1       50      firefox            possible launched app/helper inside nexil cgroup " +
                ("/usr/bin/firefox " + std::string(100, 'y')) + "...\n"
            "  608     1       0       ändern-äöü         possible launched app/helper inside nexil cgroup ändern\n");
  // The cava advice counts the two children and comes first, then the rows' own in listing order.
  // Three outsiders, 606 to 608, give a single closing line.
  EXPECT_EQ(recs, (V{"Cava duplication (2 processes for one audio stream). See #160.",
                     "awww-daemon is inside nexil.service, so cgroup totals include wallpaper memory and CPU.",
                     "wl-copy is inside nexil.service. Clipboard helpers may appear as nexil resource usage.",
                     "Non-shell processes are inside nexil.service. Check #167 before trusting cgroup-level app "
                     "totals."}));
}

// Three ways to have no group: no properties, the root group and an empty value. The memory values
// are no signed 64-bit numbers, so no MemoryCurrent line may appear.
TEST_F(Perf, NoServiceGroup) {
  for (const std::string& show : {std::string(), std::string("MemoryCurrent=[not set]\nControlGroup=/\nMainPID=0\n"),
                                  std::string("MemoryCurrent=18446744073709551615\nControlGroup=\n")}) {
    box_.fake("systemctl").answer({.out = show});
    // One cava is no duplicate, so the recommendations stay empty while the child is still listed.
    box_.fake("ps").answer({.out = "  77 cava\n"});
    put("proc/77/comm", "cava\n");
    std::string out;
    EXPECT_TRUE(perfProcesses("42", out).empty()) << show;
    EXPECT_EQ(out, "\n=== Child processes ===\n  PID 77  cava\n\n=== nexil.service cgroup ===\n"
                   "  (no processes found under nexil.service)\n");
  }
}

TEST_F(Perf, FilesByGlobAndReads) {
  put("a/hwmon10/temp1_input", "1");
  put("a/hwmon2/temp1_input", "1");
  put("a/hwmon2/temp10_input", "1");
  put("a/hwmon2/.hidden_label", "1");
  put("a/hwmon2/temp2_label", "1");
  put("a/hwmon1-x/temp1_input", "1");
  put("a/hwmon1/temp1_input", "1");
  put("a/other/temp1_input", "1");
  const std::string a = (sys_ / "a").string();
  // Names sort as text within a directory, so hwmon10 comes before hwmon2, and temp10_input before
  // temp1_input, as '0' sorts before '_'. Sorting whole paths would instead put hwmon1-x ahead of
  // hwmon1, because '-' sorts before '/'.
  EXPECT_EQ(perfFiles(a + "/hwmon*/temp*_input"),
            (V{a + "/hwmon1/temp1_input", a + "/hwmon1-x/temp1_input", a + "/hwmon10/temp1_input",
               a + "/hwmon2/temp10_input", a + "/hwmon2/temp1_input"}));
  // Without a wildcard the path is merely checked for existence.
  EXPECT_EQ(perfFiles(a + "/hwmon2/temp2_label"), V{a + "/hwmon2/temp2_label"});
  EXPECT_EQ(perfFiles(a + "/nothing/*"), V{});
  // A star takes a leading dot too.
  EXPECT_EQ(perfFiles(a + "/hwmon[0-9]/*_label"), (V{a + "/hwmon2/.hidden_label", a + "/hwmon2/temp2_label"}));

  // Blank lines and spaces go from both ends, while those inside the text stay.
  put("b/pressure", "\n  some avg10=0.00 avg60=0.00\n\n");
  EXPECT_EQ(perfRead((sys_ / "b/pressure").string()), "some avg10=0.00 avg60=0.00");
  EXPECT_EQ(perfRead((sys_ / "b/missing").string()), "");

  // The output counts even with exit code 3, and the error text is kept out of it. A program that
  // is not found gives an empty string, so callers cannot tell the two kinds of silence apart.
  box_.fake("tool").answer({.exit_code = 3, .out = "  answer \n", .err = "noise"});
  EXPECT_EQ(perfOutput("tool", {"x"}), "answer");
  EXPECT_EQ(perfOutput("absent", {}), "");

  // The whole text must be one number that fits 64 signed bits: the largest such value passes,
  // while the largest unsigned one, a unit after the digits or a second sign gives no value.
  for (const auto& [text, want] : std::vector<std::pair<std::string, std::optional<std::int64_t>>>{
           {"12", 12}, {"+7", 7}, {"-3", -3}, {"", std::nullopt}, {"+-3", std::nullopt}, {"1.5", std::nullopt},
           {"9223372036854775807", INT64_MAX}, {"18446744073709551615", std::nullopt}, {"4 kB", std::nullopt}}) {
    EXPECT_EQ(detail::atoi(text), want) << text;
  }
}

}  // namespace
}  // namespace nexil::doctor
