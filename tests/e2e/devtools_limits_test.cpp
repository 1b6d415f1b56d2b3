// pear-css-inject and spicetify-reload through the built accelerator and
// the real curl, against a debugging port whose target list never ends or
// comes a byte a second: both give up within the list's 2 s, silently,
// with exit 1 and their memory bounded.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "tests/testkit/http_server.h"
#include "tests/testkit/testkit.h"

namespace {

namespace fs = std::filesystem;

TEST(DevToolsLimits, AListPastItsLimitsIsNoList) {
  testkit::Sandbox box;
  const fs::path css = box.root / "theme.css";
  testkit::write_file(css, "body { color: red; }\n");
  const fs::path script = box.root / "routes.json";
  // What the program itself takes, sanitizers and all.
  const long base_kb = box.run("nexil-accel", {"spicetify-reload"}).peak_kb;
  for (const char* how : {"endless", "trickle"}) {
    testkit::write_file(script, std::string(R"({"routes": [{"path": "/json", "text": "[", ")") + how +
                                    R"(": true}, {"path": "/json/list", "text": "[", ")" + how + R"(": true}]})");
    testkit::HttpServer server({.script = script});
    ASSERT_NE(server.port(), 0);
    const std::string port = std::to_string(server.port());
    for (const auto& args : {std::vector<std::string>{"pear-css-inject", css.string(), "--port", port},
                             std::vector<std::string>{"spicetify-reload", port}}) {
      const auto start = std::chrono::steady_clock::now();
      auto r = box.run("nexil-accel", args);
      const auto took = std::chrono::steady_clock::now() - start;
      EXPECT_EQ(r.status, 1) << args[0] << " " << how;
      EXPECT_EQ(r.out + r.err, "") << args[0] << " " << how;
      EXPECT_LT(took, std::chrono::milliseconds(3000)) << args[0] << " " << how;
      EXPECT_LT(r.peak_kb - base_kb, 32 * 1024) << args[0] << " " << how << ": resident KiB beyond the program's own";
    }
  }
}

}  // namespace
