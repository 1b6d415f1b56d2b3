/*
 * Turns the arguments of the runtime-bundle helper and the environment into one operation on the
 * prebuilt parts, and its result into output and an exit status. Command builds an Options value,
 * dispatches on the action word and gathers an operation's failure in a single result that is
 * mapped to a status at the end. Behind and VerifyActive look at the data home through rooted
 * handles: the first compares the selected pins with the links and generations found there, the
 * second compares active generations with their own receipts and needs no pins.
 */
#include "nexil/prebuilt/command.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <ostream>
#include <streambuf>

#include "base/path.h"
#include "base/writer_stream.h"
#include "base/xdg.h"
#include "nexil/prebuilt/addon.h"
#include "nexil/prebuilt/bundle.h"
#include "nexil/prebuilt/cli_install.h"
#include "nexil/prebuilt/http.h"
#include "nexil/prebuilt/links.h"
#include "nexil/prebuilt/record.h"

namespace nexil::prebuilt {

namespace {

// filepath.Join: empty elements dropped, the result cleaned.
std::string join(std::string_view a, std::string_view b) {
  // An empty element has to be dropped before the slash is added: joining "" and "x" the long way
  // would give the absolute path "/x".
  if (a.empty()) return base::clean_path(b);
  if (b.empty()) return base::clean_path(a);
  std::string s(a);
  s += '/';
  s += b;
  return base::clean_path(s);
}

// Gathers the lines first so that the writer gets one write, and none at all for an empty list.
void printLines(base::proc::Writer& out, const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& l : lines) {
    text += l;
    text += '\n';
  }
  if (!text.empty()) out.write(text);
}

// Whether `name` beneath `root` can be looked at and exists; a failure to
// look counts as absence.
bool exists(const payload::Root& root, const std::string& name) {
  struct stat st;
  // The entry itself is examined and not what it points to, so a dangling symlink counts as
  // existing.
  return ::fstatat(root.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

// Whether the selected part is in its generation as pinned.
bool present(const payload::Root& home, const Generation& gen, const Selection& part, const Options& options) {
  // A part with With set is judged by a digest record and files under its own name in the
  // generation; the bundle and store checks below do not apply to it.
  if (!part.With.empty()) {
    return digestRecordIs(gen.root, "." + part.Name + ".sha256", part.Sha256) && filesPresent(gen.root, part.Name);
  }
  if (!bundleReady(gen.root, gen.linked, part)) return false;
  // With a store configured, the version entry must also be a link whose text is exactly the
  // store's path: for store /s and runtime 1.2.3 that is /s/runtime/1.2.3.
  if (options.Store.empty()) return true;
  auto target = home.readLink(part.Dest + "/" + part.Version);
  return target && *target == options.Store + "/" + part.Dest + "/" + part.Version;
}

}  // namespace

std::expected<std::vector<std::string>, Error> Behind(const Options& options) {
  auto read = ReadManifest(options.Pins);
  if (!read.status) return std::unexpected(read.status.error());
  auto selected = Selected(read.manifest, options);
  if (!selected) return std::unexpected(selected.error());
  // Emptied only after the manifest and the selection have been checked, so a broken pin file is
  // an error even with prebuilt parts switched off.
  if (options.Disabled) selected->clear();
  std::vector<std::string> lines;
  if (!options.DataHome.starts_with('/')) return std::unexpected(Error("prebuilt data home must be absolute"));
  auto home = payload::Root::Open(join(options.DataHome, "nexil"));
  // A data directory that does not exist is no failure: nothing is installed, and the loop reports
  // each selected part as none.
  if (!home && !home.error().missing()) return std::unexpected(Error(home.error()));
  for (const auto& part : *selected) {
    auto report = [&](std::string_view state) {
      lines.push_back(part.Name + "\t" + std::string(state) + "\t" + part.Version);
    };
    if (!home) {
      report("none");
      continue;
    }
    auto target = currentLink(*home, part.Dest);
    if (!target) return std::unexpected(target.error());
    std::string state = target->empty() ? "none" : base::base_name(*target);
    // Looked at before the generation, because a pending operation outranks whatever state the
    // disk shows. The link journal lies at the top of the data directory and so marks every
    // selected part; a stage file marks only its own Dest and version.
    if (exists(*home, std::string(kLinkJournal)) ||
        exists(*home, part.Dest + "/.nexil-stage-" + part.Version + ".json")) {
      report("interrupted");
      continue;
    }
    auto gen = openGeneration(*home, part.Dest, part.Version);
    if (!gen) {
      // The state stays as the link gave it, so a link to a missing 1.2.3 is reported as 1.2.3 and
      // not as unverified.
      report(state);
      continue;
    }
    bool here = present(*home, *gen, part, options);
    // Without With, the link must also be the bare version. A target of /elsewhere/1.2.3 is still
    // reported, with the state 1.2.3, even when the generation is in order.
    if (here && (!part.With.empty() || *target == part.Version)) continue;
    // Only a link that names the pinned version can be unverified; with 1.0.0 active the report
    // keeps 1.0.0.
    if (!here && state == part.Version) state = "unverified";
    report(state);
  }
  return lines;
}

std::expected<void, Error> VerifyActive(const std::string& dataHome) {
  for (std::string_view dest : std::array<std::string_view, 3>{"runtime", "accel", "files"}) {
    auto gen = payload::Root::Open(join(join(dataHome, "nexil"), std::string(dest) + "/current"));
    if (!gen) {
      // An absent or dangling current link means that nothing is active there, which is no
      // mismatch.
      if (gen.error().missing()) continue;
      return std::unexpected(Error(gen.error()));
    }
    auto changed = [dest] {
      return std::unexpected(Error("active " + std::string(dest) +
                                   " files do not match their verified installation receipt"));
    };
    auto bytes = readRecord(*gen, kBundleReceipt, kReceiptLimit);
    if (!bytes) {
      // Only a missing receipt is passed over. One that cannot be read or decoded is treated like
      // changed files.
      if (bytes.error().missing()) continue;
      return changed();
    }
    auto receipt = decodeReceipt(*bytes);
    if (!receipt || !matchesBundle(*gen, receipt->Schema, receipt->SHA256, receipt->Files)) return changed();
  }
  return {};
}

// When no home directory can be found, base::NoHome leaves this function as an exception and not
// as an Error; Command does not catch it.
Options optionsFromEnvironment(std::string pins, Getenv getenv) {
  Options o;
  o.Pins = std::move(pins);
  std::string home = base::home_dir(getenv("HOME").c_str());
  o.DataHome = base::xdg_dir(getenv("XDG_DATA_HOME").c_str(), home, ".local/share");
  if (std::string dots = getenv("DOTS_CORE_CONFDIR"); !dots.empty()) {
    // DOTS_CORE_CONFDIR holds config.json directly, without a nexil directory between, and
    // XDG_CONFIG_HOME is then not read.
    o.Config = join(dots, "config.json");
  } else {
    const std::string config = base::xdg_dir(getenv("XDG_CONFIG_HOME").c_str(), home, ".config");
    o.Config = join(config, "nexil/config.json");
  }
  o.Want = getenv("NEXIL_PREBUILT_WANT");
  o.Mirror = getenv("NEXIL_PREBUILT_FROM");
  o.Store = getenv("NEXIL_PREBUILT_STORE");
  std::string enabled = getenv("NEXIL_PREBUILT");
  // Anything but empty or "1" switches prebuilt parts off, so "true" does too.
  o.Disabled = !enabled.empty() && enabled != "1";
  return o;
}

int Command(const Context& ctx, std::span<const std::string> args, base::proc::Writer& out,
            base::proc::Writer& err, Getenv getenv) {
  // Answered before the environment is read, so a probe needs neither a home nor a pin file.
  if (args.size() == 1 && args[0] == "--probe") {
    out.write("runtime-bundle-v1\n");
    return 0;
  }
  if (args.size() < 2) {
    err.write("runtime-bundle: expected ACTION PINFILE [LINKS_FILE]\n");
    return 2;
  }
  base::proc::WriterBuf buf(out);
  std::ostream log(&buf);
  Options options = optionsFromEnvironment(args[1], getenv);
  options.Log = &log;
  const std::string& action = args[0];

  std::expected<void, Error> result;
  auto invalid = [&err] {
    err.write("runtime-bundle: invalid action or arguments\n");
    return 2;
  };
  if (args.size() == 3 && action == "cli") {
    // Follows the rule of NEXIL_PREBUILT: a value other than empty or "1" makes the action a
    // successful no-op.
    if (std::string fetch = getenv("NEXIL_FETCH_CLI"); !fetch.empty() && fetch != "1") return 0;
    result = InstallCLI(ctx, args[1], args[2], getenv("NEXIL_CLI_RELEASES"));
  } else if (args.size() == 2) {
    if (action == "fetch") {
      result = Fetch(ctx, options);
    } else if (action == "activate") {
      result = Activate(ctx, options);
    } else if (action == "parts") {
      auto read = ReadManifest(options.Pins);
      if (!read.status) {
        result = std::unexpected(read.status.error());
      } else if (auto selected = Selected(read.manifest, options); !selected) {
        result = std::unexpected(selected.error());
      } else {
        std::vector<std::string> lines;
        for (const auto& s : *selected) {
          // With comes last, so a part without it ends in a tab: a reader must expect an empty
          // seventh field.
          lines.push_back(s.Name + "\t" + s.Dest + "\t" + s.Version + "\t" + s.File + "\t" + s.Sha256 + "\t" +
                          s.Repo + "\t" + s.With);
        }
        printLines(out, lines);
      }
    } else if (action == "links") {
      auto lines = Links(options);
      if (lines) printLines(out, *lines);
      else result = std::unexpected(lines.error());
    } else if (action == "behind") {
      auto lines = Behind(options);
      if (lines) printLines(out, *lines);
      else result = std::unexpected(lines.error());
    } else {
      return invalid();
    }
  } else if (args.size() == 3 && (action == "restore-links" || action == "validate-links")) {
    result = RestoreLinks(ctx, args[2], action == "validate-links", options);
  } else {
    return invalid();
  }
  if (result) return 0;
  err.write("runtime-bundle: " + result.error().text + "\n");
  return isArtifact(result.error()) ? 25 : 1;
}

}  // namespace nexil::prebuilt
