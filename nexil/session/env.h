// The graphical-session environment a child of this program runs in, as a
// value that commands build from their own environment, complete and hand
// to the child whole; and the questions asked about that session.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace nexil::session {

class Env {
 public:
  std::string Get(std::string_view name) const;
  bool Has(std::string_view name) const;
  void Set(std::string_view name, std::string_view value);
  void Unset(std::string_view name);
  // NAME=value texts sorted by byte order: a child's whole environment.
  std::vector<std::string> List() const;
  // The base directory variable when an absolute path, else the home
  // (base::home_dir of this HOME) joined with `rel`; throws base::NoHome
  // when there is no home.
  std::string home(std::string_view name, std::string_view rel) const;
  // Sets the value where the name is absent or empty; whether it did.
  bool setIfEmpty(std::string_view name, std::string_view value);

 private:
  friend Env NewEnv(const std::vector<std::string>& entries);
  std::map<std::string, std::string, std::less<>> vars_;
};

// The first occurrence of a name wins; texts without "=" are skipped.
Env NewEnv(const std::vector<std::string>& entries);

std::string ConfigFile(const Env& env);
bool desktopIs(const Env& env, std::string_view desktop);
// A session of a compositor other than niri: by the desktop list, else by
// another compositor's socket variable.
bool foreignCompositor(const Env& env);
// "jay", "niri", "umbriel", "hyprland" or empty.
std::string Compositor(const Env& env);
std::string JayDisplay(const Env& env);
std::string ShellDisplay(const Env& env);
std::string runtimeDirOf(const Env& env);
// Whether the table's own PATH (not the process's) holds an executable of
// that name.
bool lookPath(const Env& env, std::string_view name);

// Links followed; a path that cannot be examined is none of these.
// `executable`: not a directory, with any of the execute bits.
bool executable(const std::string& path);
bool isDir(const std::string& path);
bool isFile(const std::string& path);
bool isSocket(const std::string& path);

}  // namespace nexil::session
