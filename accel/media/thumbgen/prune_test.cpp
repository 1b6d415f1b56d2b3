/*
 * Builds throwaway preview directories, runs playback_prune on them and looks at which previews
 * are gone. Most cases make thirteen pairs named p00 to p12 with rising stamp times, so p00 is the
 * one beyond the limit of twelve, and then vary one circumstance that should decide whether it
 * goes. The last test covers output_identity alone.
 */
#include "accel/media/thumbgen/prune.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <set>
#include <string>

#include <fmt/format.h>

#include "tests/testkit/testkit.h"

namespace accel::thumbgen {
namespace {

namespace fs = std::filesystem;

// One sandbox with a previews directory. The member box stands before dir because dir is
// initialised from box.root.
struct Previews {
  testkit::Sandbox box;
  fs::path dir = box.root / "previews";
  Previews() { fs::create_directories(dir); }
  std::string preview(const std::string& name) const { return (dir / (name + ".mp4")).string(); }
  std::string stamp(const std::string& name) const { return preview(name) + ".nexil-cache"; }
  // A built preview and its stamp, the stamp's time `t` seconds.
  void add(const std::string& name, std::int64_t t, const std::string& profile = "playback-v1:1080:30") {
    // The preview is written first because the stamp's third line records the identity the file
    // has on disk at that moment.
    testkit::write_file(preview(name), "video " + name);
    write_stamp(name, profile + "\nsource-identity\n" + *output_identity(preview(name)) + "\n", t);
  }
  void write_stamp(const std::string& name, const std::string& text, std::int64_t t) const {
    testkit::write_file(stamp(name), text);
    // Writing the stamp sets its time to now, so the wanted time is applied afterwards.
    touch(stamp(name), t);
  }
  static void touch(const std::string& path, std::int64_t t) {
    // Both access and modification time are set, with zero nanoseconds, so stamps given the same t
    // tie exactly. The flag makes a link's own time change, not its target's.
    struct timespec times[2] = {{t, 0}, {t, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
  }
  std::set<std::string> gone(int count) const {
    std::set<std::string> out;
    for (int i = 0; i < count; ++i) {
      // Two digits make the order of the names match the order of the numbers, which the
      // equal-times case relies on.
      const std::string n = fmt::format("p{:02}", i);
      // symlink_status looks at the link itself, so a preview that is a link counts as present
      // whatever its target is.
      if (!fs::exists(fs::symlink_status(preview(n)))) out.insert(n);
    }
    return out;
  }
};

TEST(PlaybackPrune, KeepsTheTwelveUsedLast) {
  {
    Previews p;
    // Twelve candidates are exactly the limit, so playback_prune returns before it sorts or
    // deletes anything.
    for (int i = 0; i < 12; ++i) p.add(fmt::format("p{:02}", i), 1'700'000'000 + i);
    playback_prune(p.dir.string(), p.preview("p11"));
    EXPECT_TRUE(p.gone(12).empty());
  }
  {
    Previews p;
    // Sorted newest first, p12 is at index 0 and p00 at index 12, the first index the deletion
    // loop visits.
    for (int i = 0; i < 13; ++i) p.add(fmt::format("p{:02}", i), 1'700'000'000 + i);
    ::close(::open((p.preview("p00") + ".lock").c_str(), O_CREAT | O_WRONLY, 0644));
    playback_prune(p.dir.string(), p.preview("p12"));
    EXPECT_EQ(p.gone(13), std::set<std::string>{"p00"});
    EXPECT_FALSE(fs::exists(p.stamp("p00")));
    EXPECT_TRUE(fs::exists(p.preview("p00") + ".lock")) << "the lock file stays";
  }
  {
    Previews p;
    for (int i = 0; i < 13; ++i) p.add(fmt::format("p{:02}", i), 1'700'000'000 + i);
    // Here the oldest preview is also the built one. It is skipped and no newer one goes in its
    // place, so thirteen remain.
    playback_prune(p.dir.string(), p.preview("p00"));
    EXPECT_TRUE(p.gone(13).empty()) << "the preview just built stays";
  }
  {
    // Equal times: the stamp paths decide, descending, so the first name goes.
    Previews p;
    for (int i = 0; i < 13; ++i) p.add(fmt::format("p{:02}", i), 1'700'000'000);
    playback_prune(p.dir.string(), p.preview("p12"));
    EXPECT_EQ(p.gone(13), std::set<std::string>{"p00"});
  }
}

// The hook is a plain function pointer, so its lambda can capture nothing and reaches the current
// directory through this global.
Previews* hooked = nullptr;

TEST(PlaybackPrune, WhatIsNeverDeleted) {
  {
    Previews p;
    for (int i = 0; i < 13; ++i) p.add(fmt::format("p{:02}", i), 1'700'000'000 + i);
    hooked = &p;
    // The refresh happens after p00 was listed with time 1'700'000'000; the new time no longer
    // matches the listed one, so p00 is passed over.
    detail::set_prune_hook([] { Previews::touch(hooked->stamp("p00"), 1'800'000'000); });
    playback_prune(p.dir.string(), p.preview("p12"));
    // Cleared before p leaves scope, as a later prune would otherwise call the hook with a
    // dangling pointer.
    detail::set_prune_hook(nullptr);
    EXPECT_TRUE(p.gone(13).empty()) << "a stamp refreshed after the listing";
  }
  {
    Previews p;
    for (int i = 0; i < 13; ++i) p.add(fmt::format("p{:02}", i), 1'700'000'000 + i);
    int fd = ::open((p.preview("p00") + ".lock").c_str(), O_CREAT | O_WRONLY, 0644);
    // The exclusive lock stays held through this descriptor until it is closed, which happens
    // after the prune.
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    playback_prune(p.dir.string(), p.preview("p12"));
    ::close(fd);
    EXPECT_TRUE(p.gone(13).empty()) << "a held lock";
  }
  {
    // A preview that links to its source: the link goes, the source stays.
    Previews p;
    testkit::write_file(p.box.root / "source.mp4", "the user's video");
    fs::create_symlink(p.box.root / "source.mp4", p.preview("p00"));
    // The identity comes from the link's own metadata, so the stamp matches without the source
    // being examined, and unlink then removes only the link.
    p.write_stamp("p00", "playback-v1:1080:30\nsource-identity\n" + *output_identity(p.preview("p00")) + "\n",
                  1'600'000'000);
    for (int i = 1; i < 13; ++i) p.add(fmt::format("p{:02}", i), 1'700'000'000 + i);
    playback_prune(p.dir.string(), p.preview("p12"));
    EXPECT_EQ(p.gone(13), std::set<std::string>{"p00"});
    EXPECT_EQ(testkit::read_file(p.box.root / "source.mp4"), "the user's video");
  }
  // Stamps that are no candidates: each is the oldest of 13, so with it
  // not counted only twelve remain and nothing goes.
  struct Odd {
    const char* what;
    void (*make)(Previews&);
  };
  const Odd odd[] = {
      {"third line does not match",
       [](Previews& p) {
         p.add("p00", 1'600'000'000);
         // The new text has 16 bytes where "video p00" had 9, so the size in the stamp's third
         // line no longer fits.
         testkit::write_file(p.preview("p00"), "replaced by hand");
         Previews::touch(p.stamp("p00"), 1'600'000'000);
       }},
      {"still stamp",
       [](Previews& p) {
         testkit::write_file(p.preview("p00"), "v");
         // The identity line is right; only the first line fails, as it starts with neither
         // playback prefix.
         p.write_stamp("p00", "still-v1\nsource\n" + *output_identity(p.preview("p00")) + "\n", 1'600'000'000);
       }},
      {"1025 bytes",
       [](Previews& p) {
         testkit::write_file(p.preview("p00"), "v");
         std::string text = "playback-v1:x\nsource\n" + *output_identity(p.preview("p00"));
         // The padding takes what is left after the text and the final newline, which gives
         // exactly 1025 bytes, one above kMaxStamp.
         text += std::string(1025 - text.size() - 1, ' ') + "\n";
         p.write_stamp("p00", text, 1'600'000'000);
       }},
      {"a link as stamp",
       [](Previews& p) {
         testkit::write_file(p.preview("p00"), "v");
         const std::string real = (p.box.root / "elsewhere").string();
         testkit::write_file(real, "playback-v1:x\nsource\n" + *output_identity(p.preview("p00")) + "\n");
         // The link carries its creation time, not an old one. Were it counted, p01 would be
         // pushed out instead, and the empty set below would still catch that.
         fs::create_symlink(real, p.stamp("p00"));
       }},
  };
  for (const auto& o : odd) {
    Previews p;
    o.make(p);
    for (int i = 1; i < 13; ++i) p.add(fmt::format("p{:02}", i), 1'700'000'000 + i);
    playback_prune(p.dir.string(), p.preview("p12"));
    EXPECT_TRUE(p.gone(13).empty()) << o.what;
  }
  {
    Previews p;
    testkit::write_file(p.dir / "old.tmp.mp4", "v");
    testkit::write_file(p.dir / "old.tmp.mp4.nexil-cache",
                        "playback-v1:x\nsource\n" + *output_identity((p.dir / "old.tmp.mp4").string()) + "\n");
    // Oldest of thirteen again, so this pair would be the one to go if its name were accepted.
    Previews::touch((p.dir / "old.tmp.mp4.nexil-cache").string(), 1'600'000'000);
    for (int i = 1; i < 13; ++i) p.add(fmt::format("p{:02}", i), 1'700'000'000 + i);
    playback_prune(p.dir.string(), p.preview("p12"));
    EXPECT_TRUE(fs::exists(p.dir / "old.tmp.mp4")) << "a name with .tmp.";
  }
}

TEST(OutputIdentity, KindsOfPath) {
  testkit::Sandbox box;
  EXPECT_EQ(output_identity(box.root.string()).error().text, "nonregular media output");
  EXPECT_EQ(output_identity((box.root / "missing").string()).error().code, ENOENT);
  testkit::write_file(box.root / "target", "0123456789");
  fs::create_symlink(box.root / "target", box.root / "link");
  struct stat st = testkit::lstat_of(box.root / "link");
  EXPECT_EQ(*output_identity((box.root / "link").string()),
            fmt::format("{}:{}:{}:{}:{:09}", st.st_dev, st.st_ino, st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec));
  // A link and its target are different inodes, so the texts differ; equal texts would mean the
  // link had been followed.
  EXPECT_NE(*output_identity((box.root / "link").string()), *output_identity((box.root / "target").string()));
}

}  // namespace
}  // namespace accel::thumbgen
