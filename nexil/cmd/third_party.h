// `nexil cli third-party …` and `nexil cli gsr-source …`: the setup
// script's checksum-verified downloads and GPU Screen Recorder build.
#pragma once

#include "nexil/cmd/handler.h"

namespace nexil::cmd {

std::optional<int> thirdPartyWord(Args words);
std::optional<int> gsrSourceWord(Args words);

}  // namespace nexil::cmd
