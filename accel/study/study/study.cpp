/*
 * Offers a fixed table of study decks and downloads one from the latest GitHub release of its
 * repository. The command line either prints the table or finds a deck by id and hands it to the
 * download, which queries the release, picks an asset by the deck's patterns, fetches it under a
 * temporary name and renames it into the user's download folder. Each step's failure becomes a
 * JSON object with "ok" false, and that flag decides the exit status.
 */
#include "accel/study/study/study.h"

#include <errno.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "accel/runtime/build_settings/build_settings.h"
#include "accel/study/japanese_dictionary/anki.h"
#include "accel/study/japanese_dictionary/store.h"
#include "accel/study/japanese_dictionary/value.h"
#include "accel/runtime/net/request.h"
#include "accel/runtime/py/py.h"
#include "accel/runtime/pyrt/files.h"
#include "accel/runtime/pyrt/re.h"
#include "base/output.h"
#include "base/read_file.h"
#include "base/utf8.h"
#include "base/write_all.h"
#include "base/xdg.h"

namespace accel::study {

namespace {

// The release query is a few KiB of JSON; a deck a few MiB.
constexpr net::Limits kReleaseLimits{.max_bytes = std::size_t{4} << 20, .deadline = std::chrono::seconds(30)};
// 256 shifted left by 20 is 268435456 bytes, that is 256 MiB.
constexpr net::Limits kDeckLimits{.max_bytes = std::size_t{256} << 20, .deadline = std::chrono::minutes(30)};

using jsonvalue::Value;
using Object = Value::Object;
using Array = Value::Array;

constexpr std::string_view kUserAgent = "nexil-study-decks/1";
constexpr std::string_view kLicenseUpstream =
    "Downloaded from the upstream project release; deck content retains upstream terms.";
constexpr std::string_view kLicenseNiponismo =
    "Project is CC BY-SA 4.0; third-party example material keeps its credited licenses.";

// Built on the first call and kept until the program ends, so the span handed out by catalogue()
// stays valid. Within a deck the asset patterns stand in order of preference.
const std::vector<Deck>& decks() {
  static const std::vector<Deck> all = {
      {"kaishi", "Kaishi 1.5k", "ja", "en", "kaishi-owner", "Kaishi",
       "Beginner Japanese vocabulary with sentences, audio, furigana and pitch data.", kLicenseUpstream,
       {"\\.apkg$"}},
      {"manabi", "Manabi 2.7k", "ja", "en", "manabi-owner", "Manabi",
       "Frequency-sorted i+1 Japanese vocabulary and sentences with audio and furigana.", kLicenseUpstream,
       {"\\.apkg$"}},
      {"niponismo", "Niponismo", "ja", "es", "niponismo-owner", "niponismo",
       "Japanese grammar decks for Spanish speakers.", kLicenseNiponismo, {"Niponismo.*\\.apkg$", "\\.apkg$"}},
  };
  return all;
}

Value failure(std::string error, std::optional<std::string> source) {
  Object o;
  o["error"] = std::move(error);
  o["ok"] = false;
  // The key is left out, not set to null, when there is no address to show.
  if (source) o["sourceUrl"] = std::move(*source);
  return Value(std::move(o));
}

std::string home() { return base::need_home(base::home_text()); }

std::string replace_all(std::string s, std::string_view from, std::string_view to) {
  std::size_t at = 0;
  while ((at = s.find(from, at)) != std::string::npos) {
    s.replace(at, from.size(), to);
    // The search goes on after the inserted text, so a replacement that itself contains `from` is
    // not expanded again. `from` must not be empty, or the loop would not end.
    at += to.size();
  }
  return s;
}

// Loopback hosts, where a test's plain HTTP server may serve a deck.
bool loopback_http(std::string_view url) {
  constexpr std::string_view kScheme = "http://";
  if (!url.starts_with(kScheme)) return false;
  std::string_view rest = url.substr(kScheme.size());
  // The authority ends at the first of these characters; with none of them, substr takes the whole
  // rest.
  const std::size_t end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, end);
  // With user information the real host stands after the "@": "localhost:x@other" would pass as
  // localhost once cut at its first colon.
  if (authority.find('@') != std::string_view::npos) return false;
  std::string_view host = authority;
  // An IPv6 address has colons of its own, so its brackets are taken off before the port is cut.
  // Only the spelling "::1" is accepted.
  if (host.starts_with("[")) {
    const std::size_t close = host.find(']');
    if (close == std::string_view::npos) return false;
    return host.substr(1, close - 1) == "::1";
  }
  // Drops the port: "localhost:8080" compares as "localhost". The match is exact, so
  // "localhost.example" is refused.
  host = host.substr(0, host.find(':'));
  return host == "127.0.0.1" || host == "localhost";
}

bool secure_address(std::string_view url) { return url.starts_with("https://") || loopback_http(url); }

// Keeps only what follows the last slash, so the name cannot lead out of the download folder:
// "a/b.apkg" gives "b.apkg". An empty rest, "." and ".." name no file, and the deck's id serves
// instead, as in "kaishi.apkg".
std::string file_name(const Value* name, std::string_view id) {
  if (name && name->is_string()) {
    std::string_view n = name->str();
    const std::size_t slash = n.rfind('/');
    std::string last(slash == std::string_view::npos ? n : n.substr(slash + 1));
    if (!last.empty() && last != "." && last != "..") return last;
  }
  return std::string(id) + ".apkg";
}

}  // namespace

std::span<const Deck> catalogue() { return decks(); }

// The owner is looked up in the build settings on each call, while the repository name comes from
// the table.
std::string repo(const Deck& deck) { return build_settings::get(deck.owner_setting) + "/" + std::string(deck.name); }

Value list_document() {
  Array out;
  for (const Deck& d : decks()) {
    Array prefer;
    for (auto p : d.asset_prefer) prefer.emplace_back(std::string(p));
    Object o;
    o["assetPrefer"] = std::move(prefer);
    o["baseLanguage"] = std::string(d.base_language);
    o["description"] = std::string(d.description);
    o["id"] = std::string(d.id);
    o["licenseNote"] = std::string(d.license_note);
    o["repo"] = repo(d);
    o["studyLanguage"] = std::string(d.study_language);
    o["title"] = std::string(d.title);
    out.emplace_back(std::move(o));
  }
  Object doc;
  doc["decks"] = std::move(out);
  doc["ok"] = true;
  return Value(std::move(doc));
}

// The first line that sets the key decides. With the home /home/u, the value "$HOME/Descargas"
// gives /home/u/Descargas. An unreadable file, no such line or a path that is not absolute gives
// Downloads under the home directory.
std::string download_dir() {
  const std::string h = home();
  base::ReadOptions opts;
  opts.follow_link = true;
  opts.regular_only = true;
  opts.max_bytes = 1 << 20;
  if (auto text = base::read_file(h + "/.config/user-dirs.dirs", opts)) {
    const std::string content = base::utf8::lossy(*text, base::utf8::Replace::MaximalSubpart);
    constexpr std::string_view kKey = "XDG_DOWNLOAD_DIR=\"";
    std::size_t start = 0;
    while (start <= content.size()) {
      std::size_t nl = content.find('\n', start);
      // A last line without a newline ends at the end of the text, and the check at the bottom of
      // the loop then stops it.
      if (nl == std::string::npos) nl = content.size();
      std::string_view line(content.data() + start, nl - start);
      if (line.ends_with('\r')) line.remove_suffix(1);
      if (line.starts_with(kKey)) {
        std::string_view value = line.substr(kKey.size());
        // Ends the value at the closing quote; where that is absent, the rest of the line is
        // taken.
        value = value.substr(0, value.find('"'));
        // A relative folder is no folder of the user's: the default stands.
        std::string dir = py::expanduser(replace_all(std::string(value), "$HOME", h));
        if (dir.starts_with('/')) return dir;
        break;
      }
      if (nl == content.size()) break;
      start = nl + 1;
    }
  }
  return h + "/Downloads";
}

Value download(const Deck& deck, bool open) {
  const std::string repository = repo(deck);
  const std::string releases_page = build_settings::get("github-web") + "/" + repository + "/releases";
  const std::string api = build_settings::get("github-api") + "/repos/" + repository + "/releases/latest";
  const net::Headers headers = {{"User-Agent", std::string(kUserAgent)}};
  auto response = net::request(api, headers, std::monostate{}, 15, kReleaseLimits);
  std::string reason;
  std::optional<Value> release;
  // Each branch but the last leaves a reason and no release, so a transport error, an HTTP status
  // of 400 or more and a body that is not JSON share the one failure below.
  if (!response) {
    reason = response.error();
  } else if (response->status >= 400) {
    reason = "HTTP Error " + std::to_string(response->status);
  } else if (auto doc = japanese_dictionary::parse(response->body); !doc) {
    reason = doc.error();
  } else {
    release = std::move(*doc);
  }
  if (!release) return failure("Could not query the latest upstream release: " + reason, releases_page);
  const Value* html = release->get("html_url");
  // The release's own page is preferred for the result; a missing, empty or non-string address
  // falls back to the general releases page.
  const std::string page = html && html->is_string() && !html->str().empty() ? html->str() : releases_page;
  const Value* assets = release->get("assets");
  const Value* chosen = nullptr;
  if (assets && assets->is_array()) {
    // Patterns form the outer loop, so preference beats the order of the assets. For niponismo, a
    // release listing "other.apkg" before "Niponismo-1.apkg" still gives the second, because the
    // first pattern is tried on every asset before the looser one.
    for (auto pattern : deck.asset_prefer) {
      const pyrt::Regex re = pyrt::re("(?i)" + std::string(pattern));
      for (const Value& asset : assets->items()) {
        const Value* name = asset.get("name");
        const std::string n = name && name->is_string() ? name->str() : "";
        if (re.search(n)) {
          // Points into `release`, which must stay alive and unchanged while `chosen` is in use.
          chosen = &asset;
          break;
        }
      }
      if (chosen) break;
    }
  }
  if (!chosen) return failure("The latest upstream release has no compatible .apkg asset", page);
  const Value* url_value = chosen->get("browser_download_url");
  const std::string url = url_value && url_value->is_string() ? url_value->str() : "";
  const std::string name = file_name(chosen->get("name"), deck.id);
  // From here on, failures about the transfer carry the asset's address as their source instead of
  // the release page.
  if (!url.empty() && !secure_address(url)) return failure("Deck download failed: insecure address " + url, url);
  const std::string dir = download_dir();
  if (auto r = japanese_dictionary::create_dir_all(dir); !r) return failure(r.error(), std::nullopt);
  std::string target = dir;
  if (!target.empty() && target.back() != '/') target += '/';
  target += name;
  // The partial file lies in the target's folder, so the rename stays on one file system and
  // replaces an older deck in one step. An interrupted transfer never shows under the final name.
  const std::string part = target + ".part";
  std::optional<std::string> error;
  if (auto r = net::download(url, headers, part, 30, kDeckLimits); !r) {
    error = r.error();
  } else if (std::rename(part.c_str(), target.c_str()) != 0) {
    // errno is read at once, before another call can change it.
    error = japanese_dictionary::os_text(errno);
  }
  // The message is already stored, so the unlink may change errno. Its result is ignored because
  // there may be no partial file to remove.
  if (error) {
    ::unlink(part.c_str());
    return failure("Deck download failed: " + *error, url);
  }
  if (open) {
    // Opening is an extra: without xdg-open, or when it does not start, the download still counts
    // as done.
    if (auto xdg = pyrt::which("xdg-open")) (void)japanese_dictionary::start_detached({*xdg, target}, true);
  }
  Object o;
  o["asset"] = name;
  o["id"] = std::string(deck.id);
  o["ok"] = true;
  // A path may hold any bytes but JSON text must be UTF-8, so the reported path can differ from
  // the real one where bytes were replaced.
  o["path"] = base::utf8::lossy(target, base::utf8::Replace::MaximalSubpart);
  o["sourceUrl"] = page;
  o["title"] = std::string(deck.title);
  return Value(std::move(o));
}

// Returns 0 on success, 1 for a failed download or an unknown id, and 2 with the usage on stderr
// for anything else, "download" without an id included.
int run_cli(std::span<const std::string> args) {
  auto print = [](const Value& v) {
    std::string line = jsonvalue::compact(v) + "\n";
    (void)base::out(line);
  };
  if (!args.empty() && args[0] == "list") {
    print(list_document());
    return 0;
  }
  if (args.size() >= 2 && args[0] == "download") {
    const std::string& id = args[1];
    bool open = true;
    // Options start after the id; arguments other than --no-open are ignored.
    for (std::size_t i = 2; i < args.size(); ++i)
      if (args[i] == "--no-open") open = false;
    for (const Deck& d : decks()) {
      if (d.id == id) {
        Value result = download(d, open);
        print(result);
        const Value* ok = result.get("ok");
        // The kind is checked before the boolean is read, and anything but a true "ok" counts as
        // failure.
        return ok && ok->kind() == Value::Kind::Bool && ok->boolean() ? 0 : 1;
      }
    }
    print(failure("Unknown study deck: " + id, std::nullopt));
    return 1;
  }
  (void)base::write_all(STDERR_FILENO, "usage: nexil-accel study-decks {list,download} ...\n");
  return 2;
}

}  // namespace accel::study
