// The binds file as the keybind commands read it: the listing of every
// bind with a description and a category (get-binds, which nexil's
// compositor synchronisation reads: its document is a contract), and the
// lookups the writing commands share.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "accel/niri/keybinds/comments.h"
#include "accel/runtime/py/json.h"
#include "accel/niri/niriconfig/cli.h"
#include "accel/niri/niriconfig/kdl.h"

namespace accel::niriconfig {

struct BindsFile {
  std::string path;   // bytes, as section_file() gives it
  std::string text;   // the whole file
  BlockBounds block;  // its top-level binds block
};

// The file that holds config.d/70-binds.kdl, its text and its binds block.
// When there is none the error document has been printed and the error is
// the exit status (1); a file that cannot be read is the Exc of its read,
// for the caller to hand up as the traceback.
std::expected<BindsFile, Outcome> binds_file();

// The body split at every "\n": the text after "binds {" is line 0.
std::vector<std::string_view> body_lines(std::string_view body);

// The first bind of `key_combo` among `lines`, as the index of its first
// line and one past its last; with `commented`, only binds inside `//`
// comments, else only the others.
std::optional<std::pair<std::size_t, std::size_t>> find_in_block(std::span<const std::string_view> lines,
                                                                 std::string_view key_combo, bool commented);

// The leading spaces and tabs of a line.
std::string_view lead(std::string_view line);

// The calls of the shell are recognised as the cheatsheet recognises them.
using keybinds::parse_nexil_action;
// The name of the shell function, else the target and function joined by
// one space.
std::string ipc_name(std::string_view target, std::string_view function);

// The description get-binds gives an action. It differs from the
// cheatsheet's comment: no recent-windows rule, ASCII digits only, Python's
// white space, and any wpctl without set-volume is "Mute audio".
std::string bind_description(std::string_view action);

// Every bind of the block in file order, and the same binds grouped as
// {"name": ..., "binds": [...]} per category in the fixed order.
struct BindsListing {
  py::Json binds;
  py::Json categories;
};
std::expected<BindsListing, pyrt::Exc> list_binds(std::string_view text, const BlockBounds& block);

// `get-binds`: {"binds": [...], "categories": [...], "config_file": ...}.
Outcome get_binds(Words args);

namespace detail {
// Python's syntax; the tests hold each against Python's re.
inline constexpr std::string_view kCommentedBind = R"re(^[A-Za-z0-9_][A-Za-z0-9+_]*\s*(?:[^{]*?)\{)re";
inline constexpr std::string_view kBindLine = R"re(^([A-Za-z0-9_][A-Za-z0-9+_]*)\s*(.*?)(\{.*)$)re";
inline constexpr std::string_view kOverlayTitle = R"re(\s*hotkey-overlay-title="[^"]*")re";
inline constexpr std::string_view kWholeAction = R"re(\{[^}]*\})re";
inline constexpr std::string_view kAction = R"re(\{\s*(.*?)\s*\})re";
inline constexpr std::string_view kBindWorkspace =
    R"re(^(focus-workspace|move-column-to-workspace|move-window-to-workspace)\s+([0-9]+))re";
inline constexpr std::string_view kBindResize = R"re(^set-(column-width|window-height)\s+"([+-]?[0-9]+%?)")re";
// The key pattern of find_in_block, "{}" standing for the escaped key.
inline constexpr std::string_view kBindKey = R"re(^{}(?:\s|$|\{))re";
}  // namespace detail

}  // namespace accel::niriconfig
