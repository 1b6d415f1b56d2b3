#include "accel/music/ytmusic_auth/jar.h"

#include "accel/music/innertube/settings.h"

namespace accel::ytmusic_auth {

std::string music_host() {
  std::string_view o = innertube::settings::kOrigin;
  auto at = o.find("://");
  return std::string(at == std::string_view::npos ? o : o.substr(at + 3));
}

bool accepted_domain(std::string_view d) {
  const std::string video(innertube::settings::kVideoDomain), identity(innertube::settings::kIdentityDomain);
  return d == music_host() || d == video || d == "." + video || d == "www." + video || d == identity ||
         d == "." + identity;
}

std::vector<std::string_view> fields(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t f = 0;
  while (true) {
    std::size_t tab = line.find('\t', f);
    out.push_back(line.substr(f, tab == std::string_view::npos ? std::string_view::npos : tab - f));
    if (tab == std::string_view::npos) break;
    f = tab + 1;
  }
  return out;
}

}  // namespace accel::ytmusic_auth
