#include "accel/runtime/cdp/targets.h"

#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>

#include "tests/testkit/http_server.h"
#include "tests/testkit/testkit.h"

namespace accel::cdp {
namespace {

using Clock = std::chrono::steady_clock;
using Json = nlohmann::json;

// A list of `size` bytes in all: one page, then spaces.
std::string list_of_size(std::size_t size) {
  std::string list = R"([{"type": "page", "url": "about:blank"})";
  list += std::string(size - list.size() - 1, ' ');
  return list + "]";
}

TEST(Targets, AListHasAMebibyteAndTwoSeconds) {
  constexpr std::size_t kCap = std::size_t{1} << 20;
  testkit::Sandbox box;
  const auto script = box.root / "routes.json";
  Json routes = Json::array({
      Json{{"path", "/json/whole"}, {"text", list_of_size(kCap)}},
      Json{{"path", "/json/unlengthed"}, {"text", list_of_size(kCap)}, {"nolength", true}},
      Json{{"path", "/json/over"}, {"text", list_of_size(kCap + 1)}},
      Json{{"path", "/json/over-unlengthed"}, {"text", list_of_size(kCap + 1)}, {"nolength", true}},
      Json{{"path", "/json/endless"}, {"text", "["}, {"endless", true}},
      Json{{"path", "/json/trickle"}, {"text", "["}, {"trickle", true}},
  });
  testkit::write_file(script, Json{{"routes", routes}}.dump());
  testkit::HttpServer server({.script = script});
  ASSERT_NE(server.port(), 0);
  const auto port = static_cast<std::uint16_t>(server.port());
  struct Case {
    const char* path;
    bool listed;
    std::chrono::milliseconds at_least, under;
  } cases[] = {
      {"json/whole", true, {}, std::chrono::milliseconds(1500)},
      {"json/unlengthed", true, {}, std::chrono::milliseconds(1500)},
      {"json/over", false, {}, std::chrono::milliseconds(1500)},
      {"json/over-unlengthed", false, {}, std::chrono::milliseconds(1500)},
      {"json/endless", false, {}, std::chrono::milliseconds(1500)},
      {"json/trickle", false, std::chrono::milliseconds(1900), std::chrono::milliseconds(2800)},
  };
  for (const auto& c : cases) {
    const auto start = Clock::now();
    auto list = targets(port, c.path);
    const auto took = Clock::now() - start;
    EXPECT_EQ(list && list->is_list(), c.listed) << c.path;
    if (c.listed && list && list->is_list()) {
      EXPECT_EQ(list->items().size(), 1u) << c.path;
    }
    EXPECT_GE(took, c.at_least) << c.path;
    EXPECT_LT(took, c.under) << c.path;
  }
}

}  // namespace
}  // namespace accel::cdp
