// A file's media type as Go's net/http and mime packages give it: the
// WHATWG sniffing of the first 512 bytes (http.DetectContentType), and the
// type registered for a name's extension (mime.TypeByExtension: Go's
// built-in table, then the system's /etc/mime.types).
#pragma once

#include <string>
#include <string_view>

namespace nexil::cmd {

// "application/octet-stream" when nothing matches; only the first 512
// bytes of `data` count.
std::string detectContentType(std::string_view data);

// The type for an extension such as ".png" (the exact spelling first,
// then in lower case); empty when none is registered.
std::string typeByExtension(std::string_view ext);

// The extension of a path: from the last dot of its last element; empty
// when that has none.
std::string_view pathExt(std::string_view path);

}  // namespace nexil::cmd
