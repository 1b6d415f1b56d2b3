// Day files added up: which files and members count, the first file's
// names, saturation, and the command's output and error line.
#include "accel/telemetry/screen_time/screen_time.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/testkit/python.h"
#include "tests/testkit/testkit.h"

namespace accel::screen_time {
namespace {

// Builds an hourly array as text: the given elements first, then fill up to count. Elements go in
// verbatim, so a case can plant "null" or a quoted number, and a count of 23 or 25 makes a wrong
// length.
std::string hours(const std::vector<std::string>& first, std::size_t count = 24, const char* fill = "1") {
  std::string out = "[";
  for (std::size_t i = 0; i < count; ++i) {
    if (i) out += ",";
    out += i < first.size() ? first[i] : fill;
  }
  return out + "]";
}

std::string zeros() { return "[0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0]"; }

// Each case adds its days in order to a fresh History and compares the whole JSON text, so key
// order and escaping are checked along with the sums.
TEST(ScreenTime, WhichDaysAndMembersCount) {
  struct Case {
    const char* name;
    std::vector<std::string> days;
    std::string expected;
  };
  // The line for a history to which nothing was added; cases whose days are all rejected must give
  // exactly this.
  const std::string empty = "{\"totalSeconds\":0,\"hourly\":" + zeros() + ",\"apps\":{}}";
  // In the two-day case hour 0 is 5 + 1 = 6, hour 1 is 7 + 1 = 8 and the rest 1 + 1 = 2. In the
  // names case the zero-total day never registers "Zero", x sums 3 + 4 = 7, and y keeps its key as
  // name although a later day offers "Y". The members n and m are not objects and vanish, while z
  // stays with zero seconds. 18446744073709551616 is one above the 64-bit maximum, so that hour
  // stays 0.
  const std::vector<Case> cases = {
      {"nothing", {}, empty},
      {"two days with hours",
       {R"({"totalSeconds":100,"hourly":)" + hours({"5", "7"}) + "}",
        R"({"totalSeconds":250,"hourly":)" + hours({"1"}) + "}"},
       "{\"totalSeconds\":350,\"hourly\":" + hours({"6", "8"}, 24, "2") + ",\"apps\":{}}"},
      {"zero total with apps", {R"({"totalSeconds":0,"apps":{"a":{"seconds":5}}})"}, empty},
      {"fraction and text totals", {R"({"totalSeconds":12.5})", R"({"totalSeconds":"12"})", R"({"totalSeconds":12.0})",
                                    R"({"totalSeconds":-0})", "[1]", "not json", R"({"totalSeconds":-3})"},
       empty},
      {"23 and 25 hours ignored, the rest counts",
       {R"({"totalSeconds":1,"hourly":)" + hours({}, 23) + "}", R"({"totalSeconds":2,"hourly":)" + hours({}, 25) + "}"},
       "{\"totalSeconds\":3,\"hourly\":" + zeros() + ",\"apps\":{}}"},
      {"bad elements judged alone",
       {R"({"totalSeconds":1,"hourly":)" + hours({"-5", "3.5", "null", "\"4\"", "18446744073709551616"}) + "}"},
       "{\"totalSeconds\":1,\"hourly\":" + hours({"0", "0", "0", "0", "0"}) + ",\"apps\":{}}"},
      {"names from the first counted file",
       {R"({"totalSeconds":0,"apps":{"x":{"name":"Zero"}}})",
        R"({"totalSeconds":5,"apps":{"x":{"name":"First","originalId":"org.x","seconds":3,"hourly":)" + hours({"2"}) +
            R"(},"y":{"name":"","seconds":1},"z":{"originalId":7},"n":12,"m":[1]}})",
        R"({"totalSeconds":5,"apps":{"x":{"name":"Second","originalId":"other","seconds":4},"y":{"name":"Y"}}})"},
       "{\"totalSeconds\":10,\"hourly\":" + zeros() +
           R"(,"apps":{"x":{"name":"First","originalId":"org.x","seconds":7,"hourly":)" + hours({"2"}) +
           R"(},"y":{"name":"y","originalId":"","seconds":1,"hourly":)" + zeros() +
           R"(},"z":{"name":"z","originalId":"","seconds":0,"hourly":)" + zeros() + "}}}"},
      {"sums saturate",
       {R"({"totalSeconds":18446744073709551615,"apps":{"a":{"seconds":18446744073709551615}}})",
        R"({"totalSeconds":2,"apps":{"a":{"seconds":9}}})"},
       "{\"totalSeconds\":18446744073709551615,\"hourly\":" + zeros() +
           R"(,"apps":{"a":{"name":"a","originalId":"","seconds":18446744073709551615,"hourly":)" + zeros() + "}}}"},
      {"keys and names escaped as UTF-8",
       {"{\"totalSeconds\":1,\"apps\":{\"\\u00e9\\n\":{\"name\":\"Caf\\u00e9 \\\"x\\\"\\u0001\"}}}"},
       "{\"totalSeconds\":1,\"hourly\":" + zeros() + ",\"apps\":{\"\xc3\xa9\\n\":{\"name\":\"Caf\xc3\xa9 \\\"x\\\"\\u0001\",\"originalId\":\"\",\"seconds\":0,\"hourly\":" + zeros() + "}}}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    History h;
    // The return value is not checked here; a rejected day shows only through an unchanged sum.
    for (const auto& d : c.days) add_day(h, d);
    EXPECT_EQ(to_json(h), c.expected);
  }
}

// Runs the built program in a sandbox to cover what add_day cannot show: skipped files, the error
// line and the exit status.
TEST(ScreenTime, Command) {
  testkit::Sandbox box;
  testkit::write_file(box.root / "a.json", R"({"totalSeconds":100,"hourly":)" + hours({"5"}) + "}");
  testkit::write_file(box.root / "b.json", R"({"totalSeconds":250})");
  std::filesystem::create_directory(box.root / "dir");
  // Puts the subcommand first and runs inside the sandbox, so the relative paths in the arguments
  // resolve there and appear unchanged in the error line.
  auto run = [&](std::vector<std::string> args) {
    args.insert(args.begin(), "screen-time-history");
    testkit::RunOptions o;
    o.cwd = box.root;
    return box.run("nexil-accel", args, o);
  };
  // The missing file in the middle does not stop b.json from being added: 100 + 250 = 350.
  auto ok = run({"a.json", "missing.json", "b.json"});
  EXPECT_EQ(ok.out, "{\"totalSeconds\":350,\"hourly\":" + hours({"5"}) + ",\"apps\":{}}\n");
  EXPECT_EQ(ok.status, 0);
  // With no file found at all the command still prints a complete, zeroed history.
  auto none = run({"missing.json"});
  EXPECT_EQ(none.out, "{\"totalSeconds\":0,\"hourly\":" + zeros() + ",\"apps\":{}}\n");

  // Takes the system's own wording for EISDIR from Python, so the expected text is not tied to one
  // C library.
  const std::string why = testkit::python("import os, errno; print(os.strerror(errno.EISDIR), end='')");
  // A directory exists but cannot be read as a file, so it is an error and not a skip. a.json was
  // already added by then, yet out must be empty, because printing happens only after the last
  // file.
  auto bad = run({"a.json", "./dir/", "b.json"});
  EXPECT_EQ(bad.err, "screen-time-history: ./dir/: " + why + " (os error 21)\n");
  EXPECT_EQ(bad.out, "");
  EXPECT_EQ(bad.status, 1);
}

}  // namespace
}  // namespace accel::screen_time
