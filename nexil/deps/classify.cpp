#include "nexil/deps/classify.h"

namespace nexil::deps {

std::expected<std::vector<RepositoryEntry>, std::string>
ClassifyRepository(const System &, const std::string &,
                   const std::vector<std::string> &) {
  return std::unexpected(
      "repository classification is not built into this nexil yet");
}

int Command(std::span<const std::string>, int, base::proc::Writer &,
            base::proc::Writer &err) {
  err.write("dependency provider: repository classification is not built into "
            "this nexil yet\n");
  return 1;
}

} // namespace nexil::deps
