/*
 * Turns the words of one command line into a single prebuilt install and its result into an exit
 * code. The first word and the number of words together choose the form; the form then fills a
 * VerifiedFile for InstallFile or calls PrepareArchive. Words refused here give 2 before an
 * install call is made, while an error that comes back from the install is printed with its own
 * text and gives 1.
 */
#include "nexil/deps/third_party.h"

#include <charconv>
#include <optional>

#include "base/path.h"
#include "base/proc.h"
#include "nexil/prebuilt/verified_file.h"
#include "nexil/session/env.h"

namespace nexil::deps {

namespace {

constexpr std::string_view kUsage =
    "third-party: expected file URL SHA256 TARGET [MEMBER [MEMBER_SHA256]], font URL SHA256 TARGET "
    "CONTENT_SHA256, archive URL SHA256 TARGET STRIP or binary NAME VERSION URL SHA256 [MEMBER]\n";

bool asciiAlnum(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// A whole decimal number with an optional sign, as a count is written on
// a command line; nothing for anything else, an out-of-range one included.
std::optional<long long> wholeNumber(std::string_view s) {
  // std::from_chars takes a minus sign but no plus, so the plus comes off first. Without the
  // second test "+-5" would then read as -5.
  if (s.starts_with('+')) {
    s.remove_prefix(1);
    if (s.starts_with('-')) return std::nullopt;
  }
  long long n = 0;
  auto [at, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  // Parsing stops at the first character that is no digit: "1x" gives n = 1 with `at` short of the
  // end, and is refused here.
  if (s.empty() || ec != std::errc() || at != s.data() + s.size()) return std::nullopt;
  return n;
}

std::string argOr(std::span<const std::string> args, std::size_t i) { return i < args.size() ? args[i] : ""; }

}  // namespace

// The set has no slash and the first character must be a letter or digit, so the name joined to
// the bin home stays one entry directly in it.
bool validBinaryName(std::string_view name) {
  if (name.empty() || !asciiAlnum(name.front()) || name == "." || name == "..") return false;
  for (char c : name) {
    if (!asciiAlnum(c) && std::string_view("_.+@-").find(c) == std::string_view::npos) return false;
  }
  return true;
}

int ExternalCommand(const prebuilt::Context& ctx, std::span<const std::string> args, base::proc::Writer& out,
                    base::proc::Writer& err) {
  if (args.size() == 1 && args[0] == "--probe") {
    out.write("third-party-v1\n");
    return 0;
  }
  const std::string_view form = args.empty() ? std::string_view() : std::string_view(args[0]);
  // Starts out as success; a branch that does not return replaces it with the result of its
  // install.
  std::expected<void, prebuilt::Error> done;
  if (args.size() == 5 && form == "archive") {
    auto strip = wholeNumber(args[4]);
    if (!strip) {
      err.write("third-party: invalid archive strip count\n");
      return 2;
    }
    // A count that is neither 0 nor 1 is refused by the preparation; one
    // that does not fit an int must not wrap into an accepted one.
    const int given = *strip == 0 || *strip == 1 ? static_cast<int>(*strip) : -1;
    done = prebuilt::PrepareArchive(ctx, args[1], args[2], args[3], given);
  } else if ((args.size() == 5 && form == "font") || (args.size() >= 4 && args.size() <= 6 && form == "file")) {
    prebuilt::VerifiedFile f;
    f.URL = args[1];
    f.SHA256 = args[2];
    f.Target = args[3];
    // The fifth word means different things: for a font it is the content digest, for a file the
    // member, whose digest is the sixth. Left-out words become empty strings.
    if (form == "font") {
      f.Member = "@sha256";
      f.ContentSHA256 = args[4];
    } else {
      f.Member = argOr(args, 4);
      f.ContentSHA256 = argOr(args, 5);
    }
    f.Mode = 0644;
    done = prebuilt::InstallFile(ctx, std::move(f)).status;
  } else if ((args.size() == 5 || args.size() == 6) && form == "binary") {
    if (!validBinaryName(args[1])) {
      err.write("third-party: invalid binary name\n");
      return 2;
    }
    session::Env env = session::NewEnv(base::proc::Environment());
    prebuilt::VerifiedFile f;
    f.URL = args[3];
    f.SHA256 = args[4];
    f.Target = base::join_path(env.home("XDG_BIN_HOME", ".local/bin"), args[1]);
    f.Member = argOr(args, 5);
    f.Marker = base::join_path(env.home("XDG_DATA_HOME", ".local/share"), "nexil/providers/" + args[1]);
    // Version and archive digest together, so a change of either gives another owner text even
    // under the same program name.
    f.Owner = args[2] + ":" + args[4];
    f.Mode = 0755;
    done = prebuilt::InstallFile(ctx, std::move(f)).status;
  } else {
    err.write(kUsage);
    return 2;
  }
  if (!done) {
    err.write("third-party: " + done.error().text + "\n");
    return 1;
  }
  return 0;
}

}  // namespace nexil::deps
