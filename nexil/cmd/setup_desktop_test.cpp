/*
 * Runs runSetupDesktop with fake services and compares its status, its error text and what the
 * service was asked.
 */
#include "nexil/cmd/setup_desktop.h"

#include <gtest/gtest.h>

namespace nexil::cmd {
namespace {

using V = std::vector<std::string>;

TEST(SetupDesktop, OnePayloadAndItsErrorAlone) {
  struct Case {
    V rest;
    std::expected<void, std::string> answer;
    int status;
    std::string err;
    std::string asked;
  };
  // The cases are success, a service error, no argument and one too many. The error case expects
  // the note first, then the error without a prefix; the last two expect the usage line and status
  // 2.
  for (const Case& c : std::vector<Case>{
           {{"/payload"}, {}, 0, "note: kept kvantum.kvconfig\n", "/payload wayland-3"},
           {{"/payload"}, std::unexpected(std::string("gsettings failed")), 1,
            "note: kept kvantum.kvconfig\ngsettings failed\n", "/payload wayland-3"},
           {{}, {}, 2, "usage: nexil cli version\n", ""},
           {{"a", "b"}, {}, 2, "usage: nexil cli version\n", ""},
       }) {
    std::string asked;
    SetupDesktopServices s;
    s.sessionEnv = [] { return session::NewEnv({"WAYLAND_DISPLAY=wayland-3"}); };
    s.setupDesktop = [&](session::Env& env, const std::string& payload, base::proc::Writer& notes) {
      // Records payload and display together, which shows that the session from sessionEnv is the
      // one handed on. It stays empty when the service is not called.
      asked = payload + " " + env.Get("WAYLAND_DISPLAY");
      notes.write("note: kept kvantum.kvconfig\n");
      return c.answer;
    };
    base::proc::StringWriter err;
    EXPECT_EQ(runSetupDesktop(c.rest, err, s), c.status) << testing::PrintToString(c.rest);
    EXPECT_EQ(err.text(), c.err);
    EXPECT_EQ(asked, c.asked);
  }
}

}  // namespace
}  // namespace nexil::cmd
