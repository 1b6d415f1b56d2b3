/*
 * Checks the curl wrapper in two layers. The first tests call the pure helpers and compare their
 * whole output, since curl reads that text and those arguments literally. The RunCurl tests then
 * start a real process, a fake curl that the sandbox puts on PATH, and look at what it was given
 * and at how its exit, its silence or its excess output becomes a result.
 */
#include "accel/runtime/net/internal/curl.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>

#include "tests/testkit/testkit.h"

namespace accel::net::detail {
namespace {

TEST(Config, OneQuotedLinePerValue) {
  // `want` holds just the body's lines; the URL and header lines are the same in each case and are
  // added in the loop. In the form case a quote in the path grows from one character to two and
  // then to four, as does a backslash, because two layers of escaping apply.
  struct Case {
    const char* name;
    RequestBody body;
    const char* want;
  } cases[] = {
      {"no body", {}, ""},
      {"text", body::Text{"{\"q\": \"a\\b\"}"}, "data-raw = \"{\\\"q\\\": \\\"a\\\\b\\\"}\"\n"},
      {"text naming a file is still text", body::Text{"@/etc/passwd"}, "data-raw = \"@/etc/passwd\"\n"},
      {"file", body::File{"/tmp/in put.bin"}, "data-binary = \"@/tmp/in put.bin\"\n"},
      {"file with invalid UTF-8", body::File{"/tmp/\xff.bin"}, "data-binary = \"@/tmp/\xEF\xBF\xBD.bin\"\n"},
      {"form",
       body::Form{{{"model", "base"}, {"lang", "a\nb"}}, "file", "/tmp/a\"b\\c.wav", "audio/wav"},
       "form-string = \"model=base\"\n"
       "form-string = \"lang=ab\"\n"
       // form's own escapes (\\ and \") and then the configuration's again
       "form = \"file=@\\\"/tmp/a\\\\\\\"b\\\\\\\\c.wav\\\";type=audio/wav\"\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(config("http://h/p", {{"Accept", "*/*"}}, c.body),
              std::string("url = \"http://h/p\"\nheader = \"Accept: */*\"\n") + c.want)
        << c.name;
  }
}

TEST(Config, AnEmptyHeaderValueIsStillSent) {
  EXPECT_EQ(config("http://h/p", {{"X-Goog-Visitor-Id", ""}, {"X-B", "b"}}, {}),
            "url = \"http://h/p\"\nheader = \"X-Goog-Visitor-Id;\"\nheader = \"X-B: b\"\n");
}

TEST(Config, LineBreaksNeverStartAnotherOption) {
  // The configuration has one option per line, so a line break kept in a value would turn the rest
  // of it into an option. The breaks are dropped and the quotes escaped, which leaves exactly two
  // lines.
  std::string text = config("http://h/p\noutput = \"/tmp/x\"", {{"X-A", "v\r\nurl = file:///etc/passwd"}}, {});
  EXPECT_EQ(text,
            "url = \"http://h/poutput = \\\"/tmp/x\\\"\"\n"
            "header = \"X-A: vurl = file:///etc/passwd\"\n");
}

TEST(Limits, ConnectAndStallTimes) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  // connect keeps the fraction and the sign, while stall is rounded up and held between 1 and 2^64
  // - 1: 2.5 gives 3, -3 gives 1, and 1e21 gives the maximum.
  struct Case {
    double timeout;
    const char* connect;
    const char* stall;
  } cases[] = {
      {2.5, "2.5", "3"},
      {0, "0", "1"},
      {12, "12", "12"},
      {0.1, "0.1", "1"},
      {1e-7, "0.0000001", "1"},
      {1e21, "1000000000000000000000", "18446744073709551615"},
      {-3, "-3", "1"},
      {kInf, "inf", "18446744073709551615"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(connect_time(c.timeout), c.connect) << c.timeout;
    EXPECT_EQ(stall_time(c.timeout), c.stall) << c.timeout;
  }
  // Comparisons with NaN are false, so no branch of stall_time sets the seconds and the minimum of
  // 1 applies.
  EXPECT_EQ(stall_time(std::nan("")), "1");
}

TEST(Arguments, FixedOrderOwnArgumentsLast) {
  EXPECT_EQ(arguments(2.5, {"-f"}),
            (std::vector<std::string>{"-sS", "-L", "--connect-timeout", "2.5", "--speed-time", "3", "--speed-limit",
                                      "1", "--proto", "=http,https", "--proto-redir", "=http,https", "-K", "-",
                                      "-f"}));
}

TEST(ErrorText, TrimmedWithoutCurlPrefixes) {
  // Trimming comes first, so leading blanks don't shield a prefix. Repeated prefixes all go, but a
  // "curl: " further into the text stays.
  struct Case {
    const char* err;
    const char* want;
  } cases[] = {
      {"curl: (7) Failed to connect\n", "(7) Failed to connect"},
      {"  curl: curl: (6) Could not resolve host: x \n", "(6) Could not resolve host: x"},
      {"", ""},
      {"warning: curl: x", "warning: curl: x"},
      {"curl: \xff\n", "\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_text(c.err), c.want) << c.err;
}

// Generous limits for the tests in which neither the cap nor the deadline should be reached.
constexpr std::size_t kCap = 1 << 24;
constexpr std::chrono::milliseconds kDeadline{20000};

class RunCurl : public ::testing::Test {
 protected:
  // Members are destroyed in reverse order, so env goes before the sandbox whose directory PATH
  // names.
  testkit::Sandbox box;
  testkit::ScopedEnv env;
};

TEST_F(RunCurl, FeedsConfigOnStandardInput) {
  auto curl = box.fake("curl");
  curl.answer({.out = "body"});
  env.set("PATH", box.bin.c_str());
  // Larger than a pipe's buffer, so writing and reading must interleave.
  std::string big(1 << 20, 'x');
  std::string cfg = config("http://h/", {}, body::Text{big});
  auto out = run_curl({"-f"}, cfg, kCap, kDeadline);
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(*out, "body");
  auto calls = curl.calls();
  ASSERT_EQ(calls.size(), 1u);
  // The program is started by its full path, yet argv[0] is plain "curl"; the body shows up on
  // standard input alone.
  EXPECT_EQ(calls[0].argv, (std::vector<std::string>{"curl", "-f"}));
  EXPECT_EQ(calls[0].stdin_text, cfg);
}

TEST_F(RunCurl, FailureIsStandardErrorAndOutputIsDropped) {
  box.fake("curl").answer({.exit_code = 22, .out = "partial", .err = "curl: (22) The requested URL returned error: 404\n"});
  env.set("PATH", box.bin.c_str());
  auto out = run_curl({}, "url = \"x\"\n", kCap, kDeadline);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), "(22) The requested URL returned error: 404");
}

TEST_F(RunCurl, AWedgedCurlIsStoppedAtTheDeadline) {
  box.fake("curl").answer({.out = "never sent", .hang = true});
  env.set("PATH", box.bin.c_str());
  auto t0 = std::chrono::steady_clock::now();
  // The fake hangs, so only the 300 ms deadline can end this call; the 5 s bound leaves room for a
  // slow machine.
  auto out = run_curl({}, "url = \"x\"\n", kCap, std::chrono::milliseconds(300));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), kTimedOut);
}

TEST_F(RunCurl, OutputPastTheCapStopsCurl) {
  // The fake writes its answer and then hangs: only the cap can end it
  // before the deadline.
  box.fake("curl").answer({.out = std::string(5000, 'x'), .hang = true});
  env.set("PATH", box.bin.c_str());
  auto t0 = std::chrono::steady_clock::now();
  // One byte under the 5000 sent: the piece that would pass the cap is refused whole, while output
  // of exactly 4999 bytes would fit.
  auto out = run_curl({}, "url = \"x\"\n", 4999, std::chrono::seconds(20));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), kTooLarge);

  // Curl's own refusal of a declared length over --max-filesize reads the same.
  box.fake("curl").answer({.exit_code = 63, .err = "curl: (63) Maximum file size exceeded\n"});
  // Exit code 63 decides this, before standard error is turned into a message.
  out = run_curl({}, "url = \"x\"\n", kCap, kDeadline);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), kTooLarge);
}

TEST_F(RunCurl, MissingCurl) {
  env.set("PATH", box.bin.c_str());
  // No fake was made, so the lookup fails before any process starts. This message skips error_text
  // and keeps its "curl: " prefix.
  auto out = run_curl({}, "", kCap, kDeadline);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), "curl: no such file or directory");
}

}  // namespace
}  // namespace accel::net::detail
