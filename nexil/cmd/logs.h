// `nexil logs` reads the shell runtime's log of the shell on this display
// (its last lines, all of it, or a count of its warnings and errors);
// `nexil logs --debug` runs the shell again in the foreground with debug
// output; `nexil repair` runs the doctor, restarts the shell and shows what
// it logged since.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/writer.h"
#include "nexil/cmd/handler.h"
#include "nexil/session/env.h"

namespace nexil::cmd {

struct LogServices {
  // The lifecycle entry, given parsed options.
  std::function<std::optional<int>(const std::string& command, const std::string& configDir, bool foreground,
                                   bool quiet, bool debug)>
      lifecycle;
  // The doctor command with its arguments.
  std::function<int(Args)> doctor;
  // `nexil logs` with its arguments, as repair shows it.
  std::function<int(Args)> logs;

  // The real ones.
  LogServices();
};

std::optional<int> logsWord(Args words);
std::optional<int> repairWord(Args words);

// The arguments after `logs`, `logs --debug` and `repair`.
int runLogs(Args args, base::proc::Writer& out, base::proc::Writer& err);
int runDebugLogs(Args args, base::proc::Writer& err, const LogServices& services = {});
int runRepair(Args args, base::proc::Writer& out, base::proc::Writer& err, const LogServices& services = {});

struct QSLog {
  std::string out;
  int code = 0;  // 0: `out` is the whole log; otherwise already reported on `err`
};

// Runs `runtime` with `args` in the shell's session; a runtime not ready to
// answer yet gets one more run after 500 ms.
QSLog readQSLog(const std::string& runtime, const std::vector<std::string>& args, base::proc::Writer& err);
QSLog readQSLog(const std::string& runtime, const std::vector<std::string>& args, base::proc::Writer& err,
                const session::Env& session);

// The warnings and errors of a log, each distinct line once with its count,
// in the order they first came; a line that says so when there are none.
std::string filterLogIssues(std::string_view log);

}  // namespace nexil::cmd
