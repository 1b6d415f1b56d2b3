/*
 * Creates the two files of a new target and answers with an exit status. Make checks the id before
 * it touches the disk, makes the directories, refuses if either file is there, and only then
 * writes the manifest and after it the module. Refusals go to standard output, failures of the
 * system to standard error.
 */
#include "nexil/theme/scaffold.h"

#include <sys/stat.h>

#include <cerrno>

#include <fmt/format.h>

#include "base/file_writer.h"
#include "base/proc.h"
#include "base/writer.h"
#include "nexil/look/edit.h"
#include "nexil/session/quote.h"
#include "nexil/theme/dump.h"

namespace nexil::theme {

namespace {

using look::Object;
using look::Value;

// lstat, so that a link counts as present even when it leads nowhere. Any failure reads as absent;
// the exclusive write in Make still refuses a name that is taken.
bool present(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// [a-z0-9][a-z0-9-]*, whole.
bool validId(const std::string& id) {
  for (std::size_t i = 0; i < id.size(); ++i) {
    const char c = id[i];
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || (c == '-' && i > 0))) return false;
  }
  return !id.empty();
}

// ASCII letters only, whatever the locale; the case change in label() relies on that.
bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// A comment ends at the line break; one inside the text would start a
// line of code.
std::string oneLine(std::string s) {
  for (char& c : s) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return s;
}

// The three texts are handled by where they land. The id goes between double quotes as it is,
// which holds because Make lets through only a-z, 0-9 and `-`. The label is quoted as a shell
// word. The description stands in a comment, where only a line break could end it.
std::string stub(const std::string& id, const std::string& label, const std::string& description) {
  return "#!/usr/bin/env bash\n"
         "set -euo pipefail\n"
         "\n"
         "source \"${NEXIL_COLOR_RUNTIME:?run this module with nexil theme apply}\"\n"
         "COLOR_MODULE_ID=\"" + id + "\"\n"
         "\n"
         "main() {\n"
         "  log_module " + session::shellQuote("stub target for " + label) + "\n"
         "  # TODO: " + oneLine(description) + "\n"
         "  # Generated inputs are read from ~/.local/state/quickshell/user/generated/.\n"
         "  # Write the application's theme and apply it here.\n"
         "}\n"
         "\n"
         "main \"$@\"\n";
}

void refuse(const std::string& manifestPath, const std::string& modulePath) {
  base::proc::Stdout().write(fmt::format("Refusing to overwrite existing scaffold target files\nmanifest={}\nmodule={}\n",
                                         manifestPath, modulePath));
}

}  // namespace

std::string label(const std::string& id) {
  std::string out = id;
  bool afterLetter = false;
  for (char& c : out) {
    if (c == '-' || c == '_') c = ' ';
    if (isLetter(c)) {
      // 0x20 is the bit that tells the cases apart in ASCII: 'G' (0x47) gains it and becomes 'g'
      // (0x67), 'f' (0x66) loses it and becomes 'F' (0x46). A digit ends the word, so foo9bar
      // gives Foo9Bar.
      c = afterLetter ? static_cast<char>(c | 0x20) : static_cast<char>(c & ~0x20);
      afterLetter = true;
    } else {
      afterLetter = false;
    }
  }
  return out;
}

int Make(const ScaffoldSpec& spec) {
  base::proc::Writer& out = base::proc::Stdout();
  base::proc::Writer& err = base::proc::Stderr();
  if (spec.id.empty()) {
    out.write("scaffold requires a target id\n");
    return 1;
  }
  if (!validId(spec.id)) {
    out.write("target id must match [a-z0-9][a-z0-9-]*\n");
    return 1;
  }
  for (const std::string& dir : {spec.dirs.TargetsDir, spec.dirs.ModulesDir}) {
    if (auto made = look::makeDirs(dir, 0777); !made) {
      err.write(made.error() + "\n");
      return 1;
    }
  }
  // The index is padded to two places, sign included: 5 gives 05, 123 stays 123, -3 stays -3. A
  // module name from the request is used unchanged.
  const std::string module = spec.module.empty() ? fmt::format("{:02d}-{}.sh", spec.index, spec.id) : spec.module;
  const std::string manifestPath = join(spec.dirs.TargetsDir, spec.id + ".json");
  const std::string modulePath = join(spec.dirs.ModulesDir, module);
  // Looking at both names first keeps a taken module name from leaving a new manifest behind.
  if (present(manifestPath) || present(modulePath)) {
    refuse(manifestPath, modulePath);
    return 1;
  }
  const std::string name = spec.label.empty() ? label(spec.id) : spec.label;
  const std::string description =
      spec.description.empty() ? "Apply generated nexil palette to " + name + "." : spec.description;
  std::vector<Value> inputs;
  if (spec.inputs.empty()) {
    inputs = {Value::String("app-palette.json"), Value::String("palette.json")};
  } else {
    for (const std::string& input : spec.inputs) inputs.push_back(Value::String(input));
  }
  Object manifest;
  manifest.Set("id", Value::String(spec.id));
  manifest.Set("label", Value::String(name));
  manifest.Set("module", Value::String(module));
  manifest.Set("category", Value::String(spec.category));
  manifest.Set("inputs", Value::Array(std::move(inputs)));
  manifest.Set("description", Value::String(description));
  manifest.Set("configKey", Value::String(spec.configKey));

  // Each file takes its name only when complete and only where nothing is:
  // a scaffold of the same target running at once is refused, not
  // overwritten.
  auto create = [&](const std::string& path, const std::string& bytes, mode_t mode, bool executable) {
    base::WriteOptions options;
    options.exclusive = true;
    options.create_mode = mode;
    // The manifest's mode is left to the umask; the module is set to 0755 whatever the mask.
    if (executable) options.file_mode = 0755;
    auto written = base::write_file(path, bytes, options);
    if (written) return 0;
    // The name was free at the check above and was taken since, so the answer is the same refusal.
    if (written.error().code == EEXIST) {
      refuse(manifestPath, modulePath);
    } else {
      err.write(fmt::format("write {}: {}\n", path, base::proc::ErrnoText(written.error().code)));
    }
    return 1;
  };
  // The manifest goes first and so settles a race: the run that loses it returns before it writes
  // a module. If the module then fails, the manifest stays.
  if (create(manifestPath, Dump(Value::Of(std::move(manifest))) + "\n", 0666, false)) return 1;
  if (create(modulePath, stub(spec.id, name, description), 0666, true)) return 1;
  out.write(fmt::format("created manifest: {}\ncreated module:   {}\n", manifestPath, modulePath));
  return 0;
}

}  // namespace nexil::theme
