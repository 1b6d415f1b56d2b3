/*
 * Checks the exact sentences Cause returns and the host names urlHost cuts out of URLs. forge and
 * other rebuild the two sentences from a status and a host, so new wording in Cause must be
 * repeated in them. The tests cover in turn the range of statuses, the choice between the
 * sentences, and the URL parsing alone.
 */
#include "nexil/netdown/netdown.h"

#include <gtest/gtest.h>

namespace nexil::netdown {
namespace {

// Spells out the status page because kForgeStatus sits in an unnamed namespace of netdown.cpp and
// cannot be reached from here.
std::string forge(int status, const std::string& host) {
  return "GitHub is having trouble right now (HTTP " + std::to_string(status) + " from " + host +
         "). That's GitHub, not nexil or your system: try again in a while (https://www.githubstatus.com)";
}

std::string other(int status, const std::string& host) {
  return host + " is having trouble right now (HTTP " + std::to_string(status) +
         "). That's that server, not nexil or your system: try again in a while";
}

TEST(Cause, OnlyServerSideStatusesGetASentence) {
  EXPECT_EQ(Cause(nullptr), "");
  // 428, 430, 499 and 600 border on the accepted 429 and 500 to 599; 0 is the default of Response.
  for (int status : {0, 200, 301, 404, 428, 430, 499, 600}) {
    EXPECT_EQ(Cause(Response{status, {}, "https://example.org/x"}), "") << status;
  }
  EXPECT_EQ(Cause(Response{429, {}, "https://example.org/x"}), other(429, "example.org"));
  EXPECT_EQ(Cause(Response{503, {}, "https://example.org:8443/x?y"}), other(503, "example.org"));
  // User info, brackets and port all go, and 599 is the last status that counts.
  EXPECT_EQ(Cause(Response{599, {}, "http://user:pw@[::1]:80/"}), other(599, "::1"));
  EXPECT_EQ(Cause(Response{500, {}, ""}), other(500, ""));  // no request URL: no host
}

TEST(Cause, ForgeByHostOrServerHeader) {
  struct Case {
    int status;
    const char* url;
    std::vector<std::pair<std::string, std::string>> header;
    std::string want;
  };
  // The sentence shows the host as the URL spells it, so GitHub.com keeps its capitals although it
  // is matched without regard to case. A Server value that contains "github" is enough for a
  // foreign host; the same word in another header is not.
  const Case cases[] = {
      {502, "https://github.com/a/b/releases", {}, forge(502, "github.com")},
      {502, "https://api.github.com/repos", {}, forge(502, "api.github.com")},
      {503, "https://raw.githubusercontent.com/a/b/main/x", {}, forge(503, "raw.githubusercontent.com")},
      {500, "https://objects.githubusercontent.com:443/x", {}, forge(500, "objects.githubusercontent.com")},
      {504, "https://someone.github.io/page", {}, forge(504, "someone.github.io")},
      {502, "https://GitHub.com/x", {}, forge(502, "GitHub.com")},
      {500, "https://mirror.example.net/f", {{"server", "GitHub.com"}}, forge(500, "mirror.example.net")},
      {500, "https://mirror.example.net/f", {{"SERVER", "cloud-GITHUB-edge"}}, forge(500, "mirror.example.net")},
      // Only whole labels count: these merely end in the same letters.
      {502, "https://notgithub.com/x", {}, other(502, "notgithub.com")},
      {502, "https://github.com.evil.example/x", {}, other(502, "github.com.evil.example")},
      {500, "https://mirror.example.net/f", {{"Server", "nginx"}, {"X-Served-By", "github"}},
       other(500, "mirror.example.net")},
  };
  for (const auto& c : cases) EXPECT_EQ(Cause(Response{c.status, c.header, c.url}), c.want) << c.url;
}

TEST(Cause, HostOfUrl) {
  EXPECT_EQ(detail::urlHost("https://h.example:99/p"), "h.example");
  // This colon comes after the slash, so it is part of the path and starts no port.
  EXPECT_EQ(detail::urlHost("https://h.example/p:99"), "h.example");
  EXPECT_EQ(detail::urlHost("https://[2001:db8::1]:8080/"), "2001:db8::1");
  // The last @ ends the user info, not the first.
  EXPECT_EQ(detail::urlHost("https://a@b@h.example#frag"), "h.example");
  // Without "//" there is no authority, even if the text looks like a host.
  EXPECT_EQ(detail::urlHost("h.example/p"), "");
}

}  // namespace
}  // namespace nexil::netdown
