/*
 * Drives a doctor run: each wanted row of a step table is checked, repaired in fix mode when its
 * result calls for it, and added to the report. A repair lets the setup script go first, checks
 * again, runs the native mends still on offer and checks once more, so a problem is listed as
 * fixed only after a check stops showing it. When the script cannot take single steps, a full fix
 * run may be handed to it whole, and the table then runs as a silent check. Word search goes over
 * the same table.
 */
#include "nexil/doctor/runner.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "base/read_file.h"
#include "nexil/doctor/checker.h"
#include "nexil/doctor/helpers.h"
#include "nexil/doctor/printer.h"
#include "nexil/doctor/qt_abi.h"
#include "nexil/doctor/abi_repair.h"
#include "nexil/text/text.h"

namespace nexil::doctor {

namespace {

// With the payload installed apart from the checkout, the checkout's script
// would mend its own launcher, service and Qt build, not the installed ones.
bool scriptLeftOutOfSplitPayload(int n) { return n == 6 || n == 11 || n == 15; }

// The file goes with this, whatever path the caller leaves by.
class ReportFile {
 public:
  // mkstemp creates the file and fills in the X's in place. Only the path is kept, since the
  // script opens the file by name. path_ is set on success alone, so after a failed make the
  // destructor removes nothing.
  bool make() {
    std::string pattern = tempRoot() + "/nexil-doctor-report.XXXXXX";
    int fd = ::mkstemp(pattern.data());
    if (fd < 0) return false;
    ::close(fd);
    path_ = std::move(pattern);
    return true;
  }
  ~ReportFile() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Splits at spaces and hyphens and drops empty pieces: "yt-dlp" gives "yt" and "dlp".
std::vector<std::string> tokens(std::string_view text) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : text) {
    if (c == ' ' || c == '-') {
      if (!cur.empty()) out.push_back(std::move(cur));
      // A moved-from string has unspecified contents, so it is emptied before the next token.
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) out.push_back(std::move(cur));
  return out;
}

// Besides equality, a word of four bytes or more matches as a prefix ("font" finds "fonts"), and a
// word less one trailing s matches a token of at least four bytes ("sounds" finds "sound"). An
// empty word matches nothing, as tokens are never empty.
bool matches(std::string_view token, std::string_view word) {
  if (token == word) return true;
  if (word.size() >= 4 && token.starts_with(word)) return true;
  std::string_view singular = word;
  if (singular.ends_with('s')) singular.remove_suffix(1);
  return token.size() >= 4 && token == singular;
}

// Lines of the levels that may still want the script: some fixable or
// failed line has no native repair, or a skipped step has none at all.
bool needsBash(const StepResult& previous) {
  bool any = false;
  for (const Line& line : previous.Lines) {
    if (line.Level != "fixable" && line.Level != "fail") continue;
    any = true;
    if (!line.mend) return true;
  }
  return !any && previous.Status == "skip";
}

bool hasNativeRepair(const StepResult& result) {
  return std::any_of(result.Lines.begin(), result.Lines.end(), [](const Line& l) { return bool(l.mend); });
}

Line plain(std::string level, std::string text) {
  Line l;
  l.Level = std::move(level);
  l.Text = std::move(text);
  return l;
}

// Each call starts from a fresh step, so calling it again after a repair shows the present state,
// with mends that belong to it.
StepResult look(checker& c, const Step& row) {
  step s;
  row.check(c, s);
  StepResult r;
  r.N = row.N;
  r.ID = std::string(row.ID);
  r.Title = std::string(row.Title);
  // Read before the lines are moved out, because the status is worked out from them.
  r.Status = s.status();
  r.Lines = std::move(s.lines);
  r.Missing = std::move(s.missing);
  return r;
}

// Looks for the function's text in the script without running it; an unreadable file counts as no.
bool bashDoctorTakesSteps(const checker& c) {
  auto script = base::read_file(joinPath(c.e.SetupDir, "sdata/lib/doctor.sh"), {.follow_link = true});
  return script && script->find("_doctor_wants()") != std::string::npos;
}

void bashWholeDoctor(checker& c, const Options& options) {
  if (!isExec(joinPath(c.e.SetupDir, "setup"))) return;
  c.setupCommand({"doctor"}, options.Yes, c.out).run();
}

// Returns the status the script reported for step n, or nothing when it could not be run or left
// no status. The exit code is not consulted.
std::optional<std::string> bashStep(checker& c, int n, const Options& options) {
  if (!bashDoctorTakesSteps(c) || !isExec(joinPath(c.e.SetupDir, "setup"))) return std::nullopt;
  ReportFile report;
  if (!report.make()) return std::nullopt;
  std::string number = std::to_string(n);
  std::vector<std::string> args = {"doctor", "--only=" + number, "--report=" + report.path()};
  // The dependency step may ask to install packages: its script talks to
  // the user as it goes. Every other step's output is shown only when it
  // did not work out.
  base::proc::StringWriter gathered;
  c.setupCommand(args, options.Yes, n == 1 ? c.out : gathered).run();
  auto written = base::read_file(report.path());
  if (!written) {
    // No status, so what the script said is all there is to go on.
    c.out.write(gathered.text());
    return std::nullopt;
  }
  std::string status;
  for (const std::string& line : text::splitLines(*written)) {
    auto f = text::fields(line);
    // The last match wins: "3 pass" followed by "3 fixed" gives "fixed" for step 3. Lines without
    // exactly two fields, such as "3 a b", are passed over.
    if (f.size() == 2 && f[0] == number) status = std::string(f[1]);
  }
  if (status != "fixed" && status != "pass") c.out.write(gathered.text());
  if (status.empty()) return std::nullopt;
  return status;
}

void rebuildForQt(checker& c, base::proc::Writer& out) {
  std::string mismatch = ABIMismatch();
  if (mismatch.empty()) return;
  out.write("\n  Quickshell was built for another Qt version: " + mismatch + "\n");
  out.write("  Quickshell uses Qt internals and asks to be rebuilt after every Qt update. Until then it can crash.\n");
  // The rebuild reports its own outcome; the step's check then sees it.
  (void)FixABI(c.e, false, out);
}

// Candidates are problems some repair claims to have solved; the last check decides whether each
// becomes a fixed line or a failure.
StepResult repair(checker& c, const Step& row, const StepResult& previous, const Options& options) {
  bool script = row.Fixer && needsBash(previous) && !c.hasRepairProviders() &&
                !(scriptLeftOutOfSplitPayload(row.N) && c.e.splitPayload());
  std::vector<Line> candidates, failures;
  std::set<std::string> failed;
  std::optional<std::string> scriptStatus;
  StepResult working = previous;
  if (script) {
    scriptStatus = bashStep(c, row.N, options);
    // The script may have changed anything, so the mends run below come from this new check and
    // not from the previous one.
    working = look(c, row);
    if (!scriptStatus) failures.push_back(plain("fail", "The bash doctor could not run this step"));
    if (scriptStatus == "fixed") {
      for (const Line& line : previous.Lines) {
        // Only problems without a mend are credited to the script; the others are left to the loop
        // below.
        if (line.Level == "fixable" && !line.mend) candidates.push_back(line);
      }
    }
  }

  bool mended = false;
  for (const Line& line : working.Lines) {
    if (!line.mend) continue;
    mended = true;
    if (auto done = line.mend(); !done) {
      failed.insert(line.Text);
      failures.push_back(plain("fail", line.Text));
      failures.push_back(plain("hint", done.error().text));
    } else {
      candidates.push_back(line);
    }
  }
  // Done once after the loop, because replacing working inside it would destroy the lines being
  // walked.
  if (mended) working = look(c, row);

  std::vector<Line> fixed;
  for (const Line& candidate : candidates) {
    // A problem is recognised by its exact text, so a check must word it the same way each time it
    // runs.
    bool held = std::none_of(working.Lines.begin(), working.Lines.end(), [&](const Line& l) {
      return l.Text == candidate.Text && (l.Level == "fail" || l.Level == "fixable");
    });
    if (held) {
      fixed.push_back(plain("fixed", candidate.Fix));
      continue;
    }
    // Remembering the text keeps the last check's copy of this problem from being listed a second
    // time below.
    failed.insert(candidate.Text);
    failures.push_back(plain("fail", candidate.Text));
    failures.push_back(plain("hint", "Repair did not resolve the problem"));
  }

  step lines;
  lines.lines = fixed;
  lines.lines.insert(lines.lines.end(), failures.begin(), failures.end());
  for (const Line& line : working.Lines) {
    if (failed.contains(line.Text)) continue;
    // A pass line is kept only while the list is still empty, so at most one appears, and then
    // first.
    if (line.Level == "pass" && !lines.lines.empty()) continue;
    // No further repair follows, so what is still fixable now counts as failed.
    lines.lines.push_back(line.Level == "fixable" ? plain("fail", line.Text) : line);
  }

  StepResult result;
  result.N = working.N;
  result.ID = working.ID;
  result.Title = working.Title;
  result.Missing = working.Missing;
  result.Status = lines.status();
  // A failed line outranks everything. After it come the script's own "fail", then any confirmed
  // repair, then the script's "pass" or "fixed". An empty scriptStatus equals none of these
  // strings.
  if (result.Status != "fail") {
    if (scriptStatus == "fail") {
      result.Status = "fail";
    } else if (!fixed.empty()) {
      result.Status = "fixed";
    } else if (scriptStatus == "pass" || scriptStatus == "fixed") {
      result.Status = *scriptStatus;
    } else if (working.Status == "skip") {
      // An unchecked step that nothing repaired or failed stays unchecked:
      // its lines alone would read as passed.
      result.Status = "skip";
    }
  }
  result.Lines = std::move(lines.lines);
  return result;
}

}  // namespace

bool Options::wants(int n) const { return Only.empty() || std::find(Only.begin(), Only.end(), n) != Only.end(); }

namespace detail {

Report runTable(const Env& env, const Options& given, std::span<const Step> table) {
  // A copy, because handing the run to the script switches Fix and Pretty off. Mode is recorded
  // before that and still says "fix".
  Options options = given;
  base::proc::Writer& out = options.Out ? *options.Out : discardWriter();
  checker c{.e = env,
            .offline = options.Offline,
            .jq = !lookPath("jq").empty(),
            .asks = !options.Yes && isTerminal(STDIN_FILENO) && isTerminal(STDOUT_FILENO),
            .out = out};

  Report report;
  report.Schema = 1;
  report.Mode = options.Fix ? "fix" : "check";
  report.OS = env.OS;
  report.Runtime = env.RuntimeDir;
  report.Repo = env.RepoRoot;

  // The handover needs a run of all steps, since this script would ignore a choice of them.
  if (options.Fix && options.Only.empty() && !env.splitPayload() && !c.hasRepairProviders() &&
      !bashDoctorTakesSteps(c) && isExec(joinPath(env.SetupDir, "setup"))) {
    bashWholeDoctor(c, options);
    // The script's own outcome is never judged: the silent checks after it
    // make the report.
    options.Fix = false;
    options.Pretty = false;
  }

  std::unique_ptr<printer> p;
  if (options.Pretty) {
    p = newPrinter(out, static_cast<int>(table.size()));
    p->header(options.Fix);
  }
  for (const Step& row : table) {
    if (!options.wants(row.N)) continue;
    if (options.Fix && row.N == 15 && c.asks) rebuildForQt(c, out);
    if (p) p->spin(row.N, row.Title);
    StepResult result = look(c, row);
    // The spinner has to end before a repair, which may write to the same output.
    if (p) p->stop();
    // A passing step still goes to repair when one of its lines carries a mend; a row with a fixer
    // goes for any status but "pass".
    if (options.Fix && (result.Status == "fixable" || hasNativeRepair(result) ||
                        (result.Status != "pass" && row.Fixer))) {
      result = repair(c, row, result, options);
    }
    if (p) p->step(result);
    report.Steps.push_back(std::move(result));
  }
  // The totals need every step in place, and the printed summary needs the totals.
  report.count();
  if (p) p->summary(report);
  return report;
}

// The given word is lowered but not split, so one containing a space or hyphen finds nothing.
std::vector<int> findIn(std::span<const Step> table, std::string_view given) {
  std::string word = text::lowerASCII(given);
  std::vector<int> found;
  for (const Step& row : table) {
    std::string_view title = row.Title;
    // Drops the nine bytes of "Checking ", or the word "checking" would name every step titled
    // that way.
    if (title.starts_with("Checking ")) title.remove_prefix(9);
    std::string search =
        text::lowerASCII(std::string(row.ID) + " " + std::string(title) + " " + std::string(stepKeywords(row.ID)));
    for (const std::string& t : tokens(search)) {
      if (matches(t, word)) {
        found.push_back(row.N);
        // One matching token is enough; going on could list the same step twice.
        break;
      }
    }
  }
  return found;
}

}  // namespace detail

Report Run(const Env& env, const Options& options) { return detail::runTable(env, options, stepTable()); }

std::vector<int> Find(std::string_view word) { return detail::findIn(stepTable(), word); }

}  // namespace nexil::doctor
