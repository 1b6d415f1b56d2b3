// The shell's palette set as its readers meet it in the generated
// directory: the lock every writer holds while it publishes, and the
// journal a publication keeps while its renames go on. The accelerator
// writes the set by this protocol; a reader in either program judges what
// it finds by it.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace base::palette {

inline constexpr std::string_view kLockName = "palette-generation.lock";

// A publication's stage, "<prefix><pid>-<ns>" in the generated directory.
// From right before its first rename until its last one it holds one of
// the marks (which names the list its renames follow): the journal.
inline constexpr std::string_view kStagePrefix = ".palette-stage-";
inline constexpr std::string_view kPublishing = ".publishing";
inline constexpr std::string_view kPublishingChromium = ".publishing-chromium";

// The stages of `generated` that hold a mark, by name: each is a
// publication, running or dead, between two of its renames.
std::vector<std::string> journal_stages(const std::string& generated);

// Whether one stands: the set in place may then be a mix no run published.
bool journal_stands(const std::string& generated);

// For a reader that must not wait for a publication (colours of a help
// page): runs `read` while the set stands still and is one run's whole
// set, under a shared hold of the lock taken at once (before the first
// publication there is no lock file and nothing to hold). False, without
// running it, when a publication holds the lock now, a journal stands, or
// the lock's name holds anything but a regular file.
bool read_whole_set(const std::string& generated, const std::function<void()>& read);

}  // namespace base::palette
