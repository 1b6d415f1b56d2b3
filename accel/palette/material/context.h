// What the caller of one colour generation hands to every step of it.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace accel::material::script {

// One rendered template: where it goes and its text.
struct Rendered {
  std::string path;
  std::string text;
};

struct Context {
  // Present: template renderings are collected here, in rendering order,
  // for the caller to write; absent: they are written at once. Owned by
  // the caller and borrowed for the run.
  std::vector<Rendered>* deferred = nullptr;
  // The venv's site-packages holding PIL; only used to print the position
  // of the image library's palette-transparency warning.
  std::optional<std::string> site_packages;
  // The publication directory of a staged generation, whose palette file
  // names the template renderer keeps clear of; absent on the command line.
  std::optional<std::string> generated_dir;
  // The SCSS text also goes to standard output (the command line sets it).
  bool print_scss = false;
};

}  // namespace accel::material::script
