// The anime panel's cover cache (`__anime-cover URL DIR`): a cover image
// on the web as a local PNG of at most 512 by 512 pixels, downloaded by
// curl and converted by ImageMagick under hard limits on the first
// request for a URL, and named by the URL's SHA-256 after that.
#pragma once

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "nexil/cmd/common.h"

namespace nexil::cmd {

std::expected<std::string, std::string> animeCover(const std::string& url, const std::string& dir);

// "JPEG", "PNG" or "WEBP" by the file's first bytes.
std::expected<std::string, std::string> animeCoverFormat(const std::string& path);

// The image tool under its limits; its standard output.
std::expected<std::string, std::string> animeCoverImage(const std::string& tool, const std::vector<std::string>& words);

// Covers unused for 30 days removed, then all but the newest 256; errors
// are ignored.
void pruneAnimeCovers(const std::string& dir, std::chrono::system_clock::time_point now);

int runAnimeCover(Args words);
std::optional<int> animeCoverWord(Args words);

}  // namespace nexil::cmd
