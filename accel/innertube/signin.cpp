#include "accel/innertube/signin.h"

namespace accel::innertube {

// Reading the sign-in files is not built into this nexil-accel yet: every
// command runs with the anonymous client.
std::optional<Client> authenticated_client(const std::string&, bool) { return std::nullopt; }

}  // namespace accel::innertube
