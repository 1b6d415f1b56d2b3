// nexil-accel jay-config: the Jay compositor's TOML configuration printed
// as JSON, one scalar setting changed, or one monitor's output rule
// changed, every comment, order and spacing the change does not touch
// kept. The file is replaced through a temporary sibling only when its
// text is still what was read.
#pragma once

#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "accel/runtime/jsonvalue/json.h"
#include "accel/runtime/tomledit/tomledit.h"

namespace accel::jay_config {

int run(std::span<const std::string> args);

// The JSON line (with its line feed) a successful form prints, or the
// message of its failure.
std::expected<std::string, std::string> execute(std::span<const std::string> args);

std::expected<std::string, std::string> edit(std::string_view text, std::string_view key_path,
                                             const jsonvalue::Value& value);
std::expected<std::string, std::string> edit_output(std::string_view text, std::string_view connector,
                                                    std::string_view serial, std::string_view key,
                                                    std::string_view value);

struct Field {
  std::vector<std::string> path;  // inside the rule
  std::string toml;               // the value's TOML text
};
std::expected<std::vector<Field>, std::string> output_fields(std::string_view key, std::string_view value);

std::expected<void, std::string> put(tomledit::Document& doc, tomledit::Table* table,
                                     std::span<const std::string> segments, const std::string& toml);

std::expected<void, std::string> write(const std::string& path, std::string_view old_text, std::string_view new_text);

// The document as compact JSON, keys in the order they first appear.
std::expected<std::string, std::string> to_json(std::string_view text);

}  // namespace accel::jay_config
