// `nexil doctor`: its options and words, which of the doctor's steps run
// and how, the report as JSON on request and the exit status the report
// gives; and the two preflights the setup script asks before installing
// on Void (`cli void-graphics`, `cli void-release-profile`).
#pragma once

#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "base/writer.h"
#include "nexil/cmd/handler.h"
#include "nexil/doctor/env.h"
#include "nexil/doctor/error.h"
#include "nexil/doctor/preflight.h"
#include "nexil/doctor/records.h"
#include "nexil/doctor/runner.h"
#include "nexil/ui/color.h"

namespace nexil::cmd {

// The doctor's services the front end hands its work to; tests give their
// own.
struct DoctorEngine {
  std::function<doctor::Env()> NewEnv;
  std::function<std::vector<int>(std::string_view word)> Find;
  std::function<doctor::Report(const doctor::Env& env, const doctor::Options& options)> Run;
  std::function<int(const doctor::Env& env, base::proc::Writer& out, base::proc::Writer& err)> PerfSnapshot;
  std::function<int(const doctor::Env& env, bool yes, base::proc::Writer& out)> FixABI;
  std::function<doctor::Preflight(const doctor::Lookup& getenv)> GraphicsPreflight;
  std::function<doctor::Preflight(const doctor::Lookup& getenv)> VoidReleaseProfile;
};

// The doctor as this program has it.
DoctorEngine doctorEngine();

// Where the front ends write: `logProfile` is what standard error shows of
// the logged usage errors' styles.
struct DoctorStreams {
  base::proc::Writer& out;
  base::proc::Writer& err;
  ui::Profile logProfile = ui::Profile::NoTTY;
};

int runDoctor(Args args);
int runDoctor(Args args, const DoctorEngine& engine, const DoctorStreams& io);

// `name` is "void-graphics" or "void-release-profile".
int runVoidPreflight(std::string_view name, Args args);
int runVoidPreflight(std::string_view name, Args args, const DoctorEngine& engine, const doctor::Lookup& getenv,
                     const DoctorStreams& io);

// `doctor …`; `void-graphics …` and `void-release-profile …` after `cli`,
// and the same with a leading "__" as words of their own.
std::optional<int> doctorWord(Args words);
std::optional<int> voidPreflightWord(Args words);

}  // namespace nexil::cmd
