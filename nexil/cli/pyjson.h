// JSON text byte for byte as Python's json.dumps(obj, indent=N,
// ensure_ascii=False) writes it, for outputs that readers compare with the
// former scripts' output.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace nexil::cli {

// Null, booleans, integers, strings, arrays and objects (in their order);
// throws std::invalid_argument for a floating-point number, whose Python
// form this writer does not produce.
std::string DumpIndented(const nlohmann::ordered_json& v, int indent);

// One string as json.dumps(ensure_ascii=False) writes it, appended to
// `out`: the quote, the backslash and the C0 controls escaped, every other
// byte as it is.
void WriteString(std::string& out, std::string_view s);

}  // namespace nexil::cli
