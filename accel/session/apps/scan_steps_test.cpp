#include "accel/session/apps/scan_steps.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <filesystem>
#include <ranges>
#include <vector>

#include "tests/testkit/testkit.h"

namespace accel::apps {
namespace {

namespace fs = std::filesystem;

static_assert(std::ranges::input_range<Listing>);

template <class Seq>
std::vector<std::string> sorted(Seq&& seq) {
  std::vector<std::string> out;
  for (const std::string& path : seq) out.push_back(path);
  std::sort(out.begin(), out.end());
  return out;
}

enum class Kind { File, Dir, Fifo, LinkToDir, LinkToFile, DanglingLink };

void make(const fs::path& p, Kind kind, const fs::path& elsewhere) {
  switch (kind) {
    case Kind::File: testkit::write_file(p, "x"); break;
    case Kind::Dir: fs::create_directory(p); break;
    case Kind::Fifo: ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); break;
    case Kind::LinkToDir: fs::create_directory_symlink(elsewhere / "a-dir", p); break;
    case Kind::LinkToFile: fs::create_symlink(elsewhere / "a-file", p); break;
    case Kind::DanglingLink: fs::create_symlink(elsewhere / "missing", p); break;
  }
}

struct Entry {
  std::string name;
  Kind kind;
  bool yielded;
};

// Every entry made in one directory; the sequence over it must yield
// exactly the full paths of the marked ones.
void check(const std::vector<Entry>& entries, const std::function<std::vector<std::string>(const std::string&)>& scan) {
  testkit::Sandbox box;
  const fs::path dir = box.root / "listing";
  const fs::path elsewhere = box.root / "elsewhere";
  fs::create_directories(dir);
  fs::create_directories(elsewhere / "a-dir");
  testkit::write_file(elsewhere / "a-file", "x");
  std::vector<std::string> want;
  for (const auto& e : entries) {
    make(dir / e.name, e.kind, elsewhere);
    if (e.yielded) want.push_back((dir / e.name).string());
  }
  std::sort(want.begin(), want.end());
  EXPECT_EQ(scan(dir.string()), want);
  // A trailing slash on the directory gives the same paths.
  EXPECT_EQ(scan(dir.string() + "/"), want);
}

TEST(FolderEntries, DirectoriesAndLinksToThem) {
  check(
      {
          {"plain", Kind::Dir, true},
          {".hidden", Kind::Dir, true},
          {"link", Kind::LinkToDir, true},
          {"\xff\xfe", Kind::Dir, true},
          {"x.desktop", Kind::Dir, true},
          {"file", Kind::File, false},
          {"link-to-file", Kind::LinkToFile, false},
          {"dangling", Kind::DanglingLink, false},
          {"fifo", Kind::Fifo, false},
      },
      [](const std::string& d) { return sorted(folder_entries(d)); });
}

TEST(DesktopEntryFiles, NamesWithTheDesktopExtension) {
  check(
      {
          {"a.desktop", Kind::File, true},
          {"a.b.desktop", Kind::File, true},
          {".hidden.desktop", Kind::File, true},
          {"..desktop", Kind::File, true},
          // The entry's kind is left to the reader.
          {"x.desktop", Kind::Dir, true},
          {"fifo.desktop", Kind::Fifo, true},
          {"gone.desktop", Kind::DanglingLink, true},
          {"\xff.desktop", Kind::File, true},
          {".desktop", Kind::File, false},
          {"x.Desktop", Kind::File, false},
          {"x.DESKTOP", Kind::File, false},
          {"x.desktop.bak", Kind::File, false},
          {"x.desktop~", Kind::File, false},
          {"desktop", Kind::File, false},
          {"xdesktop", Kind::File, false},
          {"x.", Kind::File, false},
          {"x.desktop ", Kind::File, false},
      },
      [](const std::string& d) { return sorted(desktop_entry_files(d)); });
}

TEST(ScanSteps, WhatCannotBeListedYieldsNothing) {
  testkit::Sandbox box;
  fs::create_directories(box.root / "empty");
  testkit::write_file(box.root / "file.desktop", "x");
  // "." and ".." are in every listing and never entries.
  for (const fs::path& p : {box.root / "empty", box.root / "missing", box.root / "file.desktop"}) {
    EXPECT_TRUE(sorted(folder_entries(p.string())).empty()) << p;
    EXPECT_TRUE(sorted(desktop_entry_files(p.string())).empty()) << p;
  }
}

}  // namespace
}  // namespace accel::apps
