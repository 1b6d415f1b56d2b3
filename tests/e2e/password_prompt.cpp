// The sudo password prompt of the guided install on its own, for the
// terminal tests: asks as the install would (accessibly when ACCESSIBLE is
// set) and says how it ended.
#include <signal.h>

#include <cstdio>
#include <cstdlib>

#include "nexil/installer/sudo.h"
#include "nexil/ui/theme.h"

using namespace nexil;

int main() {
  signal(SIGPIPE, SIG_IGN);
  const char* accessible = std::getenv("ACCESSIBLE");
  auto got = installer::Authenticate(accessible && *accessible, ui::Current());
  if (got) {
    std::printf("authenticated\n");
    return 0;
  }
  std::printf("%s: %s\n", got.error().cancelled ? "cancelled" : "failed", got.error().text.c_str());
  return 1;
}
