/*
 * Hands the words after the first to deps::Command and returns its result.
 */
#include "nexil/cmd/dependency_provider.h"

#include "nexil/deps/classify.h"

namespace nexil::cmd {

std::optional<int> dependencyProviderWord(Args words) {
  return deps::Command(prebuilt::Context{}, words.subspan(1), deps::Streams{});
}

}  // namespace nexil::cmd
