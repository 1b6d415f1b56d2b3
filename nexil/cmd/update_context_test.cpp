/*
 * Checks the JSON text byte by byte, then the command's statuses and messages with its services
 * replaced. The helper run feeds in the resolver's answer and the result of the write, and records
 * what was asked and written. The last test keeps the real output function and makes standard
 * output itself fail.
 */
#include "nexil/cmd/update_context.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>

namespace nexil::cmd {
namespace {

using V = std::vector<std::string>;

TEST(UpdateContextJSON, MembersInOrderAndGoEscapes) {
  doctor::UpdateContext c{"/home/u/src/shell", true, "repo-link", "git", "checkout", "1.2.3"};
  EXPECT_EQ(updateContextJSON(c),
            R"({"repoPath":"/home/u/src/shell","repoFound":true,"installMode":"repo-link","updateStrategy":"git",)"
            R"("installSource":"checkout","localVersion":"1.2.3"})");
  EXPECT_EQ(updateContextJSON({}),
            R"({"repoPath":"","repoFound":false,"installMode":"","updateStrategy":"","installSource":"",)"
            R"("localVersion":""})");

  struct Text {
    std::string in, json;
  };
  // The length is given for texts with control bytes because a plain literal would end at the zero
  // byte. Bad sequences count by bytes: the cut-off E2 82 gives two U+FFFD, and F4 90 80 80,
  // beyond the last code point, gives four.
  for (const Text& t : std::vector<Text>{
           {"a\"b\\c", R"("a\"b\\c")"},
           {"\n\r\t\b\f", R"("\n\r\t\b\f")"},
           {std::string("\x01\x1f\x7f", 3), "\"\\u0001\\u001f\x7f\""},
           {std::string("x\0y", 3), R"("x\u0000y")"},
           {"<a & b>", R"("\u003ca \u0026 b\u003e")"},
           {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xA8", "\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xA8\""},
           {"\xE2\x80\xA8\xE2\x80\xA9", R"("\u2028\u2029")"},
           // Every byte of a bad sequence stands for itself.
           {"a\xFF" "b", R"("a\ufffdb")"},
           {"\xC0\x80", R"("\ufffd\ufffd")"},
           {"\xED\xA0\x80", R"("\ufffd\ufffd\ufffd")"},
           {"\xE2\x82", R"("\ufffd\ufffd")"},
           {"\xF4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},
       }) {
    doctor::UpdateContext c;
    c.LocalVersion = t.in;
    std::string json = updateContextJSON(c);
    // localVersion is the last member, so what follows its key is the escaped value and the
    // closing brace; 15 is the length of the key with its quotes and colon.
    std::string tail = json.substr(json.find("\"localVersion\":") + 15);
    EXPECT_EQ(tail, t.json + "}") << testing::PrintToString(t.in);
  }
}

struct Outcome {
  int status;
  std::string out, err;
  std::string payload;  // what the resolver was asked
};

Outcome run(const V& rest, std::expected<doctor::UpdateContext, doctor::Error> answer,
        std::expected<void, std::string> written = {}) {
  // The payload keeps this text unless the resolver is called, which is how the usage cases show
  // that nothing was resolved.
  Outcome r{-1, "", "", "(not asked)"};
  UpdateContextServices s;
  // The runtime directory serves as a mark: the resolver checks it to see that it was handed this
  // very environment.
  s.doctorEnv = [] { return doctor::Env{.RuntimeHome = "/run/user/7", .RuntimeDir = "/opt/shell"}; };
  s.resolve = [&](const doctor::Env& env, const std::string& payload) {
    EXPECT_EQ(env.RuntimeDir, "/opt/shell");
    r.payload = payload;
    return answer;
  };
  s.writeOut = [&](std::string_view text) {
    r.out += text;
    return written;
  };
  base::proc::StringWriter err;
  r.status = runUpdateContext(rest, err, s);
  r.err = err.text();
  return r;
}

TEST(UpdateContext, UsageErrorsAndWrites) {
  doctor::UpdateContext c{"/src", false, "package-managed", "package-manager", "package", "2.0"};
  Outcome r = run({"/payload"}, c);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.payload, "/payload");
  EXPECT_EQ(r.out, updateContextJSON(c) + "\n");
  EXPECT_EQ(r.err, "");

  // Only the number of words is checked, so --probe with a second word is a usage error like any
  // other pair.
  for (const V& rest : {V{}, V{"a", "b"}, V{"--probe", "extra"}}) {
    r = run(rest, c);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "usage: nexil cli update-context PAYLOAD\n");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.payload, "(not asked)");
  }

  r = run({"/payload"}, std::unexpected(doctor::Error{"no version record"}));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "update context: no version record\n");

  r = run({"/payload"}, c, std::unexpected(std::string("write /dev/stdout: broken pipe")));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "update context: write /dev/stdout: broken pipe\n");
}

TEST(UpdateContext, AFailedWriteToStandardOutputIsReported) {
  // Starts out with the real services and replaces two; writeOut stays real, as it is what this
  // test is about.
  UpdateContextServices s;
  s.doctorEnv = [] { return doctor::Env{}; };
  s.resolve = [](const doctor::Env&, const std::string&) { return doctor::UpdateContext{}; };
  // Text still buffered has to leave before descriptor 1 is switched, or it would be flushed into
  // the full device and lost.
  fflush(stdout);
  int saved = dup(1);
  // Linux fails every write to /dev/full with ENOSPC, which gives the message expected below.
  int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  dup2(full, 1);
  close(full);
  base::proc::StringWriter err;
  int status = runUpdateContext(V{"/payload"}, err, s);
  // Standard output is put back before the checks, so that their failures can be seen.
  dup2(saved, 1);
  close(saved);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(err.text(), "update context: write /dev/stdout: no space left on device\n");
}

}  // namespace
}  // namespace nexil::cmd
