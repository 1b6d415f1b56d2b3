// Whether the running shell can be reached: its instance's IPC socket in
// the shell runtime's directory, and one connection to it.
#pragma once

#include <expected>
#include <optional>
#include <span>
#include <string>

namespace accel::helpers {

// <runtime>/quickshell/by-shell/nexil/<greatest>/ipc.sock, else the first
// <runtime>/quickshell/by-pid/<pid>/ipc.sock in listing order.
std::optional<std::string> find_nexil_ipc_socket();

// The socket's path when it accepts a connection, else the failure text.
std::expected<std::string, std::string> check_ipc_socket_alive();

// Unix-socket connection to `path`: 0, or the errno of the failure
// (ENAMETOOLONG for a path no socket address can hold).
int connect_unix(const std::string& path);

// ipc-probe; arguments are ignored.
int cmd_ipc_probe(std::span<const std::string> args);

}  // namespace accel::helpers
