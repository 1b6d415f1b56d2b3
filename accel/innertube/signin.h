// The signed-in client made from the user's sign-in files.
#pragma once

#include <optional>
#include <string>

#include "accel/innertube/client.h"

namespace accel::innertube {

// The client of the cookie jar at `jar` (or, with `allow_device`, of a
// device token file); none when the user is not signed in.
std::optional<Client> authenticated_client(const std::string& jar, bool allow_device);

}  // namespace accel::innertube
