// Running a helper on real descriptors in a test: files in a directory as
// its three streams, read back once it returned.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "nexil/deps/attached.h"
#include "tests/testkit/testkit.h"

namespace nexil::deps::testing {

struct Ran {
  int code;
  std::string out, err;
};

// `command(streams)` with `input` as its standard input and two fresh
// files in `dir` as its output and error.
template <class Command>
Ran runOnFiles(const std::filesystem::path& dir, const std::string& input, Command&& command) {
  testkit::write_file(dir / "in", input);
  const int in = ::open((dir / "in").c_str(), O_RDONLY | O_CLOEXEC);
  const int out = ::open((dir / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const int err = ::open((dir / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const int code = command(Streams{in, out, err});
  for (int fd : {in, out, err}) ::close(fd);
  return {code, testkit::read_file(dir / "out"), testkit::read_file(dir / "err")};
}

}  // namespace nexil::deps::testing
