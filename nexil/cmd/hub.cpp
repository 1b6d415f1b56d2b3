/*
 * Carries out `nexil hub`, from the words given to the exit status. runHub takes out --json, sends
 * the verb to the hub client, the repo tools, the relay verbs or the running shell, and turns a
 * client failure into a message and its code. Client verbs share one hub::Env, and
 * takeCommonOptions moves their shared options into it before the verb parses the rest, so those
 * words are not mistaken for ids. Reading verbs hold the hub lock while they work; changing verbs
 * rely on their operation's own lock and, except for fetch, report changed rows to the shell.
 */
#include "nexil/cmd/hub.h"

#include <time.h>
#include <utf8proc.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <utility>

#include <fmt/format.h>

#include "base/utf8.h"
#include "nexil/cmd/hub_repo.h"
#include "nexil/cmd/ipc.h"
#include "nexil/cmd/shell_call.h"
#include "nexil/gofmt/gofmt.h"
#include "nexil/hub/catalogue.h"
#include "nexil/hub/install.h"
#include "nexil/hub/lock.h"
#include "nexil/hub/social.h"
#include "nexil/hub/sources.h"
#include "nexil/shell/dirs.h"

namespace nexil::cmd {

namespace {

using hub::Item;
using nlohmann::ordered_json;

// Ages are counted in nanoseconds in a signed 64-bit integer, so a limit in seconds is multiplied
// by this first: six hours is 21600 s, or 21'600'000'000'000.
constexpr std::int64_t kSecond = 1'000'000'000;
constexpr std::int64_t kListingAge = 6 * 3600 * kSecond;
// How long social and counts may take, relays and all.
constexpr auto kSocialTime = std::chrono::seconds(20);
// The usage row of `counts` quotes these 300 seconds, so the two change together.
constexpr std::int64_t kCountsAge = 300 * kSecond;

// One row of the usage text: the synopsis, then its description lines.
// `below` puts even the first description line under the synopsis.
struct UsageRow {
  std::string_view synopsis;
  // Each element is one printed line; nothing wraps them later. With no element the synopsis
  // stands alone.
  std::vector<std::string_view> description;
  bool below = false;
};

const std::vector<UsageRow>& userRows() {
  static const std::vector<UsageRow> rows = {
      {"status [--max-age SECONDS|--cached]", {"the catalogue merged with what is installed"}},
      {"sources", {"where the catalogue comes from (hub.sources in config adds more)"}},
      {"sync", {"fetch every source now"}},
      {"list [--installed|--updates] [--kind KIND]", {}},
      {"search TEXT...", {}},
      {"info ID", {}},
      {"install ID... [--accept-reach TOKEN] [--prepared TOKEN]", {}},
      {"update [ID...] [--accept-reach TOKEN]", {"every update when no id is given"}},
      {"remove ID...", {}},
      {"restore-previous", {"restore the previous replaced packages on the same base"}},
      {"checkpoint DIR | restore-checkpoint DIR", {"save or restore all managed packages and their registry"}},
      {"fetch ID... [--for VERSION]", {"download into the cache only, checked against that nexil version"}},
      {"link DIR...", {"link a plugin folder of your own into the shell, to work on it"}},
      {"social", {"publish your votes, reactions and installs (hub.social in config.json)"}},
      {"counts [--max-age SECONDS]",
       {"what everyone else did with each item, read from the relays now",
        "(the last read when younger than SECONDS, default 300)"}},
      {"open [ID]", {"the Hub page in your family's Settings, at one item if given"}},
      {"refresh | changed KIND", {"ask the running shell to read the hub again"}},
  };
  return rows;
}

const std::vector<UsageRow>& repoRows() {
  static const std::vector<UsageRow> rows = {
      {"check [--base REF] [--maintainer] [--development]",
       {"what CI runs on a pull request: one item changed, valid, version raised,",
        "IPC documented, every language whole, the added lines on the family's",
        "tokens, families left to their maintainers, other items in their own lane",
        "(default origin/main). Run it until it prints nothing to fix"}},
      {"validate [--fix] [ITEM_DIR...]",
       {"check every item, or the given ones (--fix writes missing qmldir files)"}},
      {"audit [ITEM_DIR...] [--markdown]",
       {"what each item may do, runs, reaches and touches, and its quality score"}},
      {"bumps [--base REF]", {"changed items must raise their version (default origin/main; check does it too)"}},
      {"new KIND ID [--author GH]", {"start an item from templates/KIND"}},
      {"build [--out DIR] [--packages-at URL] [--base COMMIT]",
       {"index.json, packages, previews, gallery (default dist); URL: where each",
        "package is also downloaded and counted (the packages release); COMMIT: the",
        "nexil commit its plugins need (the prerelease catalogue)"},
       true},
      {"stats [--repo OWNER/NAME] [--no-relays] [--out FILE]",
       {"downloads from the packages release and the relays' counts, into stats.json"},
       true},
      {"submit ITEM_DIR [--base REF] [--dry-run]",
       {"check an item, commit it on a branch, push to your fork, open the pull request"}},
      {"preview ITEM_DIR --shot SCREENSHOT", {"1280x800, cropped to fill"}},
      {"preview ITEM_DIR --wallpaper IMG [--shot PNG] [--side left|right]", {"a widget on a wallpaper"}},
  };
  return rows;
}

// Descriptions start after 40 columns, or two spaces after a synopsis
// that reaches that far.
constexpr size_t kDescriptionColumn = 40;

void appendRows(std::string& out, const std::vector<UsageRow>& rows) {
  const std::string indent(kDescriptionColumn, ' ');
  for (const UsageRow& row : rows) {
    std::string line = "  " + std::string(row.synopsis);
    size_t next = 0;
    if (!row.below && !row.description.empty()) {
      // `  sources` is 9 characters long, so 31 spaces bring its description to column 40. A line
      // that already has 40 or more gets two spaces and its description starts further right.
      line += line.size() < kDescriptionColumn ? std::string(kDescriptionColumn - line.size(), ' ') : "  ";
      line += row.description[0];
      next = 1;
    }
    out += line + "\n";
    // Starts at 1 when the first description line went beside the synopsis, at 0 when `below`
    // keeps them all underneath.
    for (; next < row.description.size(); ++next) out += indent + std::string(row.description[next]) + "\n";
  }
}

// These lists decide how runHub and hubClient route a verb. A reading verb runs under the hub
// lock, and one that hubClient does not send to report() ends up in listing(). A changing verb
// needs a branch in change() as well, since the last case there is the fallback. A verb in none of
// the lists goes on to the repo tools or the running shell.
constexpr std::array<std::string_view, 6> kReadingVerbs = {"status", "sources", "sync", "list", "search", "info"};
constexpr std::array<std::string_view, 6> kChangingVerbs = {"install", "update", "remove",
                                                            "fetch",   "link",   "restore-previous"};
constexpr std::array<std::string_view, 2> kCheckpointVerbs = {"checkpoint", "restore-checkpoint"};

bool isReadingVerb(std::string_view verb) { return std::ranges::find(kReadingVerbs, verb) != kReadingVerbs.end(); }
bool isChangingVerb(std::string_view verb) { return std::ranges::find(kChangingVerbs, verb) != kChangingVerbs.end(); }
bool isCheckpointVerb(std::string_view verb) {
  return std::ranges::find(kCheckpointVerbs, verb) != kCheckpointVerbs.end();
}

// Registry tokens, approval tokens and prepared tokens are all this long.
constexpr size_t kTokenLength = 64;

// Usage failures point at the usage text.
hub::Error usage(std::string message) { return hub::Error{std::move(message) + " (nexil hub --help)", 2}; }

// The text at `key`, empty when it is missing or not a text; it lives as
// long as the item.
std::string_view text(const Item& item, std::string_view key) {
  if (!item.is_object()) return {};
  auto it = item.find(key);
  if (it == item.end() || !it->is_string()) return {};
  return it->get_ref<const std::string&>();
}

// Only a JSON true counts: a missing key, null, the number 1 or the text "true" all give false.
bool isTrue(const Item& item, std::string_view key) {
  if (!item.is_object()) return false;
  auto it = item.find(key);
  return it != item.end() && it->is_boolean() && it->get<bool>();
}

// A float64 as strconv.FormatFloat(v, 'g', -1, 64) writes it: the
// shortest digits, in exponent form when the exponent is below -4 or at
// least 6.
std::string goFloat(double v) {
  // Zero is settled here, where the sign bit is all that tells -0 from 0.
  if (v == 0) return std::signbit(v) ? "-0" : "0";
  char buf[64];
  // Scientific form gives the shortest digits and the exponent separately, to be laid out again
  // below. 1234.5 arrives as 1.2345e+03, which leaves the digits 12345 and the exponent 3.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string sci(buf, end);
  bool negative = sci.front() == '-';
  if (negative) sci.erase(0, 1);
  size_t e = sci.find('e');
  std::string digits = sci.substr(0, e);
  digits.erase(std::remove(digits.begin(), digits.end(), '.'), digits.end());
  int exp = std::atoi(sci.c_str() + e + 1);
  std::string out = negative ? "-" : "";
  // 1200000 has exponent 6 and becomes 1.2e+06; the exponent is padded to at least two digits.
  if (exp < -4 || exp >= 6) {
    out += digits.substr(0, 1);
    if (digits.size() > 1) out += "." + digits.substr(1);
    out += exp < 0 ? "e-" : "e+";
    int a = std::abs(exp);
    if (a < 10) out += "0";
    out += std::to_string(a);
    return out;
  }
  // 0.05 has the digit 5 and exponent -2, so one zero goes between the point and the digit.
  if (exp < 0) return out + "0." + std::string(static_cast<size_t>(-exp - 1), '0') + digits;
  // The point falls after exp + 1 digits. 1200 has digits 12 and exponent 3, so two zeros are
  // added and no point; 1234.5 is split after four digits.
  size_t point = static_cast<size_t>(exp) + 1;
  if (digits.size() <= point) return out + digits + std::string(point - digits.size(), '0');
  return out + digits.substr(0, point) + "." + digits.substr(point);
}

// A decoded value as Go's %v prints it.
std::string plain(const nlohmann::json& v) {
  // Lists and maps are written recursively, with spaces and no quotes: [1, "a", null] gives [1 a
  // <nil>], and {"b": 1, "a": true} gives map[a:true b:1].
  switch (v.type()) {
    case nlohmann::json::value_t::string:
      return v.get<std::string>();
    case nlohmann::json::value_t::boolean:
      return v.get<bool>() ? "true" : "false";
    // Every number of a decoded item is a float64.
    case nlohmann::json::value_t::number_float:
    // Integers go through double as well, so 1000000 is printed as 1e+06.
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
      return goFloat(v.get<double>());
    case nlohmann::json::value_t::array: {
      std::string out = "[";
      for (size_t i = 0; i < v.size(); ++i) out += (i ? " " : "") + plain(v[i]);
      return out + "]";
    }
    case nlohmann::json::value_t::object: {
      // A map's keys come out sorted, as nlohmann's map keeps them.
      std::string out = "map[";
      bool first = true;
      for (const auto& [k, e] : v.items()) {
        out += (first ? "" : " ") + k + ":" + plain(e);
        first = false;
      }
      return out + "]";
    }
    default:
      return "<nil>";
  }
}

// Characters that gained a lower case after Unicode 13, the version of
// the Go toolchain whose lower-casing search follows; there they have
// none.
bool newerCase(char32_t cp) {
  return cp == 0x2C2F || cp == 0xA7C0 || cp == 0xA7D0 || cp == 0xA7D6 || cp == 0xA7D8 ||
         (cp >= 0x10570 && cp <= 0x10595);
}

// Go's %-*s: padded with spaces to `width` characters (runes; each byte
// outside UTF-8 counting as one).
std::string padded(std::string_view s, size_t width) {
  size_t n = base::utf8::count(s, base::utf8::Replace::PerByte);
  std::string out(s);
  // A text longer than the width is kept whole and pushes the columns after it to the right.
  if (n < width) out.append(width - n, ' ');
  return out;
}

std::string localMinute(std::int64_t unix) {
  std::time_t t = static_cast<std::time_t>(unix);
  struct tm tm {};
  // A time that cannot be broken down into a date is shown as its plain number of seconds.
  if (localtime_r(&t, &tm) == nullptr) return std::to_string(unix);
  char buf[64];
  size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M", &tm);
  return std::string(buf, n);
}

// strconv.Atoi: an optional sign, then decimal digits only, in range.
std::optional<std::int64_t> atoi64(std::string_view s) {
  std::string_view digits = s;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) digits.remove_prefix(1);
  // Checking the digits first rejects an empty text, a lone sign, spaces and a double sign such as
  // `+-5`.
  if (digits.empty() || !std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  std::int64_t v = 0;
  // from_chars accepts a minus but not a plus, so a plus is skipped: `+15` gives 15 and `-15`
  // keeps its sign. A number out of range comes back as an error code and gives no value.
  const char* first = s.data() + (s[0] == '+' ? 1 : 0);
  auto [p, ec] = std::from_chars(first, s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

// Seconds as a duration in nanoseconds, wrapping as Go's multiplication
// of a Duration does.
std::int64_t seconds(std::int64_t n) {
  // The product is formed in unsigned arithmetic, where overflow is defined. 60 gives
  // 60'000'000'000, while 9'223'372'037 no longer fits and wraps to a negative age.
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(n) * static_cast<std::uint64_t>(kSecond));
}

ordered_json encodeItems(const std::vector<Item>& items) {
  ordered_json list = ordered_json::array();
  for (const Item& item : items) list.push_back(hub::encodeItem(item));
  return list;
}

ordered_json failureObject(const hub::Error& e) {
  // ordered_json keeps the order of insertion, so keys are printed in the order they are assigned;
  // the replies built by hand here assign them alphabetically.
  ordered_json out = ordered_json::object();
  out["code"] = e.Code;
  out["error"] = e.Msg;
  out["ok"] = false;
  return out;
}

// `list`, `search` and `info` over the annotated catalogue.
hub::Result<int> listing(hub::Env& env, std::string_view verb, Args args, bool json) {
  base::proc::Writer& out = base::proc::Stdout();
  ListFilter filter;
  // Arguments are checked before the catalogue is asked for, so a usage error costs no reading or
  // fetching.
  if (verb == "info") {
    if (args.size() != 1) return std::unexpected(usage("nexil hub info ID"));
  } else if (verb == "search") {
    if (args.empty()) return std::unexpected(usage("nexil hub search TEXT..."));
  } else {
    auto parsed = listFilter(args);
    if (!parsed) return std::unexpected(parsed.error());
    filter = std::move(*parsed);
  }
  // Annotate has to come before the filters, as they read keys that tell what is installed and
  // what has an update.
  std::vector<Item> items = env.Annotate(env.Catalogue(kListingAge).first);

  if (verb == "info") {
    // The id must match whole and with the same case, unlike in `search`.
    auto found = std::ranges::find_if(items, [&](const Item& item) {
      auto id = item.find("id");
      return id != item.end() && id->is_string() && id->get<std::string>() == args[0];
    });
    if (found == items.end()) {
      return std::unexpected(hub::fail(7, "no item %q in the hub; try: nexil hub search", args[0]));
    }
    // Both forms are JSON. With --json the item is wrapped in a one-object reply; without it the
    // bare item is printed, indented for reading.
    if (json) {
      ordered_json reply = ordered_json::object();
      reply["item"] = hub::encodeItem(*found);
      reply["ok"] = true;
      printJSON(out, reply);
    } else {
      out.write(gofmt::MarshalIndent(hub::encodeItem(*found), "", "  ", gofmt::HTML::Escape) + "\n");
    }
    return 0;
  }

  // Kept items are moved out of `items`, which is not read again after this point.
  std::vector<Item> kept;
  if (verb == "search") {
    std::vector<std::string> terms(args.begin(), args.end());
    for (Item& item : items) {
      if (searchKeeps(item, terms)) kept.push_back(std::move(item));
    }
  } else {
    for (Item& item : items) {
      if (filter.keeps(item)) kept.push_back(std::move(item));
    }
  }
  if (json) {
    ordered_json reply = ordered_json::object();
    reply["items"] = encodeItems(kept);
    reply["ok"] = true;
    printJSON(out, reply);
  } else {
    printItems(out, kept);
  }
  return 0;
}

// `status`, `sources` and `sync`: every source's line and the updates.
hub::Result<int> report(hub::Env& env, std::string_view verb, Args args, bool json) {
  // The age decides how old a stored catalogue may be, so a bad option has to be refused before
  // any source is read.
  auto maxAge = reportMaxAge(verb, args);
  if (!maxAge) return std::unexpected(maxAge.error());
  auto [offered, sources] = env.Catalogue(*maxAge);
  std::vector<Item> items = env.Annotate(std::move(offered));
  // Counted on the annotated items and before they are encoded, so that the JSON reply and the
  // text lines give the same number.
  const std::int64_t updates = countUpdates(items);

  base::proc::Writer& out = base::proc::Stdout();
  if (json) {
    ordered_json reply = ordered_json::object();
    reply["items"] = encodeItems(items);
    reply["nexil"] = env.Version;
    reply["ok"] = true;
    ordered_json rows = ordered_json::array();
    for (const hub::Source& s : sources) rows.push_back(s.toJSON());
    reply["sources"] = std::move(rows);
    reply["updates"] = updates;
    printJSON(out, reply);
  } else {
    std::string lines = sourceLines(sources);
    if (updates > 0) lines += fmt::format("{} update(s): nexil hub update\n", updates);
    out.write(lines);
  }
  // The report is printed in either case, and the status then says whether it is worth anything. A
  // source that failed but still has items counts as usable. Status 5 means that each source has
  // an error and no items, or that there are no sources at all.
  bool usable = std::ranges::any_of(sources, [](const hub::Source& s) { return s.error.empty() || s.count > 0; });
  return usable ? 0 : 5;
}

// A running shell reads the hub again when told; a change the shell made
// itself through us it already knows about.
void tellShell(const std::vector<hub::ResultRow>& rows) {
  if (rows.empty()) return;
  // When the shell itself started this process it sets the variable, and the call back into it is
  // left out.
  if (!shell::Getenv("NEXIL_HUB_FROM_SHELL").empty()) return;
  shellCall("hub", {"changed", "all"});
}

ordered_json rowsJSON(const std::vector<hub::ResultRow>& rows) {
  ordered_json list = ordered_json::array();
  for (const hub::ResultRow& row : rows) list.push_back(row.toJSON());
  return list;
}

std::string rowLines(const std::vector<hub::ResultRow>& rows) {
  if (rows.empty()) return "everything is up to date\n";
  std::string out;
  for (const hub::ResultRow& row : rows) {
    // `removed` is tested first and wins over `changed`. A changed row without a `from` version is
    // a new install; with one it is an update.
    if (row.removed) {
      out += "removed " + row.id + "\n";
    } else if (row.changed) {
      out += fmt::format("{} {} {}\n", row.from.empty() ? "installed" : "updated", row.id, row.version);
    } else {
      out += fmt::format("{} {} is already installed\n", row.id, row.version);
    }
  }
  return out;
}

// `checkpoint DIR` and `restore-checkpoint DIR`; the shell is not told, as
// a checkpoint is taken or put back around other steps that tell it.
hub::Result<int> checkpointVerb(hub::Env& env, const std::string& verb, const std::vector<std::string>& args,
                                bool json) {
  if (args.size() != 1) return std::unexpected(usage(fmt::format("nexil hub {} DIRECTORY", verb)));
  // The registry token in the reply below is read after this call, so it is the one the operation
  // left in env.
  auto done = verb == "checkpoint" ? env.Checkpoint(args[0]) : env.RestoreCheckpoint(args[0]);
  if (!done) return std::unexpected(done.error());
  if (json) {
    ordered_json reply = ordered_json::object();
    reply["ok"] = true;
    reply["registry"] = env.RegistryToken;
    printJSON(base::proc::Stdout(), reply);
  } else {
    base::proc::Stdout().write(fmt::format("{}: {}\n", verb, args[0]));
  }
  return 0;
}

// `install`, `update`, `remove`, `link`, `fetch` and `restore-previous`:
// the options each takes, then one operation, whose own lock keeps other
// processes out.
hub::Result<int> change(hub::Env& env, const std::string& verb, std::vector<std::string> args, bool json) {
  base::proc::Writer& out = base::proc::Stdout();
  std::string prepared;
  if (verb == "install") {
    // Taken out together with its value before ids are collected, otherwise both words would be
    // installed as ids. In other verbs the option is not recognised here.
    if (auto at = std::ranges::find(args, "--prepared"); at != args.end()) {
      auto value = std::next(at);
      if (value == args.end() || value->size() != kTokenLength) {
        return std::unexpected(usage("--prepared requires the token returned by hub fetch --json"));
      }
      prepared = *value;
      args.erase(at, std::next(value));
    }
  }
  if (verb == "install" || verb == "update") {
    // Only approvals given in this command count.
    env.ReachApprovals.clear();
    std::vector<std::string> ids;
    // Splits the words into approval tokens and ids. `clock --accept-reach TOKEN` leaves `clock`
    // as the one id and puts the token into env; the ++i skips the value so that it is not read
    // again.
    for (size_t i = 0; i < args.size(); ++i) {
      if (args[i] != "--accept-reach") {
        ids.push_back(args[i]);
        continue;
      }
      if (i + 1 == args.size()) return std::unexpected(usage("--accept-reach requires the token from hub info"));
      if (args[i + 1].size() != kTokenLength) return std::unexpected(usage("invalid permission approval token"));
      env.ReachApprovals.insert(args[++i]);
    }
    // An approval covers one item, so it needs exactly one id and one token. This also refuses
    // `update --accept-reach TOKEN` without an id, which would otherwise stretch the approval over
    // every update.
    if (!env.ReachApprovals.empty() && (ids.size() != 1 || env.ReachApprovals.size() != 1)) {
      return std::unexpected(usage("approve an individual item by id"));
    }
    args = std::move(ids);
  }
  if (verb == "restore-previous") {
    if (!args.empty()) return std::unexpected(usage("nexil hub restore-previous"));
  } else if (verb != "update" && args.empty()) {
    return std::unexpected(usage(fmt::format("nexil hub {} ID...", verb)));
  }

  if (verb == "fetch") {
    std::string version;
    if (auto at = std::ranges::find(args, "--for"); at != args.end() && std::next(at) != args.end()) {
      version = *std::next(at);
      args.erase(at, std::next(at, 2));
    }
    // Asked again because the option has been removed since the first check: `fetch --for VERSION`
    // has two words and passes above, but names no item.
    if (args.empty()) return std::unexpected(usage("nexil hub fetch ID... [--for VERSION]"));
    hub::Prepared fetched = env.FetchPrepared(args, version);
    // Fetching ends in this block and does not tell the shell, as it downloads into the cache
    // only. An error drops the rows, so nothing is printed as fetched.
    if (fetched.error) return std::unexpected(*fetched.error);
    if (json) {
      ordered_json reply = ordered_json::object();
      reply["ok"] = true;
      reply["prepared"] = fetched.token;
      reply["registry"] = env.RegistryToken;
      reply["results"] = rowsJSON(fetched.rows);
      printJSON(out, reply);
    } else {
      std::string lines;
      for (const hub::ResultRow& row : fetched.rows) lines += fmt::format("fetched {} {}\n", row.id, row.version);
      out.write(lines);
    }
    return 0;
  }

  // Only `install` can have filled `prepared`, so testing it first cannot divert another verb. The
  // last case stands for `restore-previous`; a changing verb without its own branch would fall
  // into it.
  hub::Changes changes = !prepared.empty()   ? env.InstallPrepared(args, prepared)
                         : verb == "install" ? env.Install(args)
                         : verb == "update" ? env.Update(args)
                         : verb == "remove" ? env.Remove(args)
                         : verb == "link"   ? env.LinkLocal(args)
                                            : env.UndoPrevious();
  // Told before the error is looked at, so that rows finished ahead of a failure still reach the
  // shell.
  tellShell(changes.rows);
  if (changes.error) return std::unexpected(*changes.error);
  if (json) {
    ordered_json reply = ordered_json::object();
    reply["ok"] = true;
    reply["registry"] = env.RegistryToken;
    reply["results"] = rowsJSON(changes.rows);
    printJSON(out, reply);
  } else {
    out.write(rowLines(changes.rows));
  }
  return 0;
}

// The steps every verb of the hub client shares, then the verb. The exit
// code, or the failure that runHub reports.
hub::Result<int> hubClient(const std::string& verb, Args given, bool json) {
  hub::Env env = hub::Default();
  // A copy, because options are erased from it as they are understood.
  std::vector<std::string> args(given.begin(), given.end());
  // Has to run before the verbs see the words: change() would take `--expect` and its token for
  // ids, and report() would refuse them.
  if (auto common = takeCommonOptions(verb, args, env); !common) return std::unexpected(common.error());
  // These verbs leave before the lock below is taken, as their operation does its own locking.
  if (isChangingVerb(verb)) return change(env, verb, std::move(args), json);
  if (isCheckpointVerb(verb)) return checkpointVerb(env, verb, args, json);
  // Held until the verb ends, so that nothing changes what it reads.
  auto lock = env.lock();
  if (!lock) return std::unexpected(lock.error());
  if (verb == "status" || verb == "sources" || verb == "sync") return report(env, verb, args, json);
  return listing(env, verb, args, json);
}

}  // namespace

hub::Result<> takeCommonOptions(std::string_view verb, std::vector<std::string>& args, hub::Env& env) {
  // Searches again on each call, since an erase invalidates iterators found earlier.
  auto at = [&](std::string_view word) { return std::ranges::find(args, word); };
  if (auto held = at("--preserve-held"); held != args.end()) {
    // `install` qualifies only with --prepared, which must therefore still be among the words;
    // change() removes it later.
    bool allowed = verb == "fetch" || (verb == "install" && at("--prepared") != args.end());
    if (!allowed) return std::unexpected(usage("--preserve-held requires a prepared base update"));
    env.PreserveHeld = true;
    args.erase(held);
  }
  static constexpr std::array<std::string_view, 5> kExpecting = {"install", "update", "fetch", "checkpoint",
                                                                 "restore-checkpoint"};
  if (std::ranges::find(kExpecting, verb) != kExpecting.end()) {
    if (auto expect = at("--expect"); expect != args.end()) {
      // The end is tested before the value is read, so `--expect` as the last word is a usage
      // error. Accepted values are `absent` and a text of 64 bytes; its characters are not
      // examined here.
      auto value = std::next(expect);
      if (value == args.end() || (*value != "absent" && value->size() != 64)) {
        return std::unexpected(usage("--expect requires a Hub registry token"));
      }
      env.ExpectedRegistry = *value;
      args.erase(expect, std::next(value));
    }
  }
  return {};
}

std::string hubUsage() {
  // The text ends without a newline, which runHub adds when it prints it.
  std::string out = "Usage: nexil hub <verb> [args] [--json]\n\n";
  appendRows(out, userRows());
  out += "\nIn a hub repo:\n";
  appendRows(out, repoRows());
  out +=
      "\nExit codes: 0 ok, 1 error, 2 usage, 3 a local item of that name exists that the hub did not install,\n"
      "4 needs a newer nexil, 5 network, 6 package failed its checksum, 7 unknown id, 8 pulled from the hub, "
      "9 permission review required.";
  return out;
}

void printItems(base::proc::Writer& out, const std::vector<Item>& items) {
  if (items.empty()) {
    out.write("nothing here\n");
    return;
  }
  // Points into the caller's list, which stays unchanged while the rows are sorted.
  struct Row {
    std::string key;
    const Item* item;
  };
  std::vector<Row> rows;
  size_t width = 0;
  for (const Item& item : items) {
    std::string_view id = text(item, "id");
    // The id column needs the widest id as it will be shown, so all items are measured before a
    // line is built.
    width = std::max(width, gofmt::Shown(id).size());
    std::string key(text(item, "kind"));
    // The zero byte sorts below every other byte, so rows are ordered by kind and then by id, even
    // when one kind begins with another: `bar` items all come before `bar-x` items. Equal keys
    // keep the order of the list.
    key += '\0';
    key += id;
    rows.push_back({std::move(key), &item});
  }
  std::ranges::stable_sort(rows, {}, &Row::key);
  std::string lines;
  for (const Row& row : rows) {
    const Item& item = *row.item;
    // An update outranks being installed, so an item with both gets the arrow. The blank keeps the
    // columns of other items in line.
    std::string_view mark = isTrue(item, "update") ? "↑" : !text(item, "installed").empty() ? "●" : " ";
    lines += fmt::format("{} {}  {}  {}  {}\n", mark, padded(gofmt::Shown(text(item, "id")), width),
                         padded(gofmt::Shown(text(item, "kind")), 10), padded(gofmt::Shown(text(item, "version")), 8),
                         gofmt::Shown(text(item, "summary")));
  }
  out.write(lines);
}

void printJSON(base::proc::Writer& out, const ordered_json& value) {
  out.write(gofmt::Marshal(value, gofmt::HTML::Keep) + "\n");
}

std::vector<std::string> strs(const Item& item, std::string_view key) {
  std::vector<std::string> out;
  if (!item.is_object()) return out;
  auto it = item.find(key);
  if (it == item.end() || !it->is_array()) return out;
  // Elements that are not texts are kept in printed form, so the list ["a", 3] gives `a` and `3`.
  for (const auto& e : *it) out.push_back(plain(e));
  return out;
}

std::string goLower(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    // next() moves i past what it decoded, which is why the loop header has no step.
    char32_t cp = base::utf8::next(s, i, base::utf8::Replace::PerByte);
    char32_t lower = newerCase(cp) ? cp : static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(cp)));
    base::utf8::append(out, lower);
  }
  return out;
}

bool ListFilter::keeps(const Item& item) const {
  // The conditions add up: with both flags and a kind set, an item must pass all three. An empty
  // kind sets no limit.
  if (installed && text(item, "installed").empty()) return false;
  if (updates && !isTrue(item, "update")) return false;
  return kind.empty() || text(item, "kind") == kind;
}

hub::Result<ListFilter> listFilter(Args args) {
  ListFilter f;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--installed") {
      f.installed = true;
    } else if (a == "--updates") {
      f.updates = true;
    } else if (a == "--kind" && i + 1 < args.size()) {
      f.kind = args[++i];
      if (!hub::knownKind(f.kind)) {
        // The message lists the names from the table itself, so a new kind appears without a
        // change here.
        std::string names;
        for (const hub::Kind& k : hub::Kinds()) names += (names.empty() ? "" : ", ") + std::string(k.Name);
        return std::unexpected(usage("--kind is one of: " + names));
      }
    } else {
      return std::unexpected(usage("unknown argument " + a));
    }
  }
  return f;
}

bool searchKeeps(const Item& item, const std::vector<std::string>& terms) {
  std::string haystack;
  if (item.is_object()) {
    auto id = item.find("id");
    // The id goes through plain(), so one that is not a text can still be found; the fields below
    // count only as texts.
    haystack = id != item.end() ? plain(*id) : std::string();
  }
  for (const char* key : {"name", "summary", "description"}) {
    // The space keeps fields apart, so a term without spaces cannot match across two of them: id
    // `clock` and name `Wide` do not answer to `kw`.
    haystack += ' ';
    haystack += text(item, key);
  }
  for (const char* key : {"tags", "authors"}) {
    for (const std::string& s : strs(item, key)) haystack += " " + s;
  }
  haystack = goLower(haystack);
  // Both sides are lowered the same way, and each term must occur somewhere, in any field and
  // order. No terms would keep everything; listing() refuses that case beforehand.
  return std::ranges::all_of(terms, [&](const std::string& t) { return haystack.find(goLower(t)) != std::string::npos; });
}

hub::Result<std::int64_t> reportMaxAge(std::string_view verb, Args args) {
  // Zero makes `sync` accept no stored age, while the other verbs start from six hours. Later
  // options override this and each other, from left to right.
  std::int64_t maxAge = verb == "sync" ? 0 : kListingAge;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    std::optional<std::string_view> value;
    if (a == "--cached") {
      maxAge = -1;
      continue;
    }
    if (a == "--max-age" && i + 1 < args.size()) {
      value = args[++i];
    } else if (a.starts_with("--max-age=")) {
      // Ten is the length of `--max-age=`, so `--max-age=60` leaves `60`. The view points into the
      // argument and is used within this round of the loop.
      value = std::string_view(a).substr(10);
    } else {
      return std::unexpected(usage("unknown argument " + a));
    }
    auto n = atoi64(*value);
    if (!n) return std::unexpected(usage("--max-age takes seconds"));
    // A negative number is accepted here, unlike in countsMaxAge.
    maxAge = seconds(*n);
  }
  return maxAge;
}

std::string sourceLines(const std::vector<hub::Source>& sources) {
  std::string out;
  for (const hub::Source& s : sources) {
    const std::string& label = s.name.empty() ? s.source : s.name;
    // Zero or less stands for a source that has not been fetched, which would otherwise be shown
    // as a date around 1970.
    std::string when = s.fetched <= 0 ? "never" : localMinute(s.fetched);
    out += fmt::format("{}: {} items, fetched {}", gofmt::Shown(label), s.count, when);
    if (!s.error.empty()) out += " (" + gofmt::Shown(s.error) + ")";
    out += "\n";
  }
  return out;
}

std::int64_t countUpdates(const std::vector<Item>& items) {
  return std::ranges::count_if(items, [](const Item& item) {
    // Counts only updates that can go ahead: the item must be compatible, without a conflict and
    // not blocked. The number can therefore be lower than the arrows printItems shows, which look
    // at `update` alone.
    if (!isTrue(item, "update") || !isTrue(item, "compatible") || isTrue(item, "conflict")) return false;
    auto blocked = item.find("blocked");
    // A missing, empty or non-text reason does not block.
    return blocked == item.end() || !blocked->is_string() || blocked->get<std::string>().empty();
  });
}

// Each call starts a new 20 seconds on the steady clock, so setting the system time does not
// stretch or shorten them.
hub::Deadline socialDeadline() { return std::chrono::steady_clock::now() + kSocialTime; }

int social() {
  hub::Env env = hub::Default();
  auto line = env.Social(socialDeadline());
  if (!line) {
    base::proc::Stderr().write("nexil hub: " + line.error().Msg + "\n");
    return line.error().Code;
  }
  base::proc::Stdout().write(*line + "\n");
  return 0;
}

// Only the first --max-age counts, and only with a non-negative integer.
std::int64_t countsMaxAge(Args args) {
  auto at = std::ranges::find(args, std::string_view("--max-age"));
  // A missing or unusable value falls back to 300 seconds and is no usage error: `--max-age x` and
  // `--max-age -5` both read as if the option were absent.
  if (at == args.end() || at + 1 == args.end()) return kCountsAge;
  auto n = atoi64(*(at + 1));
  return n && *n >= 0 ? seconds(*n) : kCountsAge;
}

int counts(Args args, bool json) {
  hub::Env env = hub::Default();
  auto got = env.Counts(socialDeadline(), countsMaxAge(args));
  base::proc::Writer& out = base::proc::Stdout();
  if (!got) {
    // With --json a failure is reported twice: as an object on stdout for the program reading it,
    // and as text on stderr.
    if (json) printJSON(out, failureObject(got.error()));
    base::proc::Stderr().write("nexil hub: " + got.error().Msg + "\n");
    return got.error().Code;
  }
  if (json) {
    printJSON(out, hub::toJSON(*got));
    return 0;
  }
  std::string lines;
  // Each item gets one line, with its reactions appended in the order the map yields them.
  for (const auto& [id, stats] : got->Items) {
    lines += fmt::format("{} up {}  down {}  installs {}", padded(gofmt::Shown(id), 24), stats.Up, stats.Down,
                         stats.Installs);
    for (const auto& [reaction, count] : stats.Reactions)
      lines += fmt::format("  {} {}", gofmt::Shown(reaction), count);
    lines += "\n";
  }
  out.write(lines);
  return 0;
}

int runHub(Args given) {
  bool json = false;
  std::vector<std::string> rest;
  // --json is recognised at any position, so it is removed before the verb is read: `--json list`
  // and `list --json` are the same.
  for (const std::string& a : given) {
    if (a == "--json") json = true;
    else rest.push_back(a);
  }
  const std::string verb = rest.empty() ? "" : rest[0];
  // A view into `rest`, which must stay unchanged while args is in use. The empty case is separate
  // because subspan(1) needs at least one word.
  Args args = rest.empty() ? Args() : Args(rest).subspan(1);

  if (verb.empty() || verb == "-h" || verb == "help" || verb == "--help") {
    base::proc::Stdout().write(hubUsage() + "\n");
    return 0;
  }
  if (isReadingVerb(verb) || isChangingVerb(verb) || isCheckpointVerb(verb)) {
    auto r = hubClient(verb, args, json);
    if (r) return *r;
    // The failure's code serves both as `code` in the object and as the exit status, so the two
    // agree.
    if (json) printJSON(base::proc::Stdout(), failureObject(r.error()));
    base::proc::Stderr().write("nexil hub: " + r.error().Msg + "\n");
    return r.error().Code;
  }
  if (isRepoVerb(verb)) return runHubRepo(verb, args, json);
  if (verb == "social") return social();
  if (verb == "counts") return counts(args, json);
  if (verb == "open") {
    if (args.size() > 1) {
      base::proc::Stderr().write("Usage: nexil hub open [ID]\n");
      return 2;
    }
    // Without an id the Hub page is opened, with one the page at that item. If the dispatch
    // returns no status, the result is 1.
    std::vector<std::string> call = args.empty() ? std::vector<std::string>{"settingsNav", "open", "hub"}
                                                 : std::vector<std::string>{"settingsNav", "openHubItem", args[0]};
    return dispatchIPC("", std::move(call), false).value_or(1);
  }
  // Everything else is a function of the shell's own hub target.
  std::vector<std::string> call = {"hub"};
  // Passes on the words as given, not `rest`, so --json reaches the shell too: `ping --json` is
  // sent as hub, ping, --json.
  call.insert(call.end(), given.begin(), given.end());
  return dispatchIPC("", std::move(call), false).value_or(1);
}

// The word itself comes first in a handler's arguments, so there is one to drop.
std::optional<int> hubWord(Args words) { return runHub(words.subspan(1)); }

}  // namespace nexil::cmd
