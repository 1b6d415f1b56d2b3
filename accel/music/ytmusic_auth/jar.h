// The music client's cookie jar, a Netscape cookie file, as its writer
// (the export) and its reader (the signed-in client) both take it apart:
// its lines, a line's tab-separated fields, the domains whose cookies make
// the sign-in and the cookies that say a session is signed in.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace accel::ytmusic_auth {

// The cookies of which one non-empty value makes a signed-in session.
inline constexpr std::string_view kSessionCookies[] = {"SAPISID", "__Secure-3PAPISID", "__Secure-1PAPISID"};

// The music web API's host: its origin without the scheme.
std::string music_host();
// Whether a cookie line's first field is one of the six domains of the
// sign-in: the music host, the video service's domain (bare, with a
// leading dot and as its www host) and the identity provider's (bare and
// with a leading dot). Exact and case-sensitive.
bool accepted_domain(std::string_view domain);

// Each line of `text`, split at line feeds, a carriage return before a
// line feed dropped; no empty line after a final line feed.
template <class Visit>
void each_line(std::string_view text, Visit&& visit) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t nl = text.find('\n', start);
    std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    start = nl == std::string_view::npos ? text.size() : nl + 1;
    if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    visit(line);
  }
}

// A line's fields, split at every tab.
std::vector<std::string_view> fields(std::string_view line);

}  // namespace accel::ytmusic_auth
