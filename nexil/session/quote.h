// Texts written into files that another program parses: a compositor's KDL
// configuration and POSIX shell lines.
#pragma once

#include <string>
#include <string_view>

namespace nexil::session {

// A KDL string: backslashes doubled, double quotes escaped, the whole in
// double quotes.
std::string configQuote(std::string_view text);

// A word the shell reads back as exactly `text`: as it is when it is made
// only of letters, digits and _./:@%+=,- (and not empty), else in single
// quotes, each single quote written as '\''.
std::string shellQuote(std::string_view text);

}  // namespace nexil::session
