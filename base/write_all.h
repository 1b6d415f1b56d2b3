// The one loop that writes a whole buffer to a descriptor.
#pragma once

#include <string_view>

namespace base {

// Writes all of `text` to `fd`, again after EINTR and short writes: 0, or
// the errno of the write that failed (EIO for one that wrote nothing).
// Async-signal-safe.
int write_all(int fd, std::string_view text);

}  // namespace base
