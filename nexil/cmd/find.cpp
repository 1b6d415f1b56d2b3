/*
 * Passes the words after the command's own, joined, to the launcher's search.
 */
#include "nexil/cmd/find.h"

#include "nexil/launcher/launcher.h"
#include "nexil/text/text.h"

namespace nexil::cmd {

std::optional<int> findWord(Args words) { return launcher::runFind(text::joinWords(words.subspan(1))); }

}  // namespace nexil::cmd
