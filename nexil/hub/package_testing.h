// Packages for the hub's tests: a .tar.gz of a few files, made by Python's
// tarfile as a hub repository's build makes them.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "tests/testkit/python.h"
#include "tests/testkit/testkit.h"

namespace nexil::hub {

// `files` maps each name to its content; every entry a 0644 file, in name
// order, in the pax format.
inline std::string testTarGz(const std::map<std::string, std::string>& files) {
  static int made = 0;
  const std::filesystem::path out = std::filesystem::temp_directory_path() /
                                    ("hub-package-" + std::to_string(::getpid()) + "-" + std::to_string(made++));
  const nlohmann::json spec = {{"out", out.string()}, {"files", files}};
  testkit::python(R"PY(
import gzip, io, json, sys, tarfile
spec = json.load(sys.stdin)
buf = io.BytesIO()
with tarfile.open(fileobj=buf, mode='w', format=tarfile.PAX_FORMAT) as t:
    for name, content in sorted(spec['files'].items()):
        data = content.encode()
        ti = tarfile.TarInfo(name)
        ti.size, ti.mode = len(data), 0o644
        t.addfile(ti, io.BytesIO(data))
with open(spec['out'], 'wb') as f:
    f.write(gzip.compress(buf.getvalue()))
)PY",
                  spec.dump());
  std::string bytes = testkit::read_file(out);
  std::filesystem::remove(out);
  return bytes;
}

}  // namespace nexil::hub
