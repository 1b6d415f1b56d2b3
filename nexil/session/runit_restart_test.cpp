#include "nexil/session/runit_restart.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>

#include "tests/fakes/fake_runtime.h"
#include "tests/testkit/testkit.h"

namespace nexil::session {
namespace {

namespace fs = std::filesystem;

// The log reader refuses every process it cannot tie to this session's
// shell, before it would run anything.
TEST(RunitInstanceLog, RefusesWhatIsNotThisSessionsShell) {
  testkit::Sandbox box;
  testkit::ScopedEnv scoped;
  scoped.set("XDG_RUNTIME_DIR", box.runtime.c_str());
  const fs::path installed = box.config / "quickshell/nexil";
  testkit::write_file(installed / "shell.qml", "");
  const fs::path elsewhere = box.root / "elsewhere";
  testkit::write_file(elsewhere / "shell.qml", "");
  // A copy of the runtime that an update then leaves without an
  // executable file.
  const fs::path copy = box.root / "old/qs";
  fs::create_directories(copy.parent_path());
  fs::copy_file(fakeqs::program(), copy);
  fs::permissions(copy, fs::perms(0755));

  const Env session = NewEnv({"XDG_RUNTIME_DIR=" + box.runtime.string(), "HOME=" + box.home.string()});
  pid_t gone = fork();
  if (gone == 0) _exit(0);
  waitpid(gone, nullptr, 0);

  struct Case {
    const char* what;
    std::function<pid_t(std::unique_ptr<fakeqs::Runtime>&)> start;
    Env env;
    std::string error;
  } cases[] = {
      {"a process that has gone", [&](auto&) { return gone; }, session,
       "open /proc/" + std::to_string(gone) + "/environ: no such file or directory"},
      {"another runtime directory",
       [&](auto& rt) { return (rt = std::make_unique<fakeqs::Runtime>(box, installed))->pid(); },
       NewEnv({"XDG_RUNTIME_DIR=" + (box.root / "other").string()}),
       "supervised shell belongs to another runtime directory"},
      {"a shell outside the installed directories",
       [&](auto& rt) { return (rt = std::make_unique<fakeqs::Runtime>(box, elsewhere))->pid(); }, session,
       "supervised shell instance is not indexed yet"},
      {"a runtime whose executable is gone",
       [&](auto& rt) {
         rt = std::make_unique<fakeqs::Runtime>(box, installed, fakeqs::Options{.exe = copy});
         fs::permissions(copy, fs::perms(0644));
         return rt->pid();
       },
       session, "supervised process is not Quickshell"},
  };
  for (const auto& c : cases) {
    std::unique_ptr<fakeqs::Runtime> rt;
    pid_t pid = c.start(rt);
    auto log = runitInstanceLog(std::nullopt, c.env, pid);
    ASSERT_FALSE(log) << c.what;
    EXPECT_EQ(log.error(), c.error) << c.what;
  }
}

}  // namespace
}  // namespace nexil::session
