// The cursor themes installed for the user, for the shell's cursor
// picker, and the command that carries niri's cursor to the rest of the
// session.
#pragma once

#include "accel/niri/niriconfig/cli.h"

namespace accel::niriconfig {

// `list-cursor-themes`: the names of the directories with a `cursors`
// directory in <data home>/icons, /usr/share/icons and ~/.icons, sorted,
// each once.
Outcome list_cursor_themes(Words args);

// `sync-cursor`: the theme and size of niri's top-level cursor block,
// handed to sync_cursor_env; {"synced": true, "theme": …, "size": …}.
Outcome sync_cursor(Words args);

}  // namespace accel::niriconfig
