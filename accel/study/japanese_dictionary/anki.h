// The client side of AnkiConnect, the add-on that serves an Anki
// collection as JSON over HTTP on the local machine, and the detection of
// the Anki desktop program (native or the Flatpak application).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "accel/study/japanese_dictionary/value.h"

namespace accel::japanese_dictionary {

inline constexpr std::string_view kDefaultEndpoint = "http://127.0.0.1:8765";

// One call: the response's `result`, or its `error` as the failure.
Result<Value> anki_request(const std::string& endpoint, std::string_view action, const Value& params);
// The program and arguments that start Anki; empty when it is not found.
std::vector<std::string> anki_launcher();
// Whether a process of Anki runs: its comm, executable or command line
// is named anki.
bool anki_running();
// The status report; never an error.
Value anki_status(const std::string& endpoint);
// Starts Anki detached from this process and its terminal.
Result<Value> anki_launch();
// The note for a word sent with "addNote": {"noteId","ok":true}.
Result<Value> anki_add_note(const std::string& endpoint, const std::string& deck, const std::string& model,
                            const std::string& front_field, const std::string& back_field, const std::string& word,
                            const std::string& reading, const std::string& meaning);

// The note document itself.
Value anki_note(const std::string& deck, const std::string& model, const std::string& front_field,
                const std::string& back_field, const std::string& word, const std::string& reading,
                const std::string& meaning);

// Starts a program with standard output and error (and, unless
// `keep_stdin`, standard input) on the null device, in a process group of
// its own, not waited for. The OS's text when it cannot be started.
Result<void> start_detached(const std::vector<std::string>& argv, bool keep_stdin);

}  // namespace accel::japanese_dictionary
