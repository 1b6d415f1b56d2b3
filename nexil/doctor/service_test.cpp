/*
 * Exercises the path that writes the user's nexil.service, reloads the systemd user manager and
 * checks which file it loaded, then the choice of compositor units the service is wired to. The
 * tests drive a manager under their control, mgr_, whose answers they set by unit properties or by
 * a scripted reply to one verb. sync() gives back the path of the loaded unit or an error text,
 * and wiring with enable() or WireService() follows it, since the links point at the unit that
 * sync wrote. A scripted reply stays in force for later calls, so several checks depend on one set
 * earlier in the same test.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>

#include "nexil/doctor/testing/service_fixture.h"

namespace nexil::doctor {
namespace {

TEST_F(ServiceSync, WritesTheUnitAndReloadsOnlyWhenNeeded) {
  auto loaded = sync();
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(*loaded, unitFile().string());
  EXPECT_TRUE(asked("daemon-reload"));
  EXPECT_NE(testkit::read_file(unitFile()).find("ExecStart=" + launcher().string() + " run --session\n"),
            std::string::npos);
  EXPECT_EQ(mgr_.property("nexil.service", "LoadState"), "loaded");

  // In step, and the manager has what is on disk: nothing to reload.
  mgr_.script("daemon-reload", {.exit_code = 1, .err = "unexpected reload"});
  // Success is the proof here: any reload would now hit the scripted exit status 1 and turn up as
  // an error.
  loaded = sync();
  ASSERT_TRUE(loaded) << loaded.error();

  // A manager that says it is behind is reloaded although nothing changed.
  mgr_.unit("nexil.service", {{"LoadState", "loaded"},
                              {"FragmentPath", unitFile().string()},
                              {"NeedDaemonReload", "yes"}});
  // The failing reply is still in force, so this text shows that a reload was asked for. It also
  // pins the form of the message: the command, its exit status, then what it wrote to stderr.
  EXPECT_EQ(sync().error(), "systemctl --user daemon-reload: exit status 1: unexpected reload");
}

TEST_F(ServiceSync, RepoLinkAlwaysReloads) {
  mode("repo-link");
  ASSERT_TRUE(sync());
  EXPECT_TRUE(fs::is_symlink(unitFile()));
  // The link is already in place, so nothing on disk changes in the second sync. It can fail only
  // by reloading, which a copied unit in the same state would not do.
  mgr_.script("daemon-reload", {.exit_code = 1});
  EXPECT_FALSE(sync());
}

TEST_F(ServiceSync, RefusesBeforeTouchingAnything) {
  // Each row's make() spoils one precondition of an otherwise good setup, so the error names that
  // one alone.
  const struct {
    const char* name;
    std::function<void()> make;
    std::string error;
  } cases[] = {
      {"masked by a link to /dev/null",
       [&] {
         fs::create_directories(unitDir());
         fs::create_symlink("/dev/null", unitFile());
         // The link is on disk only; the reload lets the manager take note of it before sync asks.
         session::Systemd manager(box_.runtime.string());
         ASSERT_TRUE(manager.Reload());
       },
       "nexil.service is masked"},
      {"masked for this boot", [&] { mgr_.unit("nexil.service", {{"UnitFileState", "masked-runtime"}}); },
       "nexil.service is masked"},
      {"launcher missing", [&] { fs::remove(launcher()); },
       "service launcher is missing or not executable: " + launcher().string()},
      {"launcher not executable", [&] { fs::permissions(launcher(), fs::perms(0644)); },
       "service launcher is missing or not executable: " + launcher().string()},
      {"launcher a directory",
       [&] {
         fs::remove(launcher());
         fs::create_directories(launcher());
       },
       "service launcher is missing or not executable: " + launcher().string()},
      {"manager not answering", [&] { mgr_.script("show", {.exit_code = 1}); }, "cannot inspect nexil.service"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Undo what the previous row left: the mask link, a launcher that may be a directory (hence
    // remove_all, as a file could not be written over it), the masked-runtime property and the
    // scripted show reply. Without this a row could pass on the error of the one before.
    fs::remove_all(unitDir());
    fs::remove_all(launcher());
    testkit::write_file(launcher(), "#!/bin/sh\n", fs::perms(0755));
    mgr_.unit("nexil.service", {});
    mgr_.script("show", {});
    c.make();
    EXPECT_EQ(sync().error(), c.error);
    // Asks for a regular file rather than for mere existence, because the first row leaves its own
    // link to /dev/null at this path.
    EXPECT_FALSE(fs::is_regular_file(unitFile()));
  }
}

TEST_F(ServiceSync, ChecksWhatTheManagerLoaded) {
  // The manager loads some other file for the unit.
  const fs::path other = box_.root / "etc/nexil.service";
  testkit::write_file(other, shellTemplate());
  const std::string shown = "LoadState=loaded\nUnitFileState=enabled\nNeedDaemonReload=no\nFragmentPath=";
  // The scripted reply replaces the manager's own answer. Sync still writes its unit properly, and
  // only the reported FragmentPath is out of line.
  mgr_.script("show", {.exit_code = 0, .out = shown + other.string() + "\n"});
  EXPECT_EQ(sync().error(), "systemd loaded an unexpected service unit: " + other.string());

  // The same file reached through a link is the managed one.
  fs::create_directories(box_.root / "alias");
  // alias/user leads to the unit directory, so the reported path differs as text but resolves to
  // the same file. Comparing the two paths as strings would refuse it.
  fs::create_directory_symlink(unitDir(), box_.root / "alias/user");
  mgr_.script("show", {.exit_code = 0, .out = shown + (box_.root / "alias/user/nexil.service").string() + "\n"});
  EXPECT_TRUE(sync());

  // Three ways of not being loaded share one message: a bad LoadState with the right path, a path
  // where no file exists, and an empty path. LoadState=loaded is therefore not enough by itself.
  for (const std::string& out : {"LoadState=bad-setting\nFragmentPath=" + unitFile().string() + "\n",
                                 "LoadState=loaded\nFragmentPath=" + (box_.root / "gone").string() + "\n",
                                 std::string("LoadState=loaded\nFragmentPath=\n")}) {
    mgr_.script("show", {.exit_code = 0, .out = out});
    EXPECT_EQ(sync().error(), "nexil.service did not load; run nexil service status") << out;
  }
}

TEST_F(ServiceSync, APackageOwnsItsUnit) {
  mode("repo-copy", "package-manager");
  // A missing launcher is an error when the user's unit is managed here, so the success below
  // shows that the check is skipped for a package.
  fs::remove(launcher());

  // The package's unit outside the user's directory: only reloaded and
  // checked, the launcher left to the package.
  const fs::path packaged = box_.root / "usr/lib/systemd/user/nexil.service";
  testkit::write_file(packaged, shellTemplate());
  mgr_.unit("nexil.service", {{"LoadState", "loaded"}, {"FragmentPath", packaged.string()}});
  auto loaded = sync();
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(*loaded, packaged.string());
  EXPECT_TRUE(asked("daemon-reload"));
  EXPECT_FALSE(fs::exists(unitFile()));

  // A user's copy shadows it; the package's own link from the store does not.
  testkit::write_file(unitFile(), shellTemplate());
  EXPECT_EQ(sync().error(),
            "local unit shadows the package: " + unitFile().string() + "; run nexil doctor service");
  const fs::path store = box_.root / "sys/nix/store/abc-nexil/lib/systemd/user/nexil.service";
  testkit::write_file(store, shellTemplate());
  fs::remove(unitFile());
  fs::create_symlink(store, unitFile());
  loaded = sync();
  ASSERT_TRUE(loaded) << loaded.error();
  // The result is the link's path as the manager reports it, not the store file behind it.
  EXPECT_EQ(*loaded, unitFile().string());
}

TEST_F(ServiceSync, PrunesWiringToUnitsNoLongerWired) {
  testkit::write_file(box_.config / "nexil/compositor", "niri\n");
  compositor("niri.service");
  ASSERT_TRUE(sync());
  ASSERT_TRUE(enable(unitFile().string()));
  EXPECT_TRUE(fs::is_symlink(wants("niri.service")));

  // A compositor the user no longer chooses loses its link on the next sync.
  fs::create_directories(wants("umbriel.service").parent_path());
  // Made by hand, as a leftover from an earlier choice: with "niri" chosen, enable() has no reason
  // to create it.
  fs::create_symlink(unitFile(), wants("umbriel.service"));
  ASSERT_TRUE(sync());
  // symlink_status looks at the link itself. Plain exists() would follow it and also call a
  // dangling link absent.
  EXPECT_FALSE(fs::exists(fs::symlink_status(wants("umbriel.service"))));
  EXPECT_TRUE(fs::is_symlink(wants("niri.service")));
}

// enable, compositor add and the doctor's wiring repair share one list:
// once the manager has one unit of it, every unit the template supports
// is wired; with none, enabling fails and the doctor's wiring does nothing.
TEST_F(ServiceSync, OneKnownCompositorWiresTheWholeList) {
  auto loaded = sync();
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(enable(unitFile().string()).error(), "no supported compositor service installed");
  session::Systemd manager(box_.runtime.string());
  // With the same empty list that made enable() fail, this succeeds and creates no wants
  // directory.
  ASSERT_TRUE(env().WireService(manager, unitFile().string()));
  EXPECT_FALSE(fs::exists(unitDir() / "niri.service.wants"));

  compositor("umbriel.service");
  ASSERT_TRUE(enable(unitFile().string()));
  for (const char* u : {"niri.service", "umbriel.service", "hyprland-session.target"})
    EXPECT_EQ(fs::read_symlink(wants(u)), unitFile()) << u;
  // kelbo's target is a candidate only when the manager has it.
  EXPECT_FALSE(fs::exists(fs::symlink_status(wants("kelbo-session.target"))));
  compositor("kelbo-session.target");
  // Wiring again is harmless with the first links already in place; it adds the new one.
  ASSERT_TRUE(env().WireService(manager, unitFile().string()));
  EXPECT_EQ(fs::read_symlink(wants("kelbo-session.target")), unitFile());
}

TEST_F(ServiceSync, CompositorUnitsAreThoseTheTemplateAndTheManagerShare) {
  // known is what the manager has, unitSection is the template's [Unit] text, and want is the
  // result in candidate order, not file order: "After=umbriel.service" before "After =
  // niri.service" still gives niri first.
  const struct {
    const char* name;
    std::vector<std::string> known;
    const char* unitSection;
    std::vector<std::string> want;
  } cases[] = {
      {"every candidate known", {"niri.service", "umbriel.service", "kelbo-session.target", "hyprland-session.target"},
       "After=niri.service umbriel.service kelbo-session.target hyprland-session.target\n"
       "PartOf=niri.service umbriel.service kelbo-session.target hyprland-session.target\n",
       {"niri.service", "umbriel.service", "kelbo-session.target", "hyprland-session.target"}},
      {"After= lacks one", {"niri.service", "umbriel.service"},
       "PartOf=niri.service umbriel.service\nAfter=niri.service\n", {"niri.service"}},
      {"words across lines and blanks", {"niri.service", "umbriel.service"},
       "After=umbriel.service\n  After = niri.service\tfoo.target\nPartOf=niri.service\nPartOf=umbriel.service\n",
       {"niri.service", "umbriel.service"}},
      {"keys are case-sensitive", {"niri.service"}, "after=niri.service\nPartOf=niri.service\n", {}},
      {"none known", {}, "After=niri.service\nPartOf=niri.service\n", {}},
      {"one known brings the rest", {"umbriel.service"},
       "After=niri.service umbriel.service\nPartOf=niri.service umbriel.service\n", {"niri.service", "umbriel.service"}},
      {"only an unsupported one known", {"umbriel.service"}, "After=niri.service\nPartOf=niri.service\n", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Units set by an earlier row stay with the manager, so all four are first marked not-found.
    for (const char* u : {"niri.service", "umbriel.service", "kelbo-session.target", "hyprland-session.target"})
      mgr_.unit(u, {{"LoadState", "not-found"}});
    for (const auto& u : c.known) compositor(u);
    // The After= under [Service] is a decoy. In the row "After= lacks one", umbriel.service stands
    // in PartOf= and only in this After=, so counting it would wrongly add umbriel to the result.
    payload(std::string("[Unit]\n") + c.unitSection + "[Service]\nAfter=umbriel.service\nExecStart=/x\n");
    EXPECT_EQ(env().compositorUnits(unitFile().string()), c.want);
  }
  // The user's compositor choice leaves Umbriel out when it names another
  // compositor alone; "both" and no choice keep it.
  for (const char* u : {"niri.service", "umbriel.service"}) compositor(u);
  payload("[Unit]\nAfter=niri.service umbriel.service\nPartOf=niri.service umbriel.service\n[Service]\nExecStart=/x\n");
  const std::pair<const char*, std::vector<std::string>> choices[] = {
      {"", {"niri.service", "umbriel.service"}},
      {"both\n", {"niri.service", "umbriel.service"}},
      {"umbriel\n", {"niri.service", "umbriel.service"}},
      {"niri\n", {"niri.service"}},
      {"jay\n", {"niri.service"}},
      {"hyprland\n", {"niri.service"}},
  };
  // The choice only takes umbriel.service away. "jay" and "hyprland" still give niri.service, so
  // the list is not narrowed to the compositor named.
  for (const auto& [choice, want] : choices) {
    SCOPED_TRACE(choice);
    testkit::write_file(box_.config / "nexil/compositor", choice);
    EXPECT_EQ(env().compositorUnits(unitFile().string()), want);
  }
  // Hyprland starts the shell unless it is switched off or its
  // configuration is the user's own.
  compositor("hyprland-session.target");
  payload("[Unit]\nAfter=niri.service hyprland-session.target\nPartOf=niri.service hyprland-session.target\n"
          "[Service]\nExecStart=/x\n");
  const fs::path hypr = box_.config / "hypr/hyprland.lua";
  const fs::path off = box_.config / "nexil/hyprland-off";
  const struct {
    const char* name;
    std::function<void()> setup;
    std::vector<std::string> want;
  } hyprland[] = {
      {"no configuration yet", [] {}, {"niri.service", "hyprland-session.target"}},
      {"the shell's configuration", [&] { testkit::write_file(hypr, "-- nexil \u2014 Hyprland configuration\n"); },
       {"niri.service", "hyprland-session.target"}},
      {"the user's own", [&] { testkit::write_file(hypr, "-- mine\n"); }, {"niri.service"}},
      {"switched off", [&] { testkit::write_file(off, "off\n"); }, {"niri.service"}},
  };
  for (const auto& c : hyprland) {
    SCOPED_TRACE(c.name);
    // Both files are cleared so that no row inherits the configuration or the switch of the one
    // before; removing a file that is not there is no error.
    fs::remove(hypr);
    fs::remove(off);
    c.setup();
    EXPECT_EQ(env().compositorUnits(unitFile().string()), c.want);
  }
  // The manager's answer to cat decides, unit by unit: one found is enough.
  for (const char* u : {"niri.service", "umbriel.service"}) mgr_.unit(u, {{"LoadState", "not-found"}});
  // The loop over choices left "hyprland" in this file, which would drop umbriel.service from the
  // last result.
  testkit::write_file(box_.config / "nexil/compositor", "both\n");
  payload("[Unit]\nAfter=niri.service umbriel.service\nPartOf=niri.service umbriel.service\n[Service]\nExecStart=/x\n");
  // The manager still knows hyprland-session.target, but this template does not name it, so it
  // cannot bring in the others.
  EXPECT_EQ(env().compositorUnits(unitFile().string()), std::vector<std::string>{});
  // The LoadState of umbriel.service remains not-found; the successful cat alone makes it known,
  // and niri.service comes along with it.
  mgr_.script("cat@umbriel.service", {.exit_code = 0, .out = "# /usr/lib/systemd/user/umbriel.service\n"});
  EXPECT_EQ(env().compositorUnits(unitFile().string()), (std::vector<std::string>{"niri.service", "umbriel.service"}));
  // Only the [Unit] section counts.
  EXPECT_EQ(supportedCompositorUnits({"niri.service"}, "[Service]\nAfter=niri.service\nPartOf=niri.service\n"),
            std::vector<std::string>{});
}

}  // namespace
}  // namespace nexil::doctor
