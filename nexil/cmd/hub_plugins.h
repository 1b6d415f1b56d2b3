// `nexil cli hub-plugins needed|fetch|install …`: the setup script's helper
// that carries the user's hub plugins across a base update. It answers
// `--probe` itself.
#pragma once

#include "nexil/cmd/handler.h"

namespace nexil::cmd {

std::optional<int> hubPluginsWord(Args words);

}  // namespace nexil::cmd
