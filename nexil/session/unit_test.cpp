#include "nexil/session/unit.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "nexil/session/unit_fixture_test.h"
#include "tests/testkit/testkit.h"

namespace nexil::session {
namespace {

namespace fs = std::filesystem;
using unittest::errorText;
using unittest::Fixture;
using testkit::read_file;
using testkit::write_file;

// Debian's unit checker, run on the file as the manager would load it
// (drop-ins beside it included).
std::string verifyUnit(const testkit::Sandbox& box, const fs::path& unit) {
  return testkit::systemd_verify(box, unit, box.config);
}

TEST(ServiceExec, TheProgramWordSystemdReadsBackAsThisPath) {
  struct Case {
    std::string launcher;
    std::string want;  // the Exec form, or the error
  };
  // The accepted paths come first, then the refused ones with the path quoted in the message.
  // Literals such as "/a\x1b" "b" are split because the b would otherwise be read as another hex
  // digit, and the one with a zero byte passes its length because the string would end there
  // without it.
  const Case cases[] = {
      {"/home/u/.local/bin/nexil", "/home/u/.local/bin/nexil"},
      {"/opt/my apps/nexil", "\"/opt/my apps/nexil\""},
      {"/opt/100%/nexil", "/opt/100%%/nexil"},
      {"/opt/100% sure/nexil", "\"/opt/100%% sure/nexil\""},
      // Not expanded in the program word: doubling it would name another file.
      {"/opt/$HOME/nexil", "/opt/$HOME/nexil"},
      {"/opt/ünï/nexil", "/opt/ünï/nexil"},
      {"", "invalid service launcher path: \"\""},
      {"nexil", "invalid service launcher path: \"nexil\""},
      {"./bin/nexil", "invalid service launcher path: \"./bin/nexil\""},
      {"/a\nb", "invalid service launcher path: \"/a\\nb\""},
      {"/a\rb", "invalid service launcher path: \"/a\\rb\""},
      {std::string("/a\0b", 4), "invalid service launcher path: \"/a\\x00b\""},
      {"/a\tb", "invalid service launcher path: \"/a\\tb\""},
      {"/a\x1b" "b", "invalid service launcher path: \"/a\\x1bb\""},
      {"/a\x7f" "b", "invalid service launcher path: \"/a\\x7fb\""},
      {"/a\"b", "invalid service launcher path: \"/a\\\"b\""},
      {"/a'b", "invalid service launcher path: \"/a'b\""},
      {"/a\\b", "invalid service launcher path: \"/a\\\\b\""},
      {"/home/ren\xe9/nexil", "invalid service launcher path: \"/home/ren\\xe9/nexil\""},
  };
  for (const auto& c : cases) {
    auto got = serviceExec(c.launcher);
    // One comparison covers both outcomes: a path accepted by mistake shows up as a mismatch with
    // the expected message.
    EXPECT_EQ(got ? *got : got.error(), c.want) << c.launcher;
  }
}

TEST(ServiceUnit, ContentRewritesEveryLauncherLineOfTheTemplate) {
  Fixture f;
  // Two ExecStart= lines check that each is replaced, not just the first. ExecStartPre= and the
  // line with ExecStart= in its middle are near misses that must come through unchanged.
  write_file(f.unit.asset,
             "[Service]\nExecStart=/old one\nExecStartPre=/keep\nExecStart=/old two\nExecStopPost=-/old stop\n"
             "X=ExecStart=inside\n");
  f.unit.launcher = "/opt/a b/nexil";
  auto copy = f.unit.content();
  ASSERT_TRUE(copy) << copy.error();
  EXPECT_EQ(copy->unit,
            "[Service]\nExecStart=\"/opt/a b/nexil\" run --session\nExecStartPre=/keep\n"
            "ExecStart=\"/opt/a b/nexil\" run --session\nExecStopPost=-\"/opt/a b/nexil\" cleanup-orphans\n"
            "X=ExecStart=inside\n");
  EXPECT_EQ(copy->dropIn, "");

  f.unit.mode = "repo-link";
  auto link = f.unit.content();
  ASSERT_TRUE(link) << link.error();
  // In this mode the template is linked, not copied, so its text is returned as it stands and the
  // launcher appears only in the drop-in.
  EXPECT_EQ(link->unit, read_file(f.unit.asset));
  EXPECT_EQ(link->dropIn,
            "# Managed locally: nexil repo-link launcher override\n[Service]\nExecStart=\n"
            "ExecStart=\"/opt/a b/nexil\" run --session\nExecStopPost=\nExecStopPost=-\"/opt/a b/nexil\" "
            "cleanup-orphans\n");

  // The stop hook must keep its dash, or a failed sweep would fail the unit.
  for (const char* tpl : {"[Service]\nExecStart=/x\nExecStopPost=/y\n", "[Service]\nExecStopPost=-/y\n",
                          "[Service]\n ExecStart=/x\nExecStopPost=-/y\n"}) {
    // In turn, the templates lack the dash, the ExecStart= line, and an ExecStart= that begins its
    // line: the third has a space before it.
    write_file(f.unit.asset, tpl);
    EXPECT_EQ(errorText(f.unit.content(), ""), "unit asset lacks the launcher contract: " + f.unit.asset) << tpl;
  }
  // A template that cannot be opened is reported with the system's error, not as a broken
  // contract.
  f.unit.asset = (f.box.root / "missing.service").string();
  EXPECT_EQ(errorText(f.unit.content(), ""), "open " + f.unit.asset + ": no such file or directory");
}

// Copy mode, then repo-link, then copy again: each layout written whole,
// accepted by systemd, and stable once in sync.
TEST(ServiceUnit, SyncMovesBetweenTheLayoutsAndSystemdAcceptsEach) {
  // Covers a plain path, one that needs quotes, one whose percent sign is doubled and one whose
  // dollar sign stays literal.
  const char* launchers[] = {"bin/nexil", "my bin/nexil", "100%/nexil", "cost$HOME/nexil"};
  for (const char* rel : launchers) {
    SCOPED_TRACE(rel);
    Fixture f;
    f.unit.launcher = f.launcherAt(rel);

    // One fixture goes through the modes in this order, so each round after the first starts from
    // the layout the previous one left. "unknown" is handled as a copy, because only repo-link and
    // package-managed are singled out.
    for (const char* mode : {"repo-copy", "repo-link", "unknown"}) {
      SCOPED_TRACE(mode);
      f.unit.mode = mode;
      EXPECT_EQ(f.unit.NeedsSync(), true);
      EXPECT_EQ(f.unit.Sync(), true);
      auto want = f.want(mode);
      if (std::string(mode) == "repo-link") {
        ASSERT_TRUE(fs::is_symlink(f.unitFile()));
        // The link holds the resolved path of the template, so the expected value is made
        // canonical too.
        EXPECT_EQ(fs::read_symlink(f.unitFile()), fs::canonical(f.unit.asset));
        EXPECT_EQ(read_file(f.dropIn()), want.dropIn);
      } else {
        ASSERT_FALSE(fs::is_symlink(f.unitFile()));
        EXPECT_EQ(read_file(f.unitFile()), want.unit);
        // Exactly 0644 is expected, whatever umask the test runs under.
        EXPECT_EQ(fs::status(f.unitFile()).permissions() & fs::perms::all, fs::perms(0644));
        // In the last round this shows that the drop-in written for repo-link was removed.
        EXPECT_FALSE(fs::exists(f.dropIn()));
      }
      EXPECT_EQ(verifyUnit(f.box, f.unitFile()), "");
      // From here a second sync must find nothing to do; otherwise each call would report a change
      // and make the caller reload the manager for nothing.
      const std::string before = f.tree();
      EXPECT_EQ(f.unit.NeedsSync(), false);
      EXPECT_EQ(f.unit.Sync(), false);
      EXPECT_EQ(f.tree(), before);
    }
  }
}

TEST(ServiceUnit, SyncLeavesFilesThatAreNotItsOwn) {
  struct Case {
    const char* what;
    const char* mode;
    std::function<void(Fixture&)> setUp;
    std::string error;  // with {dropin} for the drop-in's path
  };
  const std::string masked = "service is masked or package-managed; leaving its files alone";
  // Where the drop-in directory is linked into the store for repo-link, override.conf does not
  // exist, so only the resolved parent directory can give the protection away.
  const Case cases[] = {
      {"masked", "repo-copy", [](Fixture& f) { fs::create_symlink("/dev/null", f.unitFile()); }, masked},
      {"masked, repo-link", "repo-link", [](Fixture& f) { fs::create_symlink("/dev/null", f.unitFile()); }, masked},
      {"a link into the store", "repo-copy",
       [](Fixture& f) {
         write_file(f.store / "abc-nexil/nexil.service", "[Service]\nExecStart=/nix\n");
         fs::create_symlink(f.store / "abc-nexil/nexil.service", f.unitFile());
       },
       masked},
      {"drop-in directory linked into the store", "repo-link",
       [](Fixture& f) { fs::create_directory_symlink(f.store / "abc-nexil", f.at("nexil.service.d")); }, masked},
      {"drop-in directory linked into the store, copy mode", "repo-copy",
       [](Fixture& f) {
         // The marker makes this look like a drop-in the program wrote, which copy mode would
         // remove; its place in the store must count for more.
         write_file(f.store / "abc-nexil/override.conf", "# Managed locally: theirs\n");
         fs::create_directory_symlink(f.store / "abc-nexil", f.at("nexil.service.d"));
       },
       masked},
      {"personal drop-in, repo-link", "repo-link",
       [](Fixture& f) { write_file(f.dropIn(), "[Service]\nEnvironment=MINE=1\n"); },
       "personal service override at {dropin}; leaving it alone"},
      {"drop-in is a link", "repo-copy",
       [](Fixture& f) {
         // The target begins with the managed marker, so the refusal comes from the drop-in being
         // a link and not from its contents.
         write_file(f.box.root / "elsewhere.conf", "# Managed locally: x\n");
         fs::create_directories(f.at("nexil.service.d"));
         fs::create_symlink(f.box.root / "elsewhere.conf", f.dropIn());
       },
       "non-regular service override: {dropin}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture f;
    f.unit.mode = c.mode;
    // Needed before setUp, since creating a symbolic link does not create the directory it goes
    // in.
    fs::create_directories(f.unit.dir);
    c.setUp(f);
    const std::string before = f.tree();
    std::string want = c.error;
    // The drop-in path depends on the sandbox, so it is filled in here; 8 is the length of
    // "{dropin}".
    if (auto at = want.find("{dropin}"); at != std::string::npos) want.replace(at, 8, f.dropIn().string());
    EXPECT_EQ(errorText(f.unit.Sync(), "no error"), want);
    // Compares names, link texts and file contents of the whole unit directory, so a partial write
    // before the refusal would show.
    EXPECT_EQ(f.tree(), before);
  }
}

TEST(ServiceUnit, CopyModeKeepsPersonalDropInsAndDropsLeftoverManagedOnes) {
  Fixture f;
  ASSERT_EQ(f.unit.Sync(), true);
  // The inode is remembered to tell later whether the unit was replaced.
  struct stat first {};
  ASSERT_EQ(::stat(f.unitFile().c_str(), &first), 0);

  // Without the managed marker the file belongs to the user: copy mode neither asks for a sync nor
  // removes it.
  write_file(f.dropIn(), "[Service]\nEnvironment=MINE=1\n");
  EXPECT_EQ(f.unit.NeedsSync(), false);
  EXPECT_EQ(f.unit.Sync(), false);
  EXPECT_EQ(read_file(f.dropIn()), "[Service]\nEnvironment=MINE=1\n");

  // The unit still matches at this point, so the leftover managed drop-in is the only reason for a
  // sync.
  write_file(f.dropIn(), f.want("repo-link").dropIn);
  EXPECT_EQ(f.unit.NeedsSync(), true);
  EXPECT_EQ(f.unit.Sync(), true);
  EXPECT_FALSE(fs::exists(f.dropIn()));
  struct stat after {};
  ASSERT_EQ(::stat(f.unitFile().c_str(), &after), 0);
  // A rewrite goes through a rename, which would bring a new inode even with the same bytes.
  EXPECT_EQ(after.st_ino, first.st_ino) << "the unit in step was rewritten";
}

TEST(ServiceUnit, OnlyThePinLinesLeaveCompositorConf) {
  struct Case {
    std::string before, after;
  };
  // The cases cover blanks around the pin, a missing final newline, a carriage return kept on a
  // neighbouring line, and a file of pins only, which ends up empty but still exists.
  const Case cases[] = {
      {"[Unit]\n  Requisite=niri.service \t\nAfter=niri.service\n", "[Unit]\nAfter=niri.service\n"},
      {"[Unit]\nRequisite=niri.service\nAfter=niri.service", "[Unit]\nAfter=niri.service"},
      {"[Unit]\nAfter=niri.service\r\nRequisite=niri.service", "[Unit]\nAfter=niri.service\r\n"},
      {"Requisite=niri.service\nRequisite=niri.service\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.before);
    Fixture f;
    ASSERT_EQ(f.unit.Sync(), true);
    write_file(f.at("nexil.service.d/compositor.conf"), c.before);
    auto pin = f.unit.legacyPin();
    ASSERT_TRUE(pin) << pin.error();
    EXPECT_TRUE(pin->found);
    EXPECT_EQ(f.unit.NeedsSync(), true);
    EXPECT_EQ(f.unit.Sync(), true);
    EXPECT_EQ(read_file(f.at("nexil.service.d/compositor.conf")), c.after);
    EXPECT_EQ(verifyUnit(f.box, f.unitFile()), "");
    EXPECT_EQ(f.unit.NeedsSync(), false);
  }

  // Neither another pin, a link to a pin, nor one in the store is touched.
  Fixture f;
  ASSERT_EQ(f.unit.Sync(), true);
  // The line names a second unit, so it is not exactly the pin and the file is kept.
  write_file(f.at("nexil.service.d/compositor.conf"), "Requisite=niri.service umbriel.service\n");
  EXPECT_EQ(f.unit.NeedsSync(), false);
  fs::remove(f.at("nexil.service.d/compositor.conf"));
  write_file(f.box.root / "pin.conf", "Requisite=niri.service\n");
  // legacyPin() looks at the entry without following it, so a link does not count even though its
  // target holds the exact pin line.
  fs::create_symlink(f.box.root / "pin.conf", f.at("nexil.service.d/compositor.conf"));
  EXPECT_EQ(f.unit.NeedsSync(), false);
  EXPECT_EQ(f.unit.Sync(), false);
  EXPECT_EQ(read_file(f.box.root / "pin.conf"), "Requisite=niri.service\n");
}

TEST(ServiceUnit, PackageManagedWritesNothing) {
  Fixture f;
  f.unit.mode = "package-managed";
  // With an empty asset content() would fail, so the successes below show that the mode is decided
  // first.
  f.unit.asset = "";
  EXPECT_EQ(f.unit.NeedsSync(), false);
  EXPECT_EQ(f.unit.Sync(), false);
  EXPECT_FALSE(fs::exists(f.unit.dir));
}

TEST(WriteUnitFile, RefusesWhatItMustNotReplaceAndLeavesNoTemporary) {
  Fixture f;
  fs::create_directories(f.at("niri.service.wants"));
  // A regular file where a .wants directory should have a link.
  write_file(f.at("niri.service.wants/nexil.service"), "a file\n");
  // A directory holding the unit's name cannot give way to a file, and must be refused with the
  // program's own message.
  fs::create_directories(f.at("nexil.service"));
  fs::create_symlink("/dev/null", f.at("masked.service"));
  struct Case {
    std::string path, bytes, link, error;
  };
  const Case cases[] = {
      {f.unitFile().string(), "x\n", "", "not a regular file or link: " + f.unitFile().string()},
      {f.at("niri.service.wants/nexil.service").string(), "", f.unitFile().string(),
       "not a service link: " + f.at("niri.service.wants/nexil.service").string()},
      {f.at("masked.service").string(), "x\n", "", "protected service file: " + f.at("masked.service").string()},
  };
  for (const auto& c : cases) {
    const std::string before = f.tree();
    EXPECT_EQ(errorText(writeUnitFile(c.path, c.bytes, c.link), "no error"), c.error);
    // The temporary directory is made beside the target before the checks run, so this comparison
    // shows that it is removed on refusal as well.
    EXPECT_EQ(f.tree(), before) << "a temporary entry was left";
  }

  // Over a file and over a link alike: one complete entry takes the name.
  ASSERT_TRUE(writeUnitFile(f.at("other.service").string(), "one\n", ""));
  // The target need not exist; the link text is stored as given.
  ASSERT_TRUE(writeUnitFile(f.at("other.service").string(), "", "/elsewhere"));
  EXPECT_EQ(fs::read_symlink(f.at("other.service")), "/elsewhere");
  // The link itself is replaced. Had the write followed it, the bytes would have gone to
  // /elsewhere.
  ASSERT_TRUE(writeUnitFile(f.at("other.service").string(), "two\n", ""));
  EXPECT_EQ(read_file(f.at("other.service")), "two\n");
  // None of these parent directories exist yet; the call makes them.
  ASSERT_TRUE(writeUnitFile(f.at("deep/er/x.wants/nexil.service").string(), "", "/u"));
  EXPECT_EQ(fs::read_symlink(f.at("deep/er/x.wants/nexil.service")), "/u");
}

TEST(ProtectedUnitFile, MaskedOrInTheStoreLinksFollowed) {
  Fixture f;
  fs::create_directories(f.unit.dir);
  write_file(f.store / "abc-nexil/nexil.service", "x");
  fs::create_symlink("/dev/null", f.at("masked.service"));
  fs::create_symlink(f.store / "abc-nexil/nexil.service", f.at("nix.service"));
  fs::create_directory_symlink(f.store / "abc-nexil", f.at("nix.d"));
  write_file(f.at("plain.service"), "x");
  // A link alone does not protect a file; only where it leads counts.
  fs::create_symlink(f.at("plain.service"), f.at("alias.service"));
  struct Case {
    fs::path path;
    bool want;
  };
  // nix.d/override.conf does not exist and is recognised by its directory, while absent.service,
  // equally missing but in an ordinary directory, is not protected.
  const Case cases[] = {
      {f.at("masked.service"), true},     {f.at("nix.service"), true},
      {f.at("nix.d/override.conf"), true}, {f.at("nix.d/nexil.service"), true},
      {f.at("plain.service"), false},     {f.at("alias.service"), false},
      {f.at("absent.service"), false},    {"/dev/null", true},
  };
  for (const auto& c : cases) EXPECT_EQ(protectedUnitFile(c.path.string()), c.want) << c.path;
}

}  // namespace
}  // namespace nexil::session
