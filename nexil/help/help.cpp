#include "base/output.h"
#include "nexil/help/help.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <expected>

#include "nexil/buildinfo/buildinfo.h"
#include "nexil/help/page.h"
#include "nexil/help/man.h"
#include "base/proc.h"
#include "base/writer.h"
#include "nexil/shell/dirs.h"
#include "nexil/ui/terminal.h"

namespace nexil::help {

namespace {

// With the palette's colours the renderer has nothing to ask the terminal,
// so it gets no terminal to ask: standard input is the null device while it
// runs.
class NullStdin {
 public:
  explicit NullStdin(bool on) {
    if (!on) return;
    int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (null < 0) return;
    if (null == STDIN_FILENO) {  // there was none: the null device took its place
      ::fcntl(null, F_SETFD, 0);
      swapped_ = true;
      return;
    }
    saved_ = ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 3);
    if (::dup2(null, STDIN_FILENO) < 0) {
      if (saved_ >= 0) ::close(saved_);
      saved_ = -1;
    } else {
      swapped_ = true;
    }
    ::close(null);
  }
  ~NullStdin() {
    if (!swapped_) return;
    if (saved_ >= 0) {
      ::dup2(saved_, STDIN_FILENO);
      ::close(saved_);
    } else {
      // There was no standard input before; leave none behind either.
      ::close(STDIN_FILENO);
    }
  }
  NullStdin(const NullStdin&) = delete;
  NullStdin& operator=(const NullStdin&) = delete;

 private:
  int saved_ = -1;
  bool swapped_ = false;
};


std::expected<std::string, std::string> render(const HelpNode& root, Args args, const ColorScheme& scheme) {
  if (args.size() == 1 && args[0] == "man") return manPage(root, buildinfo::String());
  HelpPath path = findHelpNode(root, args);
  Args rest = args.subspan(path.used);
  if (rest.empty()) return "";  // every node's action is empty
  if (rest.size() == 1 && (rest[0] == "--help" || rest[0] == "-h")) {
    return helpPage(path, scheme, ui::ProfileFor(STDOUT_FILENO), ui::Width());
  }
  std::string at;
  for (const HelpNode* n : path.nodes) at += (at.empty() ? "" : " ") + n->name();
  if (rest[0].starts_with("-")) return std::unexpected("unknown flag: " + rest[0]);
  return std::unexpected("unknown command \"" + rest[0] + "\" for \"" + at + "\"");
}

}  // namespace

HelpAsk wantsHelp(Args args) {
  if (args.empty()) return {true, {}};
  const std::string& first = args[0];
  if (first == "help" || first == "--help" || first == "-h") return {true, {args.begin() + 1, args.end()}};
  const std::string& last = args.back();
  if (last == "--help" || last == "-h") {
    for (size_t i = 0; i + 1 < args.size(); ++i) {
      if (args[i].rfind("-", 0) == 0) return {};
    }
    return {true, {args.begin(), args.end() - 1}};
  }
  return {};
}

std::optional<ipc::Registry> loadRegistry() {
  auto reg = ipc::LoadInstalled(shell::Getenv);
  if (!reg) return std::nullopt;
  return std::move(*reg);
}

std::optional<int> runHelp(Args path) {
  std::optional<ipc::Registry> registry = loadRegistry();
  HelpNode root = helpTree(registry ? &*registry : nullptr);
  if (!path.empty()) {
    HelpPath found = findHelpNode(root, path);
    if (found.used != path.size() || found.nodes.size() == 1) return std::nullopt;
  }
  std::vector<std::string> args(path.begin(), path.end());
  args.push_back("--help");
  return execute(root, args);
}

int execute(const HelpNode& root, Args args) {
  std::optional<ui::GeneratedPalette> palette = helpPalette();
  NullStdin quiet(palette.has_value());
  // Output that is not a terminal has no background to ask about.
  bool dark = palette || !ui::isTerminal(stdout) ? true : ui::HasDarkBackground();
  ColorScheme scheme = colorScheme([dark](ui::Color light, ui::Color darkColor) { return dark ? darkColor : light; },
                                   palette ? &*palette : nullptr);
  std::expected<std::string, std::string> text = render(root, args, scheme);
  if (text) {
    // Output that is lost is the end of the run's to tell, as for every
    // word: the one message, or nothing when no reader is left.
    (void)base::out(*text);
    return 0;
  }
  (void)base::err(errorText(text.error(), scheme, ui::ProfileFor(STDERR_FILENO)));
  return 1;
}

}  // namespace nexil::help
