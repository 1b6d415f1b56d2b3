// The way back from python.h's hex(): what a Go or Python oracle answers
// as one hexadecimal line, as bytes again.
#pragma once

#include <string>
#include <string_view>

namespace testkit {

inline std::string unhex(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i + 1 < text.size(); i += 2)
    out += static_cast<char>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16));
  return out;
}

}  // namespace testkit
