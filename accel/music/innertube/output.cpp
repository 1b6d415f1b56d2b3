#include "accel/music/innertube/output.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "accel/music/innertube/text.h"
#include "base/output.h"

namespace accel::innertube {

namespace {
std::mutex& out_lock() {
  static std::mutex m;
  return m;
}

// A reader that went away is no failure of the command: the process ends
// quietly, with nothing on standard error. Any other lost line ends it as
// a failure that says why.
[[noreturn]] void lost_output(int e) { _exit(e == EPIPE ? 0 : base::finish_stdout("nexil-accel", 0)); }
}  // namespace

void emit(const Json& value) {
  std::string line = dump(value);
  line.push_back('\n');
  std::lock_guard<std::mutex> hold(out_lock());
  if (int e = base::out(line); e != 0) lost_output(e);
}

void emit_done(std::int32_t count) {
  Json done = Json::object();
  done["_done"] = true;
  done["count"] = count;
  emit(done);
}

void fail(std::string_view message, std::string_view detail) {
  Json err = Json::object();
  err["error"] = std::string(message);
  if (!detail.empty()) err["detail"] = text::prefix(detail, 300);
  emit(err);
  base::exit_after_output("nexil-accel", 1);
}

}  // namespace accel::innertube
