// `nexil version` and `nexil status`: which shell is installed and how,
// read from the installation environment and its version record; status
// adds the checkout's state, the kernel and the doctor's health checks.
// Neither changes anything.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/writer.h"
#include "nexil/cmd/handler.h"
#include "nexil/doctor/env.h"
#include "nexil/doctor/records.h"

namespace nexil::cmd {

std::optional<int> versionCommandWord(Args words);
std::optional<int> statusCommandWord(Args words);

// The doctor's checks in check mode, offline, unfiltered and silent.
using HealthChecks = std::function<doctor::Report(const doctor::Env&)>;
HealthChecks doctorChecks();

int runVersion(Args args);
int runVersion(Args args, const doctor::Env& env, base::proc::Writer& out, base::proc::Writer& err);
int runStatus(Args args);
int runStatus(Args args, const doctor::Env& env, const HealthChecks& checks, base::proc::Writer& out,
              base::proc::Writer& err);

// The installed version record that `version --json` may print whole;
// empty when there is none.
std::string versionRecordPath(const doctor::Env& env);

// The installed and pinned versions of the prebuilt parts of a checkout.
void printPartVersions(const std::string& repo, base::proc::Writer& out);
std::string partVersion(const std::string& name, const std::string& installed, const std::string& pinned);

// `git -C dir args…`, its output trimmed; empty for no directory, a git
// that fails or one that has not answered in 10 s.
std::string gitValue(const std::string& dir, const std::vector<std::string>& args);
bool isGitCheckout(const std::string& dir);

namespace detail {
// Whether the bytes are one JSON value, as encoding/json's Valid decides:
// syntax only, any byte from 0x20 up inside strings.
bool validJSON(std::string_view text);
}  // namespace detail

}  // namespace nexil::cmd
