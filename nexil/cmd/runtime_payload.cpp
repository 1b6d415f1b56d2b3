/*
 * Parses the options, opens the payload tree at --root and runs the one operation named by the
 * first argument. The operations share a signature and get what they need in a Request; they
 * return an error instead of printing it, and runtimePayload writes it with the common prefix. The
 * tree is opened before the operation is looked up and is closed on each path after that.
 */
#include "nexil/cmd/runtime_payload.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <expected>
#include <functional>
#include <map>

#include "base/xdg.h"
#include "nexil/payload/copy.h"
#include "nexil/payload/filters.h"
#include "nexil/payload/manifest.h"
#include "nexil/payload/tree.h"
#include "nexil/shell/dirs.h"

namespace nexil::cmd {

namespace {

constexpr std::string_view kPrefix = "runtime payload: ";

// What the command line gave. The parser does not know which operation needs which option: extra
// ones are accepted, and an empty target is left for the operation to refuse.
struct Options {
  std::string root = ".";
  std::string target;
  std::string subdir;
  std::string outFormat;
  bool remove = false;
};

// Made mostly of references, so it is valid only during the call in runtimePayload that builds it.
struct Request {
  const payload::Context& ctx;
  const payload::Tree& tree;
  const Options& options;
  int in;
  base::proc::Writer& out;
  base::proc::Writer& err;
  std::string stateDir;
};

using Result = std::expected<void, payload::Error>;
using Operation = Result (*)(const Request&);

Result manifestOp(const Request& r) {
  auto body = payload::Manifest(r.tree, r.ctx, {});
  if (!body) return std::unexpected(body.error());
  r.out.write(*body);
  return {};
}

Result filtersOp(const Request& r) {
  // The entries themselves are not used. The scan comes first so that a tree which cannot be
  // scanned gives an error and no rules.
  if (auto entries = payload::scan(r.tree, r.ctx, {}); !entries) return std::unexpected(entries.error());
  auto rules = payload::Filters(r.tree, r.options.subdir);
  if (!rules) return std::unexpected(rules.error());
  std::string text;
  for (const auto& rule : *rules) text += rule + "\n";
  r.out.write(text);
  return {};
}

Result filterInstalledOp(const Request& r) {
  auto kept = payload::FilterInstalled(r.tree, r.in);
  if (!kept) return std::unexpected(kept.error());
  r.out.write(*kept);
  return {};
}

Result copyOp(const Request& r) {
  return payload::Copy(r.tree, r.ctx, r.options.target, r.stateDir, r.options.remove, r.options.outFormat, r.out,
                       r.err);
}

Result retireOp(const Request& r) {
  return payload::RetireCheckout(r.tree, r.ctx, r.options.target, r.stateDir, r.out);
}

struct Named {
  std::string_view name;
  Operation op;
};

// Constant, so that a start-up of nexil for any other word builds nothing.
constexpr auto kOperations = std::to_array<Named>({
    {"copy", copyOp},
    {"filter-installed", filterInstalledOp},
    {"filters", filtersOp},
    {"manifest", manifestOp},
    {"retire-checkout", retireOp},
});

// XDG_STATE_HOME, else ~/.local/state; without a home it is empty, and
// the retirement, the one action that needs it, refuses it.
std::string stateDir(std::string (*getenv)(std::string_view)) {
  return base::xdg_dir_if_home(getenv("XDG_STATE_HOME").c_str(), base::home_dir(getenv("HOME").c_str()),
                               ".local/state");
}

}  // namespace

int runtimePayload(const payload::Context& ctx, Args args, int in, base::proc::Writer& out, base::proc::Writer& err,
                   std::string (*getenv)(std::string_view)) {
  // Counts as a probe only when it stands alone; with more words, "--probe" is taken as an
  // operation's name.
  if (args.size() == 1 && args[0] == "--probe") {
    out.write("runtime-payload-v2\n");
    return 0;
  }
  if (args.empty()) {
    err.write("runtime payload: expected manifest, filters, filter-installed, copy or retire-checkout\n");
    return 2;
  }
  Options options;
  // Points each name at its field in options, so a repeated option simply overwrites the earlier
  // value.
  const std::map<std::string_view, std::string*> valued = {
      {"--root", &options.root},
      {"--target", &options.target},
      {"--subdir", &options.subdir},
      {"--out-format", &options.outFormat},
  };
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--delete") {
      options.remove = true;
      continue;
    }
    std::string name = arg;
    std::string value;
    // Split at the first '=', so --root=a=b gives the root "a=b". --delete was matched whole
    // above, which makes --delete=yes an unknown argument.
    if (size_t eq = arg.find('='); eq != std::string::npos) {
      name = arg.substr(0, eq);
      value = arg.substr(eq + 1);
    } else if (i + 1 < args.size()) {
      // The next word is the value whatever it looks like: in "--root --bogus" the root is
      // "--bogus".
      value = args[++i];
    } else {
      err.write(std::string(kPrefix) + name + " needs a value\n");
      return 2;
    }
    // The value is taken before the name is looked up, so an unknown name in last place is
    // reported as needing a value.
    auto slot = valued.find(name);
    if (slot == valued.end()) {
      err.write(std::string(kPrefix) + "unknown argument: " + name + "\n");
      return 2;
    }
    *slot->second = value;
  }

  // Comes before the operation's name is checked: a bad root gives 1 even when the operation is
  // unknown too.
  auto tree = payload::Tree::Open(options.root);
  if (!tree) {
    err.write(std::string(kPrefix) + tree.error().text + "\n");
    return 1;
  }
  auto op = std::ranges::find(kOperations, std::string_view(args[0]), &Named::name);
  if (op == kOperations.end()) {
    (void)tree->Close();
    err.write(std::string(kPrefix) + "unknown operation: " + args[0] + "\n");
    return 2;
  }
  Request request{ctx, *tree, options, in, out, err, stateDir(getenv)};
  Result done = op->op(request);
  (void)tree->Close();
  if (!done) {
    // Silent only when the operation reports a cancel and the context was indeed cancelled; an
    // ECANCELED from elsewhere is still printed. The status is 1 either way.
    if (done.error().code != ECANCELED || !ctx.err().has_value()) {
      err.write(std::string(kPrefix) + done.error().text + "\n");
    }
    return 1;
  }
  return 0;
}

std::optional<int> runtimePayloadWord(Args words) {
  return runtimePayload(payload::Context{}, words.subspan(1), STDIN_FILENO, base::proc::Stdout(),
                        base::proc::Stderr(), shell::Getenv);
}

}  // namespace nexil::cmd
