// The progress view's cleaning of the script's output lines on arbitrary
// bytes. A cleaned line holds no control character, escape or carriage
// return, has no blank at either end, is never longer than the line, and
// cleaning it again changes nothing. Shown in the view's tail at a narrow
// and a wide width, it never takes more columns than the tail allows.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "nexil/installer/progress.h"
#include "nexil/installer/run.h"
#include "nexil/ui/textwidth.h"

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "tail cleaning: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace nexil;
  std::string_view line(reinterpret_cast<const char*>(data), size);
  const std::string clean = installer::cleanLine(line);
  if (clean.size() > line.size()) fail("longer than the line");
  for (char c : clean)
    if (static_cast<unsigned char>(c) < 0x20) fail("a control character is left");
  if (!clean.empty() && (clean.front() == ' ' || clean.back() == ' ')) fail("a blank is left at an end");
  if (installer::cleanLine(clean) != clean) fail("cleaning twice changes the line");

  for (int width : {3, 20, 92}) {
    installer::Stage stage{"deps", "Packages", std::chrono::seconds(540)};
    installer::Progress p;
    p.stages = {&stage};
    p.width = width;
    p.event("stage", "deps");
    p.Update(tui::Message{installer::Msg{installer::OutputMsg{std::string(line)}}});
    if (p.tail.size() > 1) fail("one line made more than one tail line");
    const std::string view = p.View();
    for (std::size_t at = 0; (at = view.find("\n      │ ", at)) != std::string::npos; ++at) {
      std::size_t end = view.find('\n', at + 1);
      std::string_view shown(view.data() + at + 1, end - at - 1);
      if (ui::DisplayWidth(shown) > 8 + std::max(width - 10, 1)) fail("a tail line is wider than the view allows");
    }
  }
  return 0;
}
