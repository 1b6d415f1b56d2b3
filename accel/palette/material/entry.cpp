#include "accel/palette/material/entry.h"

#include <variant>

#include "accel/palette/material/args.h"
#include "accel/palette/material/context.h"
#include "accel/palette/material/flow.h"
#include "accel/palette/material/handoff.h"
#include "accel/palette/material/prepare.h"
#include "accel/palette/material/venv.h"
#include "accel/runtime/pyrt/fileio.h"
#include "accel/runtime/pyrt/stdout.h"
#include "base/fnv1a.h"
#include "base/output.h"

namespace accel::material {

namespace {

// The generation proper: the hand-off, the image and the flow that writes
// the palette files.
int generate(const script::Args& args, const script::Context& context) {
  std::optional<py::Json> handoff = script::read_handoff(args);
  script::ImageOutcome image = script::prepare_image(args, context);
  if (std::holds_alternative<script::ImageFailed>(image)) return 1;
  std::optional<script::PreparedImage> prepared;
  if (auto* p = std::get_if<script::PreparedImage>(&image)) prepared = std::move(*p);
  return script::run_prepared(args, prepared, handoff, context);
}

}  // namespace

int run_cli(std::span<const std::string> args) {
  script::Context context;
  context.site_packages = site_packages();
  context.print_scss = true;

  script::ParseResult parsed = script::parse_args(args);
  // The script's Python reports lost standard output, if at all, only as
  // it exits.
  if (std::holds_alternative<script::HelpRequest>(parsed)) {
    pyrt::stdout_write(script::help_text());
    return pyrt::stdout_exit(0);
  }
  if (auto* err = std::get_if<script::UsageError>(&parsed)) {
    // argparse has nowhere to report a failure to write its own error.
    (void)base::err(script::usage_error_text(err->message));
    return pyrt::stdout_exit(2);
  }
  return pyrt::stdout_exit(generate(std::get<script::Args>(parsed), context));
}

namespace detail {

int run_script_with(const std::string& script, std::span<const std::string> args, std::uint64_t digest) {
  // Anything that stops the whole file from being read (missing, a
  // directory, unreadable) hands the script to Python.
  auto bytes = pyrt::read_file(script);
  if (!bytes || bytes->empty() || base::fnv1a64(*bytes) != digest) return 125;
  return run_cli(args);
}

}  // namespace detail

int run_script(const std::string& script, std::span<const std::string> args) {
  if (!kScriptDigest) return 125;
  return detail::run_script_with(script, args, *kScriptDigest);
}

}  // namespace accel::material
