// `nexil my-changes`: the sets of the user's own changes that an update
// kept aside, newest first, and on a terminal a menu to look into one,
// restore all or one of its files into the installed runtime, open it in
// the file manager or delete it.
#pragma once

#include <expected>

#include "nexil/cmd/common.h"
#include "nexil/tui/form.h"

namespace nexil::cmd {

// No arguments. A form the user left is no failure.
int runMyChanges(Args args);

// One pass of the menu. The listing goes to standard output; without a
// terminal on both standard input and output it ends after the listing.
// A failure is `aborted` when it is the user leaving a form.
std::expected<void, tui::FormError> userChangesMenu();

}  // namespace nexil::cmd
