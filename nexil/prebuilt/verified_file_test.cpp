/*
 * Exercises the installers on real files in a sandbox, with a local HTTP server whose list of
 * requests shows how often something was downloaded. The fixture serves bytes and returns a
 * request that matches them, which each test then alters. Table-driven tests delete the target's
 * directory before each case where its content matters, so that cases do not depend on each other.
 * Changes in the middle of an installation are made from the Verify callback, or from a thread
 * that waits for the private directory to appear.
 */
#include "nexil/prebuilt/verified_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>

#include "base/hex.h"
#include "base/sha256.h"
#include "nexil/prebuilt/http.h"
#include "tests/testkit/http_server.h"
#include "tests/testkit/python.h"
#include "tests/testkit/testkit.h"

namespace nexil::prebuilt {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string hexSum(const std::string& bytes) {
  auto d = base::sha256(bytes);
  return base::hex(d.data(), d.size());
}

// A gzip tar at `out` holding the (name, content, mode) members in order.
void tarGz(const fs::path& out, const std::vector<std::tuple<std::string, std::string, int>>& members) {
  // Python gets the list as JSON on standard input and writes the names unaltered. No entries are
  // made for directories, so "bin/tool" arrives without a "bin" before it.
  nlohmann::json spec = {{"out", out.string()}, {"members", nlohmann::json::array()}};
  for (const auto& [name, data, mode] : members) spec["members"].push_back({name, data, mode});
  testkit::python(R"(
import io, json, sys, tarfile
spec = json.load(sys.stdin)
with tarfile.open(spec["out"], "w:gz") as t:
    for name, data, mode in spec["members"]:
        info = tarfile.TarInfo(name)
        info.size, info.mode = len(data.encode()), mode
        t.addfile(info, io.BytesIO(data.encode()))
)",
                  spec.dump());
}

// Lists hidden names too, so a leftover private directory shows up. The iterator's order is
// unspecified, hence the sort.
std::vector<std::string> namesIn(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// Does not follow a final link, and keeps the set-id and sticky bits, so an unexpected one makes a
// comparison fail.
unsigned permOf(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

class VerifiedFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The server member is constructed before SetUp runs; its directory has to exist before the
    // first file is written into it.
    fs::create_directories(www);
    ASSERT_GT(server.port(), 0);
  }

  // `bytes` served as `name`: the request for it.
  VerifiedFile serve(const std::string& name, const std::string& bytes) {
    testkit::write_file(www / name, bytes);
    VerifiedFile f;
    f.URL = server.url("/files/" + name);
    // Computed from the same bytes that are served, so a request is valid until a test changes it.
    // The default mode and the absence of a marker are left as they are.
    f.SHA256 = hexSum(bytes);
    f.Target = target.string();
    return f;
  }
  VerifiedFile serveArchive(const std::string& name,
                            const std::vector<std::tuple<std::string, std::string, int>>& members) {
    tarGz(www / name, members);
    // The digest has to be taken from the finished file: the gzip header carries a time stamp, so
    // equal members can give different bytes on another run.
    return serve(name, testkit::read_file(www / name));
  }
  // Counts all requests since the fixture was made, so tests with several cases compare it with an
  // earlier value.
  std::size_t downloads() const { return server.requests().size(); }
  // The target's directory holds nothing but `names` and the lock.
  void onlyLeft(std::vector<std::string> names) const {
    // The lock file outlasts the installation. The comparison is exact, so a forgotten
    // ".nexil-file-" directory fails the test.
    names.push_back(".tool.nexil.lock");
    std::sort(names.begin(), names.end());
    EXPECT_EQ(namesIn(target.parent_path()), names);
  }

  // Members are initialized in the order of declaration: the paths need `box`, and the server
  // needs `www`, so neither may move above what it uses.
  testkit::Sandbox box;
  fs::path www = box.root / "www";
  fs::path target = box.root / "opt" / "bin" / "tool";
  fs::path marker = box.root / "opt" / "bin" / ".tool-provider";
  testkit::HttpServer server{{.root = www, .log = box.root / "access.log"}};
};

// Each case starts from a request that is valid in form and breaks one rule, so the message shows
// which check of validate refused it.
TEST_F(VerifiedFileTest, RequestsThatBreakTheRules) {
  const std::string sum(64, 'a');
  struct Case {
    const char* why;
    void (*change)(VerifiedFile&);
    const char* message;
  };
  // 01755 is 0755 plus the sticky bit and so exceeds 0777. The bare "@sha256" is exempt from the
  // path rule and fails only at the later check for a content digest.
  const Case cases[] = {
      {"relative target", [](VerifiedFile& f) { f.Target = "bin/tool"; }, "invalid verified file request"},
      {"upper-case digest", [](VerifiedFile& f) { f.SHA256 = std::string(64, 'A'); }, "invalid verified file request"},
      {"short content digest", [](VerifiedFile& f) { f.ContentSHA256 = "abc"; }, "invalid verified file request"},
      {"mode above 0777", [](VerifiedFile& f) { f.Mode = 01755; }, "invalid verified file request"},
      {"absolute member", [](VerifiedFile& f) { f.Member = "/bin/tool"; }, "invalid archive member"},
      {"climbing member", [](VerifiedFile& f) { f.Member = "bin/../../tool"; }, "invalid archive member"},
      {"dot member", [](VerifiedFile& f) { f.Member = "./tool"; }, "invalid archive member"},
      {"doubled slash", [](VerifiedFile& f) { f.Member = "bin//tool"; }, "invalid archive member"},
      {"trailing slash", [](VerifiedFile& f) { f.Member = "bin/"; }, "invalid archive member"},
      {"backslash", [](VerifiedFile& f) { f.Member = "bin\\tool"; }, "invalid archive member"},
      {"line feed", [](VerifiedFile& f) { f.Member = "bin/to\nol"; }, "invalid archive member"},
      {"by hash without one", [](VerifiedFile& f) { f.Member = "@sha256"; },
       "archive content selection requires a checksum"},
      {"relative marker", [](VerifiedFile& f) { f.Marker = "marker"; }, "invalid provider marker"},
      {"no owner", [](VerifiedFile& f) { f.Owner.clear(); }, "invalid provider marker"},
      {"owner with CR", [](VerifiedFile& f) { f.Owner = "1.0\r"; }, "invalid provider marker"},
  };
  for (const Case& c : cases) {
    VerifiedFile f;
    f.URL = server.url("/files/none");
    f.SHA256 = sum;
    f.Target = target.string();
    f.Marker = marker.string();
    f.Owner = "1.0:" + sum;
    c.change(f);
    InstallFileResult r = InstallFile(Context(), f);
    ASSERT_FALSE(r.status) << c.why;
    EXPECT_EQ(r.status.error().text, c.message) << c.why;
    EXPECT_FALSE(r.replaced) << c.why;
  }
  // Holds because validate runs before the parent directories are made, and so long before any
  // request is sent.
  EXPECT_FALSE(fs::exists(target.parent_path())) << "nothing is made for a refused request";
  EXPECT_EQ(downloads(), 0u);
}

TEST_F(VerifiedFileTest, OwnershipDecidesWhatIsReplaced) {
  // A digest in form only, which belongs to no served file: ownership asks whether the marker's
  // line has one, not whether it fits the old or the new content.
  const std::string owned = "1.0:" + std::string(64, 'e') + "\n";
  enum class At { Nothing, File, Link, Directory };
  struct Case {
    const char* why;
    At at;
    std::optional<std::string> markerBefore;  // nothing: absent
    bool withMarker, adopt, replaceLink;
    const char* message;  // null: installed
  };
  // The rows without a message must end in a fresh installation, so none may start with the new
  // content. The directory row sets both permissions to show that neither of them covers a
  // directory.
  const Case cases[] = {
      {"nothing there", At::Nothing, std::nullopt, true, false, false, nullptr},
      {"the marker owns it", At::File, owned, true, false, false, nullptr},
      {"owned, white space around", At::File, "  1.0:" + std::string(64, 'e') + " \n\n", true, false, false, nullptr},
      {"no marker file", At::File, std::nullopt, true, false, false, "preserving unowned provider executable: "},
      {"marker without digest", At::File, "1.0:\n", true, false, false, "preserving unowned provider executable: "},
      {"marker without colon", At::File, std::string(64, 'e') + "\n", true, false, false,
       "preserving unowned provider executable: "},
      {"unowned but adopted", At::File, "junk\n", true, true, false, nullptr},
      {"no marker asked for", At::File, std::nullopt, false, false, false, nullptr},
      {"a link, not to be replaced", At::Link, owned, true, false, false, "preserving nonregular provider target: "},
      {"a link, may be replaced", At::Link, owned, true, false, true, nullptr},
      {"a directory", At::Directory, owned, true, true, true, "preserving nonregular provider target: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // Takes the marker, its record and the lock of the preceding case along with the target.
    fs::remove_all(box.root / "opt");
    fs::create_directories(target.parent_path());
    switch (c.at) {
      case At::Nothing:
        break;
      case At::File:
        testkit::write_file(target, "old tool\n", fs::perms(0755));
        break;
      case At::Link:
        fs::create_symlink("elsewhere", target);
        break;
      case At::Directory:
        fs::create_directories(target / "inside");
        break;
    }
    if (c.markerBefore) testkit::write_file(marker, *c.markerBefore);
    // The content differs from "old tool", so no case can end early as already current; ownership
    // alone decides.
    VerifiedFile f = serve("tool", "new tool\n");
    f.Mode = 0750;
    if (c.withMarker) {
      f.Marker = marker.string();
      f.Owner = "2.0:" + f.SHA256;
    }
    f.AdoptUnowned = c.adopt;
    f.ReplaceLink = c.replaceLink;
    const std::size_t before = downloads();

    InstallFileResult r = InstallFile(Context(), f);
    std::vector<std::string> left = {"tool"};
    if (c.message) {
      ASSERT_FALSE(r.status);
      EXPECT_EQ(r.status.error().text, c.message + target.string());
      EXPECT_FALSE(r.replaced);
      EXPECT_EQ(downloads(), before) << "refused before downloading";
      if (c.at == At::File) {
        EXPECT_EQ(testkit::read_file(target), "old tool\n");
      }
      if (c.at == At::Link) {
        EXPECT_EQ(fs::read_symlink(target), "elsewhere");
      }
      if (c.at == At::Directory) {
        EXPECT_TRUE(fs::is_directory(target / "inside"));
      }
      if (c.markerBefore) {
        EXPECT_EQ(testkit::read_file(marker), *c.markerBefore);
        left.push_back(".tool-provider");
      }
    } else {
      ASSERT_TRUE(r.status) << r.status.error().text;
      EXPECT_TRUE(r.replaced);
      EXPECT_EQ(downloads(), before + 1);
      // The rename replaces the link itself; had it been followed, the new bytes would be in
      // "elsewhere".
      EXPECT_FALSE(fs::is_symlink(target));
      EXPECT_EQ(testkit::read_file(target), "new tool\n");
      EXPECT_EQ(permOf(target), 0750u);
      if (c.withMarker) {
        EXPECT_EQ(testkit::read_file(marker), f.Owner + "\n");
        // The marker's 0644 is subject to the umask, whereas the target's 0750 above must come out
        // exactly, whatever the umask is.
        EXPECT_EQ(permOf(marker), testkit::under_umask(0644));
        // Compared as text to pin the order of the fields and the final line feed. With no member
        // the content digest equals that of the download.
        EXPECT_EQ(testkit::read_file(marker.string() + ".json"), R"({"SHA256":")" + f.SHA256 +
                                                                     R"(","Member":"","ContentSHA256":")" + f.SHA256 +
                                                                     R"(","Target":")" + target.string() + "\"}\n");
        left.insert(left.end(), {".tool-provider", ".tool-provider.json"});
      } else if (c.markerBefore) {
        left.push_back(".tool-provider");
      }
    }
    onlyLeft(left);  // no private directory stays
  }
}

TEST_F(VerifiedFileTest, AlreadyCurrentDownloadsNothingAndRewritesNothing) {
  fs::create_directories(target.parent_path());
  testkit::write_file(target, "same tool\n", fs::perms(0755));
  // The served bytes equal those on disk and the mode below equals the file's, which together make
  // the target current.
  VerifiedFile f = serve("tool", "same tool\n");
  f.Mode = 0755;
  f.Marker = marker.string();
  f.Owner = "1.0:" + f.SHA256;
  std::vector<std::string> verified;
  f.Verify = [&](const std::string& path) -> std::expected<void, Error> {
    verified.push_back(path);
    return {};
  };

  // A file with the right content and mode but no marker is adopted.
  InstallFileResult first = InstallFile(Context(), f);
  ASSERT_TRUE(first.status) << first.status.error().text;
  EXPECT_FALSE(first.replaced);
  EXPECT_EQ(testkit::read_file(marker), f.Owner + "\n");
  struct stat m1 {
  }, r1{};
  ASSERT_EQ(::stat(marker.c_str(), &m1), 0);
  ASSERT_EQ(::stat((marker.string() + ".json").c_str(), &r1), 0);

  InstallFileResult second = InstallFile(Context(), f);
  ASSERT_TRUE(second.status) << second.status.error().text;
  EXPECT_FALSE(second.replaced);
  struct stat m2 {
  }, r2{};
  ASSERT_EQ(::stat(marker.c_str(), &m2), 0);
  ASSERT_EQ(::stat((marker.string() + ".json").c_str(), &r2), 0);
  // Replacing a file by renaming another over it would give a new inode number, so equal numbers
  // show that the second run left both files in place.
  EXPECT_EQ(m1.st_ino, m2.st_ino) << "an equal marker is left untouched";
  EXPECT_EQ(r1.st_ino, r2.st_ino);
  // Each run verified the installed path once. A staged path here would mean that something had
  // been downloaded.
  EXPECT_EQ(verified, (std::vector<std::string>{target.string(), target.string()}));
  EXPECT_EQ(downloads(), 0u);

  // Verify's refusal of the installed file is the result.
  f.Verify = [](const std::string&) -> std::expected<void, Error> { return std::unexpected(Error("no good")); };
  // The file is still current, so Verify is run on it in place, and its error is passed on
  // unchanged.
  InstallFileResult refused = InstallFile(Context(), f);
  ASSERT_FALSE(refused.status);
  EXPECT_EQ(refused.status.error().text, "no good");

  // Other permission bits: not current, so it is downloaded again.
  f.Verify = nullptr;
  // The content still matches, but 0755 is not 0700, so the first request of this test is sent
  // now.
  f.Mode = 0700;
  InstallFileResult again = InstallFile(Context(), f);
  ASSERT_TRUE(again.status) << again.status.error().text;
  EXPECT_TRUE(again.replaced);
  EXPECT_EQ(permOf(target), 0700u);
  EXPECT_EQ(downloads(), 1u);
}

TEST_F(VerifiedFileTest, ArchiveMembersByPathAndByContent) {
  // Three members share this content, so a result cannot show which of them was taken; the staged
  // path given to Verify does.
  const std::string tool = "#!/bin/sh\necho tool\n";
  VerifiedFile f = serveArchive(
      "pack.tar.gz",
      {{"README", "read me\n", 0644}, {"b/tool", tool, 0644}, {"a/copy", tool, 0644}, {"bin/tool", tool, 0755}});
  // ContentSHA256 stays empty, so the digest for the next run can come only from the record this
  // one writes.
  f.Member = "bin/tool";
  f.Mode = 0755;
  f.Marker = marker.string();
  f.Owner = "3.1:" + f.SHA256;
  std::string staged;
  f.Verify = [&](const std::string& path) -> std::expected<void, Error> {
    staged = path;
    EXPECT_EQ(testkit::read_file(path), tool);
    EXPECT_EQ(permOf(path), 0755u) << "the mode is set before Verify runs";
    return {};
  };
  InstallFileResult r = InstallFile(Context(), f);
  ASSERT_TRUE(r.status) << r.status.error().text;
  EXPECT_TRUE(r.replaced);
  EXPECT_EQ(testkit::read_file(target), tool);
  // Staging beside the target is what lets a rename publish the file; the random part of the
  // directory's name is left out of the check.
  EXPECT_TRUE(staged.starts_with(target.parent_path().string() + "/.nexil-file-")) << staged;
  EXPECT_TRUE(staged.ends_with("/unpacked/bin/tool")) << staged;
  auto record = nlohmann::json::parse(testkit::read_file(marker.string() + ".json"));
  EXPECT_EQ(record["Member"], "bin/tool");
  EXPECT_EQ(record["ContentSHA256"], hexSum(tool)) << "the member's own digest is recorded";

  // The recorded digest makes the same request current; another target
  // does not match the record and downloads again.
  f.Verify = nullptr;
  // The request names a member without its digest, so only the record beside the marker can show
  // that the target is current. The count stays at 1.
  ASSERT_TRUE(InstallFile(Context(), f).status);
  EXPECT_EQ(downloads(), 1u);
  // It shares the marker with the first target, but the record there names "tool". The right
  // content already lies at "tool2", yet without a usable record its digest is unknown to the
  // installer.
  VerifiedFile elsewhere = f;
  elsewhere.Target = (target.parent_path() / "tool2").string();
  testkit::write_file(elsewhere.Target, tool, fs::perms(0755));
  elsewhere.AdoptUnowned = true;
  ASSERT_TRUE(InstallFile(Context(), elsewhere).status);
  EXPECT_EQ(downloads(), 2u);

  // By content: the first of two equal members in lexical, depth-first
  // order, which the staged path shows.
  fs::remove_all(box.root / "opt");
  // The removal above took marker and record away, so nothing carries over. In the archive
  // "b/tool" comes before "a/copy", so the expected path also shows that archive order plays no
  // part.
  VerifiedFile byHash = f;
  byHash.Member = "@sha256";
  byHash.ContentSHA256 = hexSum(tool);
  byHash.Verify = [&](const std::string& path) -> std::expected<void, Error> {
    staged = path;
    return {};
  };
  r = InstallFile(Context(), byHash);
  ASSERT_TRUE(r.status) << r.status.error().text;
  EXPECT_TRUE(staged.ends_with("/unpacked/a/copy")) << staged;
  EXPECT_EQ(nlohmann::json::parse(testkit::read_file(marker.string() + ".json"))["Member"], "@sha256");

  struct Bad {
    const char* member;
    std::string content;
    const char* message;
  };
  // In turn: a digest that no member has, a path that is absent, a path that is a directory, and
  // an existing member whose content is not the one demanded. The first fails in memberByHash, the
  // others at the check of the staged file.
  const Bad bad[] = {
      {"@sha256", std::string(64, '0'), "verified file is absent from archive"},
      {"bin/none", "", "invalid or missing verified member: bin/none"},
      {"b", "", "invalid or missing verified member: b"},
      {"bin/tool", std::string(64, '0'), "invalid or missing verified member: bin/tool"},
  };
  for (const Bad& b : bad) {
    fs::remove_all(box.root / "opt");
    VerifiedFile w = f;
    w.Member = b.member;
    w.ContentSHA256 = b.content;
    InstallFileResult failed = InstallFile(Context(), w);
    ASSERT_FALSE(failed.status) << b.member;
    EXPECT_EQ(failed.status.error().text, b.message);
    // Only the lock remains: no target, no marker and no private directory, although the archive
    // had already been unpacked.
    onlyLeft({});
  }

  // An empty download is no file to install.
  fs::remove_all(box.root / "opt");
  // The digest of zero bytes is correct, so the download succeeds and the check of the size
  // refuses it. Nothing follows the colon because the request names no member.
  InstallFileResult empty = InstallFile(Context(), serve("empty", ""));
  ASSERT_FALSE(empty.status);
  EXPECT_EQ(empty.status.error().text, "invalid or missing verified member: ");
}

TEST_F(VerifiedFileTest, ChangesDuringTheDownloadKeepTheOldTarget) {
  const std::string owned = "1.0:" + std::string(64, 'e') + "\n";
  struct Case {
    const char* why;
    void (*change)(const fs::path& target, const fs::path& marker);
    const char* message;
  };
  // Each change leaves the other checked things alone, so every row is caught by one comparison.
  const Case cases[] = {
      {"marker rewritten",
       [](const fs::path&, const fs::path& m) { testkit::write_file(m, "1.0:" + std::string(64, 'f') + "\n"); },
       "provider ownership changed during download"},
      {"marker removed", [](const fs::path&, const fs::path& m) { fs::remove(m); },
       "provider ownership changed during download"},
      {"target rewritten", [](const fs::path& t, const fs::path&) { testkit::write_file(t, "other\n"); },
       "provider target changed during download"},
      {"target's directory replaced",
       [](const fs::path& t, const fs::path&) {
         // The copy gives the new directory a file with the same content, and the old file is
         // unchanged within the opened one. Only the directory's identity gives the swap away.
         fs::rename(t.parent_path(), t.parent_path().string() + ".old");
         fs::create_directories(t.parent_path());
         fs::copy(t.parent_path().string() + ".old/tool", t);
       },
       "provider target changed during download"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    fs::remove_all(box.root / "opt");
    fs::create_directories(target.parent_path());
    testkit::write_file(target, "old tool\n", fs::perms(0755));
    testkit::write_file(marker, owned);
    VerifiedFile f = serve("tool", "new tool\n");
    f.Marker = marker.string();
    f.Owner = "2.0:" + f.SHA256;
    // Verify runs after the download and before the re-checks.
    f.Verify = [&](const std::string&) -> std::expected<void, Error> {
      c.change(target, marker);
      return {};
    };
    InstallFileResult r = InstallFile(Context(), f);
    ASSERT_FALSE(r.status);
    EXPECT_EQ(r.status.error().text, c.message);
    EXPECT_FALSE(r.replaced);
    // Not compared with "old tool", because one row writes "other" there itself; what counts is
    // that the new bytes were not published.
    EXPECT_NE(testkit::read_file(target), "new tool\n");
    // The record is written after the rename, which none of these cases reaches.
    EXPECT_FALSE(fs::exists(marker.string() + ".json"));
  }
}

TEST_F(VerifiedFileTest, TwoInstallsOfOneTargetTakeTurns) {
  VerifiedFile f = serve("tool", "new tool\n");
  std::mutex mu;
  std::vector<std::string> events;
  auto note = [&](std::string e) {
    std::lock_guard l(mu);
    events.push_back(std::move(e));
  };
  // Set from inside the first Verify, which runs with the lock held; the second installation
  // starts only after that.
  std::atomic<bool> firstInside = false;
  VerifiedFile first = f;
  first.Verify = [&](const std::string& path) -> std::expected<void, Error> {
    note("first verifies " + fs::path(path).filename().string());
    firstInside = true;
    // Gives the second installation time to reach the lock. If it did not wait there, its own
    // event would fall between the two of the first.
    std::this_thread::sleep_for(300ms);
    note("first leaves");
    return {};
  };
  VerifiedFile second = f;
  second.Verify = [&](const std::string& path) -> std::expected<void, Error> {
    note("second verifies " + fs::path(path).filename().string());
    return {};
  };
  std::thread a([&] { EXPECT_TRUE(InstallFile(Context(), first).replaced); });
  while (!firstInside) std::this_thread::sleep_for(5ms);
  InstallFileResult r = InstallFile(Context(), second);
  // Joined before any assertion can leave the test, and before `events` is read without the mutex.
  a.join();
  ASSERT_TRUE(r.status) << r.status.error().text;
  EXPECT_FALSE(r.replaced) << "the second finds the first one's file current";
  // The first is shown the staged file, which is called "download" when no member is named. The
  // second is shown the installed "tool": it looked at the target after getting the lock and found
  // it current.
  EXPECT_EQ(events, (std::vector<std::string>{"first verifies download", "first leaves", "second verifies tool"}));
  EXPECT_EQ(downloads(), 1u);
}

TEST(MemberByHash, FirstInLexicalDepthFirstOrderSkippingLinks) {
  testkit::Sandbox box;
  fs::path top = box.root / "tree";
  fs::create_directories(top / "a" / "deep");
  testkit::write_file(top / "a.txt", "same");
  testkit::write_file(top / "a" / "deep" / "z", "same");
  testkit::write_file(top / "a" / "y", "other");
  testkit::write_file(top / "0", "zero");
  // "-" sorts before "0" and "a", so this link is visited first and leads to matching content.
  // Following it would make "-link" the result.
  fs::create_symlink("a.txt", top / "-link");
  auto root = payload::Root::Open(top.string());
  ASSERT_TRUE(root) << root.error().text;
  auto found = memberByHash(*root, hexSum("same"));
  ASSERT_TRUE(found) << found.error().text;
  // "a" is visited before "a.txt", and within it "deep" before "y", so the nested file wins over
  // the one at the top.
  EXPECT_EQ(*found, "a/deep/z");
  // "a.txt" is the text stored in the link. Looking for its digest shows that a link's own text is
  // not taken for content either.
  auto none = memberByHash(*root, hexSum("a.txt"));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().text, "verified file is absent from archive");
}

// Reuses the server and the helpers under a suite name of its own; the tests choose their own
// directories instead of the inherited `target`.
class PrepareArchiveTest : public VerifiedFileTest {};

TEST_F(PrepareArchiveTest, UnpacksIntoANewDirectoryWithTheStripCount) {
  VerifiedFile src = serveArchive(
      "src.tar.gz", {{"pkg-1.0/configure", "#!/bin/sh\n", 0755}, {"pkg-1.0/src/main.c", "int main;\n", 0644}});
  // Neither "build" nor "build/src" exists, so the missing parents must be made on the way.
  fs::path dest = box.root / "build" / "src" / "pkg";
  for (int strip : {0, 1}) {
    SCOPED_TRACE(strip);
    fs::remove_all(box.root / "build");
    auto r = PrepareArchive(Context(), src.URL, src.SHA256, dest.string(), strip);
    ASSERT_TRUE(r) << r.error().text;
    // With 0 the file is at "pkg/pkg-1.0/src/main.c", with 1 at "pkg/src/main.c".
    fs::path top = strip == 0 ? dest / "pkg-1.0" : dest;
    EXPECT_EQ(testkit::read_file(top / "src" / "main.c"), "int main;\n");
    // Modes from the archive are expected with the umask applied, unlike the exact mode of a
    // single installed file.
    EXPECT_EQ(permOf(top / "configure"), testkit::under_umask(0755));
    EXPECT_EQ(permOf(dest), testkit::under_umask(0755));
    EXPECT_EQ(namesIn(dest.parent_path()), std::vector<std::string>{"pkg"}) << "no private directory stays";
  }
}

TEST_F(PrepareArchiveTest, RefusalsLeaveNoTargetAndDownloadNothing) {
  VerifiedFile src = serveArchive("src.tar.gz", {{"f", "x", 0644}});
  fs::path parent = box.root / "build";
  fs::path dest = parent / "pkg";
  // `setup` is null where the arguments alone are refused; otherwise it puts something at the
  // target first.
  struct Case {
    const char* why;
    std::string target;
    int strip;
    void (*setup)(const fs::path& dest);
    std::string message;
  };
  const Case cases[] = {
      {"strip 2", dest.string(), 2, nullptr, "invalid source archive request"},
      {"strip -1", dest.string(), -1, nullptr, "invalid source archive request"},
      {"relative target", "build/pkg", 0, nullptr, "invalid source archive request"},
      {"an existing file", dest.string(), 0, [](const fs::path& d) { testkit::write_file(d, "mine"); },
       "preserving existing archive destination: " + dest.string()},
      {"an existing directory", dest.string(), 0, [](const fs::path& d) { fs::create_directories(d / "x"); },
       "preserving existing archive destination: " + dest.string()},
      {"a dangling link", dest.string(), 0, [](const fs::path& d) { fs::create_symlink("nowhere", d); },
       "preserving existing archive destination: " + dest.string()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    fs::remove_all(parent);
    if (c.setup) {
      fs::create_directories(parent);
      c.setup(dest);
    }
    auto r = PrepareArchive(Context(), src.URL, src.SHA256, c.target, c.strip);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, c.message);
    if (c.setup) {
      // The existing entry is alone in its directory: the refusal comes before a private directory
      // is made.
      EXPECT_EQ(namesIn(parent), std::vector<std::string>{"pkg"});
    }
  }
  EXPECT_EQ(downloads(), 0u);
  // Looks at what the last row left behind, so the row with the dangling link has to stay last.
  EXPECT_TRUE(fs::is_symlink(dest)) << "an existing target is never touched";

  // A download with other bytes: an artifact failure, and nothing left.
  fs::remove_all(parent);
  // Sixty-four zeros are a digest in form and pass the request check, so this failure comes from
  // comparing the downloaded bytes.
  auto wrong = PrepareArchive(Context(), src.URL, std::string(64, '0'), dest.string(), 0);
  ASSERT_FALSE(wrong);
  EXPECT_TRUE(isArtifact(wrong.error())) << wrong.error().text;
  // The parent stays, since it was made before the download, but holds neither a target nor a
  // private directory.
  EXPECT_TRUE(namesIn(parent).empty());
}

TEST_F(PrepareArchiveTest, WhatAppearsOrMovesDuringTheDownloadIsKept) {
  VerifiedFile src = serveArchive("src.tar.gz", {{"f", "x", 0644}});
  fs::path parent = box.root / "build";
  fs::path dest = parent / "pkg";
  struct Case {
    const char* why;
    void (*change)(const fs::path& dest);
    const char* message;  // null: the rename's own refusal
  };
  const Case cases[] = {
      {"the target made meanwhile", [](const fs::path& d) { fs::create_directories(d / "mine"); }, nullptr},
      {"the parent replaced",
       [](const fs::path& d) {
         fs::rename(d.parent_path(), d.parent_path().string() + ".old");
         fs::create_directories(d.parent_path());
       },
       "archive destination changed during preparation"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    fs::remove_all(parent);
    fs::remove_all(parent.string() + ".old");
    fs::create_directories(parent);
    // The first answer is a 503, so the download waits a second for its
    // next attempt: the change lands in that wait.
    std::thread changer([&] {
      // The private directory is made after the check for an existing target and after the
      // parent's identity is taken. A change made once it is visible therefore gets past the early
      // refusal and must be caught at the end.
      auto privateDirs = [&] {
        for (const auto& e : fs::directory_iterator(parent)) {
          if (e.path().filename().string().starts_with(".nexil-source-")) return true;
        }
        return false;
      };
      // Gives up after 2000 rounds, so the thread ends, and can be joined, even if the directory
      // never appears.
      for (int i = 0; i < 2000 && !privateDirs(); ++i) std::this_thread::sleep_for(1ms);
      c.change(dest);
    });
    // Each case downloads under a name of its own, src0.tar.gz and then src1.tar.gz; the bytes are
    // copied, so the digest stays valid.
    const std::string copy = "src" + std::to_string(n++) + ".tar.gz";
    fs::copy_file(www / "src.tar.gz", www / copy);
    auto r = PrepareArchive(Context(), server.url("/flaky/1/" + copy), src.SHA256, dest.string(), 0);
    // Must come before the assertions: they return from the test on failure, and destroying a
    // thread that was not joined ends the process.
    changer.join();
    ASSERT_FALSE(r);
    if (c.message) {
      EXPECT_EQ(r.error().text, c.message);
      // The opened parent was moved to ".old" together with the private directory in it. The
      // removal works through the handle and so still finds it there.
      EXPECT_TRUE(namesIn(parent.string() + ".old").empty()) << "no private directory stays";
      EXPECT_FALSE(fs::exists(dest));
    } else {
      // The refusal comes from the rename with RENAME_NOREPLACE, and the directory made meanwhile
      // keeps its content.
      EXPECT_EQ(r.error().code, EEXIST) << r.error().text;
      EXPECT_EQ(namesIn(dest), std::vector<std::string>{"mine"});
      EXPECT_EQ(namesIn(parent), std::vector<std::string>{"pkg"});
    }
  }
}

}  // namespace
}  // namespace nexil::prebuilt
