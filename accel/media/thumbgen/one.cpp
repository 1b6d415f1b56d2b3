// thumbgen-one and thumbgen-check: one file's thumbnail made or refreshed,
// and which thumbnails and stills are current.
#include <sys/stat.h>

#include <map>

#include <fmt/format.h>

#include "accel/media/thumbgen/batch.h"
#include "accel/media/thumbgen/render.h"
#include "accel/media/thumbgen/still.h"
#include "accel/media/thumbgen/thumbnail.h"
#include "base/output.h"

namespace accel::thumbgen {

namespace {

// A still is named .jpg, exactly: its extension after the last '.' of the
// file name, which must not be the name's first character.
bool still_name(const std::string& path) {
  auto slash = path.rfind('/');
  std::string_view name = slash == std::string::npos ? std::string_view(path) : std::string_view(path).substr(slash + 1);
  auto dot = name.rfind('.');
  return dot != std::string_view::npos && dot != 0 && name != ".." && name.substr(dot + 1) == "jpg";
}

}  // namespace

// Exit 10 means a thumbnail was made, 0 that none was made but the one in place is still current,
// and 20 covers bad arguments and the other failures. The THUMB_ONE line goes out before the
// arguments are looked at, so it is printed in all three cases.
int one_cli(std::span<const std::string> args) {
  base::out("THUMB_ONE\n");
  if (args.size() != 2 && args.size() != 3) return 20;
  auto size = named_size(args[1]);
  if (!size) return 20;
  const bool replace = args.size() == 3 && args[2] == "--replace";
  const std::string& source = args[0];
  std::string thumbnail = get_thumbnail_path(path_text(source), args[1]);
  if (generate_thumbnail(source, thumbnail, *size, replace)) return 10;
  // With --replace a thumbnail already in place is no answer, so a run that made nothing fails
  // without the currency test below.
  if (replace) return 20;
  auto stamp = source_stamp(source);
  if (!stamp) return 20;
  return thumbnail_current(thumbnail, source_uri(source), *stamp) ? 0 : 20;
}

// Arguments are source and output pairs; an odd count gives 2 with nothing printed. Both maps are
// keyed by path, so a path given twice appears once with its last result, and the JSON lists keys
// in sorted order.
int check_cli(std::span<const std::string> args) {
  if (args.size() % 2 != 0) return 2;
  std::map<std::string, std::string> found, sources;  // values as JSON text
  for (std::size_t i = 0; i < args.size(); i += 2) {
    const std::string& source = args[i];
    const std::string& output = args[i + 1];
    // An empty source skips the currency test: the output then only has to be a non-empty regular
    // file, and nothing is added to sources.
    if (!source.empty()) {
      auto stamp = source_stamp(source);
      sources[source] = stamp ? json_string(stamp->identity()) : "null";
      if (!stamp) {
        found[output] = "false";
        continue;
      }
      bool current = still_name(output) ? still_current(output, *stamp)
                                        : thumbnail_current(output, source_uri(source), *stamp);
      if (!current) {
        found[output] = "false";
        continue;
      }
    }
    struct stat st;
    if (::stat(output.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
      // Inode 12, modified at 100 s and 5 ns, with 300 bytes gives "12:100:5:300".
      found[output] = json_string(fmt::format("{}:{}:{}:{}", static_cast<std::uint64_t>(st.st_ino),
                                              static_cast<std::int64_t>(st.st_mtim.tv_sec),
                                              static_cast<std::int64_t>(st.st_mtim.tv_nsec),
                                              static_cast<std::uint64_t>(st.st_size)));
    } else {
      found[output] = "false";
    }
  }
  auto object = [](const std::map<std::string, std::string>& m) {
    std::string out = "{";
    for (const auto& [k, v] : m) {
      // Before the first entry the text is just the opening brace, so a length above 1 means a
      // comma is due.
      if (out.size() > 1) out += ',';
      out += json_string(k) + ":" + v;
    }
    return out + "}";
  };
  base::out("{\"found\":" + object(found) + ",\"mediaCache\":1,\"sources\":" + object(sources) + "}\n");
  return 0;
}

}  // namespace accel::thumbgen
