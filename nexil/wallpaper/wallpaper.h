// A random wallpaper from the web: one of two public image providers,
// fetched only from that provider's own hosts over HTTPS within size
// limits, saved among the user's pictures and applied through the
// accelerator's wallpaper switcher (on the focused output and its
// workspaces when the shell runs one wallpaper per monitor).
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "nexil/doctor/env.h"
#include "nexil/prebuilt/context.h"

namespace nexil::wallpaper {

template <typename T>
using Result = std::expected<T, std::string>;

// Fetches, saves and applies a wallpaper of `source` ("konachan" or
// "osu"); the saved image's path. `env` may be null (no install
// environment).
Result<std::string> Random(const prebuilt::Context& ctx, const doctor::Env* env, std::string_view source);

namespace detail {

struct Source {
  std::string listURL;
  std::vector<std::string> listHosts;
  std::vector<std::string> imageHosts;
};

// The provider's row; none for any other word.
std::optional<Source> sourceFor(std::string_view source);

// The host (one trailing dot dropped, any case) is an allowed one or a
// subdomain of one.
bool hostAllowed(std::string_view host, const std::vector<std::string>& allowed);

struct Fetched {
  std::string body;
  std::string contentType;
};

// One GET of an https URL on the allowed hosts: redirects decided hop by
// hop, the server's trouble worded, other statuses refused, at most
// `limit` bytes.
Result<Fetched> fetchAllowed(const prebuilt::Context& ctx, const std::string& url,
                             const std::vector<std::string>& allowed, std::int64_t limit);

Result<std::string> chooseImageURL(std::string_view source, std::string_view body);

// Go's http.DetectContentType over the first 512 bytes.
std::string detectContentType(std::string_view data);

// The saved file's extension from what the provider declared, what the
// bytes are, and the URL's own extension.
Result<std::string> imageExtension(const std::string& url, std::string_view declared, std::string_view bytes);

// Uniform in [0, n), from the system's cryptographic source.
Result<std::int64_t> randomInt(std::int64_t n);

std::string expandHome(std::string_view path, std::string_view home);
std::string picturesDir(const doctor::Env& env);
std::string wallpaperPath(const std::string& pictures, const std::string& current, const std::string& ext);

// The variable through the environment's lookup, else the process's.
std::string envValue(const doctor::Env* env, std::string_view name);

using Lookup = std::function<std::string(std::string_view)>;

// "jay", "kelbo", "niri", "umbriel", "hyprland", or empty.
std::string compositorName(const Lookup& env);
std::optional<std::string> focusedOutput(const prebuilt::Context& ctx, const doctor::Env* env,
                                         const std::string& compositor);
std::optional<std::pair<std::int64_t, std::int64_t>> workspaceRange(const prebuilt::Context& ctx,
                                                                    const doctor::Env* env,
                                                                    const std::string& compositor,
                                                                    const std::string& output);

}  // namespace detail

}  // namespace nexil::wallpaper
