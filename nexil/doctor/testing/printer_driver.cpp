// Drives a doctor printer on this process's standard output or error, for
// the tests that watch it in a real terminal: the header, one step whose
// spinner runs until the file named by the second argument appears, that
// step's line and the summary card, then "driver done" on standard output.
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "base/writer.h"
#include "nexil/doctor/printer.h"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  std::string_view where = argv[1];
  base::proc::Writer& w = where == "err" ? base::proc::Stderr() : base::proc::Stdout();
  auto p = nexil::doctor::newPrinter(w, 26);
  p->header(false);
  p->spin(3, "Checking repo checkout");
  auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!std::filesystem::exists(argv[2]) && std::chrono::steady_clock::now() < limit)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  p->stop();
  nexil::doctor::Report report{.Schema = 1, .Mode = "check", .OS = "", .Runtime = "", .Repo = "", .Steps = {},
                               .Summary = {}};
  report.Steps.push_back({.N = 3, .ID = "repo", .Title = "Checking repo checkout", .Status = "pass",
                          .Lines = {{.Level = "pass", .Text = "Repo checkout found", .Fix = {}, .mend = {}}},
                          .Missing = {}});
  p->step(report.Steps.back());
  report.count();
  p->summary(report);
  base::proc::Stdout().write("driver done\n");
  return 0;
}
