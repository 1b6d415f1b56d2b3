// What add-plugin takes from a web page and how it names a plugin whose
// page gave no title.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace accel::addplugin {

// A tag's attributes, names already lower-cased, in document order.
using Attributes = std::vector<std::pair<std::string, std::string>>;

// The value of the first attribute named exactly "href", as written.
std::optional<std::string> href(const Attributes& attributes);

// The first character upper-cased (fully: one may become several), the
// rest lower-cased as one text, so a final capital sigma takes its final
// form.
std::string capitalised(std::string_view word);

// "[add-plugin] Could not fetch title, using '<name>'".
std::string title_fallback_message(std::string_view name);

}  // namespace accel::addplugin
