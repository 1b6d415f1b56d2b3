/*
 * Turns the arguments of the doctor command into one of three jobs: a run of the check steps, a
 * performance snapshot, or an ABI rebuild. The arguments are parsed into an Options value first,
 * and a bad one ends the command before the environment is built. A directory given by the user is
 * then applied to that environment, which is handed to the chosen engine function. The work and
 * the output go through the DoctorEngine and DoctorStreams passed in, and the short overloads at
 * the end bind them to the real functions and the process's own streams. The Void preflights share
 * that arrangement but take no options beyond a probe.
 */
#include "nexil/cmd/doctor.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "base/proc.h"
#include "base/path.h"
#include "nexil/doctor/steps.h"
#include "nexil/doctor/abi_repair.h"
#include "nexil/doctor/perf.h"
#include "nexil/gofmt/gofmt.h"
#include "nexil/ui/log.h"

namespace nexil::cmd {

namespace {

// Written by hand apart from kFlags, so a new switch needs a line here too. Some accepted
// spellings, such as -c, --config and --noninteractive, are not listed.
constexpr std::string_view kUsage =
    "Usage: nexil doctor [--check] [--json] [-y] [--offline] [--only=N,M] [WHAT...]\n"
    "\n"
    "Checks the install and fixes what it can. With words, only what they name:\n"
    "nexil doctor wallpaper, nexil doctor sound.\n"
    "  --check     only check; change nothing\n"
    "  --json      print the report as JSON\n"
    "  -y          no questions\n"
    "  --only=N,M  just these steps\n"
    "  --offline   do not fetch the repo's remote\n"
    "  --fix-abi   rebuild Quickshell against the installed Qt\n"
    "  --perf      snapshot of graphics and media at runtime\n";

struct Options {
  bool fix = true;
  bool yes = false;
  bool offline = false;
  bool json = false;
  bool fixABI = false;
  bool perf = false;
  // As given: the engine runs each once, in its own order.
  std::vector<int> steps;
  // Empty means the directory chosen by NewEnv stays; when given more than once, the last one
  // wins.
  std::string runtimeDir;
};

// A switch without a value: the exact spelling, the Options member it writes and the value stored
// there. Repeating a switch or reordering switches changes nothing, since no two rows store
// different values in the same member.
struct Flag {
  std::string_view name;
  bool Options::* setting;
  bool value;
};

constexpr Flag kFlags[] = {
    {"--check", &Options::fix, false},
    {"--json", &Options::json, true},
    {"--offline", &Options::offline, true},
    {"-y", &Options::yes, true},
    {"--yes", &Options::yes, true},
    {"-n", &Options::yes, true},
    {"--noninteractive", &Options::yes, true},
    {"--non-interactive", &Options::yes, true},
    {"--fix-abi", &Options::fixABI, true},
    {"--perf", &Options::perf, true},
};

// A whole decimal number as scripts write one (a sign allowed) that names
// a step of the table.
bool stepNumber(std::string_view part, int& step) {
  // Skips one sign. An empty part or a lone sign then has no digits left and is refused, so "1,,2"
  // and a trailing comma both fail.
  size_t i = (!part.empty() && (part[0] == '+' || part[0] == '-')) ? 1 : 0;
  if (i == part.size()) return false;
  long value = 0;
  for (size_t j = i; j < part.size(); ++j) {
    if (part[j] < '0' || part[j] > '9') return false;
    // Past the table's size the exact value no longer matters.
    if (value <= doctor::kStepCount) value = value * 10 + (part[j] - '0');
  }
  // The sign is applied before the range test, so "+3" and "03" give 3 while "-3" and "0" are
  // refused. `step` is written only on success.
  if (part[0] == '-') value = -value;
  if (value < 1 || value > doctor::kStepCount) return false;
  step = static_cast<int>(value);
  return true;
}

void logError(const DoctorStreams& io, std::string_view msg, std::initializer_list<ui::Field> kv) {
  io.err.write(ui::Log("nexil doctor").Format(ui::Level::Error, msg, kv, io.logProfile));
}

// The exit status when the arguments end the command before anything is
// checked; nothing when the checks go ahead.
std::optional<int> parse(Args args, const DoctorEngine& engine, const DoctorStreams& io, Options& opts) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    bool flagged = false;
    for (const Flag& flag : kFlags) {
      if (arg == flag.name) {
        // Writes through the member pointer of the matching row.
        opts.*flag.setting = flag.value;
        flagged = true;
        break;
      }
    }
    if (flagged) continue;
    // The help shows "--only string", so the value may also be the next
    // argument; a last "--only" with nothing after it stays unknown.
    const bool onlyJoined = arg.starts_with("--only=");
    if (onlyJoined || (arg == "--only" && i + 1 < args.size())) {
      // The separate form takes the next argument whatever it looks like: "--only --json" reads
      // "--json" as a step and ends with status 2. The view points into `args`, which outlives the
      // loop.
      std::string_view rest = onlyJoined ? std::string_view(arg).substr(7) : std::string_view(args[++i]);
      for (;;) {
        size_t comma = rest.find(',');
        std::string_view part = rest.substr(0, comma);
        int step = 0;
        if (!stepNumber(part, step)) {
          logError(io, "no such step", {{"step", part}, {"steps", "1-" + std::to_string(doctor::kStepCount)}});
          return 2;
        }
        // Steps from repeated --only options and from words add up in one list. For "2,5" the
        // first pass stores 2 and leaves "5", and the second finds no comma, stores 5 and stops.
        opts.steps.push_back(step);
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
      }
      continue;
    }
    // Arguments are handled left to right, so an error before --help wins, and anything after it
    // is not looked at.
    if (arg == "-h" || arg == "--help") {
      io.out.write(kUsage);
      return 0;
    }
    if (!arg.starts_with("-")) {
      std::vector<int> found = engine.Find(arg);
      if (found.empty()) {
        logError(io, "nothing to check by that name", {{"name", arg}});
        return 2;
      }
      // One word may name several steps, and all of them are added.
      opts.steps.insert(opts.steps.end(), found.begin(), found.end());
      continue;
    }
    if (arg == "-c" || arg == "--config") {
      if (i + 1 >= args.size() || args[i + 1].empty()) {
        io.err.write("Missing path after " + arg + "\n");
        return 1;
      }
      opts.runtimeDir = args[++i];
      continue;
    }
    if (arg.starts_with("--config=")) {
      opts.runtimeDir = arg.substr(9);
      continue;
    }
    logError(io, "no such option", {{"option", arg}, {"help", "nexil doctor --help"}});
    return 2;
  }
  return std::nullopt;
}

// Points the environment at another shell directory; the exit status when
// that directory cannot be the one examined.
std::optional<int> pointAt(const std::string& given, doctor::Env& env, const DoctorStreams& io) {
  bool ok = true;
  std::string dir = absPath(given, &ok);
  if (!ok) {
    // errno is copied before anything else runs, since building the message could overwrite it.
    int e = errno;
    io.err.write("getwd: " + base::proc::ErrnoText(e) + "\n");
    return 1;
  }
  struct stat st {};
  std::string shell = base::join_path(dir, "shell.qml");
  if (::stat(shell.c_str(), &st) != 0) {
    int e = errno;
    io.err.write("stat " + shell + ": " + base::proc::ErrnoText(e) + "\n");
    return 1;
  }
  env.RuntimeDir = dir;
  // SetupDir follows only when the directory has a `setup` entry of its own; otherwise the one
  // from NewEnv stays.
  if (::stat(base::join_path(dir, "setup").c_str(), &st) == 0) env.SetupDir = dir;
  return std::nullopt;
}

std::string processGetenv(std::string_view name) {
  // getenv needs a terminated string, which a string_view does not promise, hence the copy. Unset
  // and empty variables both come back as "".
  const char* value = std::getenv(std::string(name).c_str());
  return value ? value : "";
}

}  // namespace

DoctorEngine doctorEngine() {
  return DoctorEngine{
      .NewEnv = doctor::NewEnv,
      .Find = doctor::Find,
      .Run = doctor::Run,
      .PerfSnapshot = doctor::PerfSnapshot,
      .FixABI = doctor::FixABI,
      .GraphicsPreflight = doctor::GraphicsPreflight,
      .VoidReleaseProfile = doctor::VoidReleaseProfile,
  };
}

int runDoctor(Args args, const DoctorEngine& engine, const DoctorStreams& io) {
  Options opts;
  if (auto done = parse(args, engine, io, opts)) return *done;
  // With JSON on standard output, people read the progress on standard
  // error and the step printer stays quiet.
  base::proc::Writer& human = opts.json ? io.err : io.out;
  bool printer = !opts.json;

  doctor::Env env = engine.NewEnv();
  if (!opts.runtimeDir.empty()) {
    if (auto bad = pointAt(opts.runtimeDir, env, io)) return *bad;
  }
  // Both special jobs return here without running the steps, so --only, --check and --json do not
  // affect what they do. With both given, --perf wins.
  if (opts.perf) return engine.PerfSnapshot(env, io.out, io.err);
  if (opts.fixABI) return engine.FixABI(env, opts.yes, io.err);

  doctor::Report report = engine.Run(env, doctor::Options{.Fix = opts.fix,
                                                         .Yes = opts.yes,
                                                         .Only = opts.steps,
                                                         .Out = &human,
                                                         .Pretty = printer,
                                                         .Offline = opts.offline});
  // Standard output receives only the JSON document, so it can be piped to a parser while progress
  // goes to standard error.
  if (opts.json) io.out.write(gofmt::MarshalIndent(doctor::ToJSON(report), "", "  ") + "\n");
  return report.OK() ? 0 : 1;
}

int runDoctor(Args args) {
  return runDoctor(args, doctorEngine(),
                   DoctorStreams{base::proc::Stdout(), base::proc::Stderr(), ui::ProfileFor(STDERR_FILENO)});
}

int runVoidPreflight(std::string_view name, Args args, const DoctorEngine& engine, const doctor::Lookup& getenv,
                     const DoctorStreams& io) {
  // Answers with the name and "-v1", such as "void-graphics-v1", without running the check. Any
  // other argument ends with status 2 and prints nothing.
  if (args.size() == 1 && args[0] == "--probe") {
    io.out.write(std::string(name) + "-v1\n");
    return 0;
  }
  if (!args.empty()) return 2;
  // Every name other than "void-graphics" gets the release profile check, so callers must pass
  // only the two intended names.
  doctor::Preflight check =
      name == "void-graphics" ? engine.GraphicsPreflight(getenv) : engine.VoidReleaseProfile(getenv);
  (check.Code == 0 ? io.out : io.err).write(check.Message + "\n");
  return check.Code;
}

int runVoidPreflight(std::string_view name, Args args) {
  return runVoidPreflight(name, args, doctorEngine(), processGetenv,
                          DoctorStreams{base::proc::Stdout(), base::proc::Stderr(), ui::ProfileFor(STDERR_FILENO)});
}

std::optional<int> doctorWord(Args words) { return runDoctor(words.subspan(1)); }

// Needs at least one word. A leading "__" is dropped, so "__void-graphics" and "void-graphics" run
// the same check and give the same probe reply.
std::optional<int> voidPreflightWord(Args words) {
  std::string_view name = words[0];
  if (name.starts_with("__")) name.remove_prefix(2);
  return runVoidPreflight(name, words.subspan(1));
}

}  // namespace nexil::cmd
