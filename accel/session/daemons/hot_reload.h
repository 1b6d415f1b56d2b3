// The development daemon that reloads a running shell when the QML or
// JavaScript it loads really changes: inotify over the shell's modules
// and services, content digests against saves that change nothing, and a
// shorter debounce for files the shell does not reach from shell.qml.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace accel::daemons {

// Runs until the process `pid` is gone (probed after every wait, a wait
// lasting at most 2.5 s); the error "inotify_init1 failed" when there is
// no inotify.
std::optional<std::string> run_dev_hot_reload(const std::string& root, std::int32_t pid);

// A 64-bit digest of the file's bytes; none for a file that cannot be
// opened or read, or is empty.
std::optional<std::uint64_t> file_digest(const std::string& path);

// qs -p ROOT ipc call dev reload, waited for, then a 2.5 s pause.
void reload_shell(const std::string& root);

// dev-hot-reload SHELL_ROOT SHELL_PID
int cmd_dev_hot_reload(std::span<const std::string> args);

}  // namespace accel::daemons
