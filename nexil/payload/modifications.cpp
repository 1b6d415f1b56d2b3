/*
 * Builds the list of installed files that no longer match what was shipped and prints it as JSON
 * for the setup script. installedModifications walks the manifest line by line and checks a file
 * with a digest by SHA-256 alone. For a file without one it asks gitBlobs, at most once per run,
 * for the HEAD tree of the checkout, then rehashes what is installed as a Git blob through
 * blobDigest and compares object names. The manifest is read again at the end, so a list is
 * returned only if the manifest stayed the same throughout. modificationCommand turns the result
 * into output and an exit status.
 */
#include "nexil/payload/modifications.h"

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <set>

#include "base/output.h"
#include "base/proc.h"
#include "nexil/gofmt/gofmt.h"
#include "nexil/payload/manifest.h"
#include "nexil/payload/policy.h"
#include "nexil/payload/root.h"

namespace nexil::payload {

namespace {

// ls-tree has no limit of its own; this one only keeps a wedged git (a
// lock held on a network file system) from hanging the setup script.
constexpr auto kTreeLimit = std::chrono::minutes(2);

constexpr std::string_view kLinkMode = "120000";

// Folds only A to F, which is enough for the hex digits compared here.
std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Accepts exactly 64 hex digits of either case, the length of a SHA-256 in hex; an installed
// manifest may hold upper case, so comparisons go through lower().
bool hexDigest(std::string_view text) {
  if (text.size() != 64) return false;
  for (char c : text) {
    bool digit = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!digit) return false;
  }
  return true;
}

// Unlike std::isspace this ignores the locale and takes a negative char without undefined
// behaviour.
bool space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Runs of white space count as one separator, so no field is empty. The views point into `text`,
// which must outlive them.
std::vector<std::string_view> fields(std::string_view text) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && space(text[i])) ++i;
    size_t start = i;
    while (i < text.size() && !space(text[i])) ++i;
    if (i > start) out.push_back(text.substr(start, i - start));
  }
  return out;
}

// How a git run that did not succeed reads after "read repository HEAD: ".
std::string runFailure(const base::proc::Result& r) {
  // The order matters: a run that never started has neither a status nor a signal to report, and a
  // normal exit is told by its status before the time limit is looked at.
  if (!r.started) return r.error;
  if (r.exited) return "exit status " + std::to_string(r.code);
  if (r.timed_out) return "signal: killed";
  return "signal " + std::to_string(r.signal);
}

}  // namespace

std::expected<BlobMap, Error> parseTree(std::string_view output) {
  BlobMap blobs;
  size_t start = 0;
  // When the last record has no NUL, `end` becomes the size and `start` the size plus one, which
  // ends the loop. With a closing NUL the last round sees an empty record and skips it.
  while (start <= output.size()) {
    size_t end = output.find('\0', start);
    if (end == std::string_view::npos) end = output.size();
    std::string_view record = output.substr(start, end - start);
    start = end + 1;
    if (record.empty()) continue;
    // The first tab ends the fixed fields; later ones belong to the path, so "120000 blob
    // ID\tmodules/odd\tname x" yields the path "modules/odd\tname x".
    size_t tab = record.find('\t');
    std::vector<std::string_view> head;
    if (tab != std::string_view::npos) head = fields(record.substr(0, tab));
    // A record without a tab leaves `head` empty and is refused here too, as are two or four
    // fields.
    if (head.size() != 3) return std::unexpected(Error{"invalid Git tree record", 0});
    // Submodules are listed as "commit" and have no blob to compare with.
    if (head[1] != "blob") continue;
    blobs.insert_or_assign(std::string(record.substr(tab + 1)), gitBlob{std::string(head[0]), std::string(head[2])});
  }
  return blobs;
}

std::expected<std::optional<BlobMap>, Error> gitBlobs(const Context& ctx, const std::string& repository) {
  if (repository.empty()) return std::nullopt;
  const std::string dotGit = repository + "/.git";
  struct stat st;
  // Only existence is tested, so a `.git` that is a file, as in a linked worktree, counts too. Any
  // failure but ENOENT is an error, lest an unreadable checkout pass for none.
  if (::stat(dotGit.c_str(), &st) != 0) {
    if (errno == ENOENT) return std::nullopt;
    return std::unexpected(systemError("stat", dotGit, errno));
  }
  // Last chance to stop early: the run below is not given `ctx`, only its own time limit.
  if (auto stop = ctx.err(); !stop) return std::unexpected(stop.error());
  base::proc::Spec spec;
  auto git = base::proc::LookPath("git", base::proc::PathVar());
  if (!git) {
    return std::unexpected(Error{"read repository HEAD: exec: \"git\": executable file not found in $PATH", ENOENT});
  }
  spec.path = *git;
  // With -z Git prints paths raw instead of quoting unusual ones, so they can match manifest paths
  // byte for byte.
  spec.argv = {"git", "-C", repository, "ls-tree", "-r", "-z", "--full-tree", "HEAD"};
  spec.in = base::proc::Input::Null;
  spec.out = base::proc::Output::Capture;
  spec.err = base::proc::Output::Discard;
  spec.timeout = kTreeLimit;
  base::proc::Result r = base::proc::Run(spec);
  if (!r.started || !r.exited || r.code != 0) {
    return std::unexpected(Error{"read repository HEAD: " + runFailure(r), r.started ? 0 : r.error_code});
  }
  auto blobs = parseTree(r.out);
  if (!blobs) return std::unexpected(blobs.error());
  return std::optional<BlobMap>(std::move(*blobs));
}

// Git hashes "blob SIZE", a NUL and then the content, so the size must be known before the first
// byte is fed. For one byte of content the header is "blob 1" and a NUL, seven bytes. The caller
// adds exactly `size` bytes and then reads the hex.
std::expected<std::unique_ptr<Hash>, Error> blobDigest(std::string_view objectName, std::uint64_t size) {
  std::unique_ptr<Hash> hash;
  if (objectName.size() == 40) hash = newSha1();
  else if (objectName.size() == 64) hash = newSha256();
  else return std::unexpected(Error{"unsupported Git object format", 0});
  std::string header = "blob " + std::to_string(size);
  header.push_back('\0');
  hash->update(header);
  return hash;
}

std::expected<std::vector<std::string>, Error> installedModifications(const Context& ctx, const std::string& runtime,
                                                                      std::string_view manifestName,
                                                                      const std::string& repository) {
  auto opened = Root::Open(runtime);
  if (!opened) return std::unexpected(opened.error());
  Root& root = *opened;
  auto first = readManifest(root, manifestName);
  if (!first) return std::unexpected(first.error());
  std::vector<std::string> modified;
  if (!*first) return modified;
  const ManifestFile& manifest = **first;

  // Two variables for three states: not asked yet, asked but no repository, and a map. Without
  // `blobsRead` a missing repository would be looked up again for each file.
  std::optional<BlobMap> blobs;
  bool blobsRead = false;
  std::set<std::string, std::less<>> seen;
  std::string_view bytes = manifest.bytes;
  size_t start = 0;
  while (start < bytes.size()) {
    size_t end = bytes.find('\n', start);
    if (end == std::string_view::npos) end = bytes.size();
    std::string_view line = bytes.substr(start, end - start);
    start = end + 1;
    if (auto stop = ctx.err(); !stop) return std::unexpected(stop.error());
    if (line.empty() || line.front() == '#') continue;
    size_t colon = line.find(':');
    std::string path(line.substr(0, colon));
    // A line without a colon is all path and is treated like one with an empty digest.
    std::string_view digest = colon == std::string_view::npos ? std::string_view() : line.substr(colon + 1);
    if (!relative(path) || seen.contains(path)) {
      return std::unexpected(Error{"invalid installed manifest entry: " + gofmt::Quote(path), 0});
    }
    seen.insert(path);
    if (!digest.empty() && !hexDigest(digest)) return std::unexpected(Error{"invalid installed checksum: " + path, 0});

    // lstat looks at the entry itself, so a link whose target is gone still counts as present.
    auto here = root.lstat(path);
    if (!here) {
      if (here.error().missing()) continue;  // deleted by the user: not an edit
      return std::unexpected(here.error());
    }

    if (!digest.empty()) {
      auto target = root.stat(path);
      if (!target) {
        if (target.error().missing()) continue;
        return std::unexpected(target.error());
      }
      // Something other than a regular file, such as a directory, has no content to hash and is
      // not reported.
      if (!S_ISREG(target->st_mode)) continue;
      auto sum = digestFile(root, path, *target, *newSha256());
      if (!sum) return std::unexpected(sum.error());
      if (lower(*sum) != lower(digest)) modified.push_back(path);
      continue;
    }

    if (!blobsRead) {
      auto read = gitBlobs(ctx, repository);
      if (!read) return std::unexpected(read.error());
      blobs = std::move(*read);
      blobsRead = true;
    }
    if (!blobs) continue;
    auto blob = blobs->find(path);
    if (blob == blobs->end()) continue;
    const std::string id = lower(blob->second.id);
    const bool isLink = S_ISLNK(here->st_mode);
    // Type is compared before content: a regular file holding a link's target text has the same
    // blob id as the link.
    if (blob->second.mode == kLinkMode) {
      if (!isLink) {
        modified.push_back(path);
        continue;
      }
      auto text = root.readLink(path);
      if (!text) return std::unexpected(text.error());
      // The blob of a link is its target text without a line feed, so "data.json" is hashed as a
      // blob of 9 bytes.
      auto hash = blobDigest(blob->second.id, text->size());
      if (!hash) return std::unexpected(hash.error());
      (*hash)->update(*text);
      if ((*hash)->hex() != id) modified.push_back(path);
      continue;
    }
    if (isLink) {
      modified.push_back(path);
      continue;
    }
    if (!S_ISREG(here->st_mode)) continue;
    // The size from lstat goes into the header, and the same stat result is handed to digestFile
    // for the content.
    auto hash = blobDigest(blob->second.id, static_cast<std::uint64_t>(here->st_size));
    if (!hash) return std::unexpected(hash.error());
    auto sum = digestFile(root, path, *here, **hash);
    if (!sum) return std::unexpected(sum.error());
    if (lower(*sum) != id) modified.push_back(path);
  }

  auto again = readManifest(root, manifestName);
  // Failing to read it, finding it gone and finding another entry all discard the list, which may
  // describe an installation that was being replaced.
  if (!again || !*again || !sameEntry((*again)->info, manifest.info)) {
    return std::unexpected(Error{"installed manifest changed during comparison", 0});
  }
  if (auto closed = root.Close(); !closed) return std::unexpected(closed.error());
  return modified;
}

int modificationCommand(const Context& ctx, std::span<const std::string> args, base::proc::Writer& out,
                        base::proc::Writer& err) {
  constexpr std::string_view kWord = "runtime-maintenance modifications: ";
  // Only a lone --probe is the probe; followed by a second word it is taken as TARGET.
  if (args.size() == 1 && args[0] == "--probe") {
    out.write("manifest-modifications-v1\n");
    return 0;
  }
  if (args.size() != 2) {
    err.write("runtime-maintenance modifications: expected TARGET REPO\n");
    return 2;
  }
  auto modified = installedModifications(ctx, args[0], kManifestName, args[1]);
  if (!modified) {
    err.write(std::string(kWord) + modified.error().text + "\n");
    return 1;
  }
  // Starting from an explicit array makes an empty result print as [] and not null.
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const std::string& path : *modified) list.push_back(path);
  // A lost list must not read as "nothing modified": standard output's
  // failures are remembered, so one that begins with this write shows.
  const bool toStdout = &out == &base::proc::Stdout();
  const int before = base::stdout_error();
  out.write(gofmt::Marshal(list) + "\n");
  if (toStdout && before == 0 && base::stdout_error() != 0) {
    err.write(std::string(kWord) + "write /dev/stdout: " + base::proc::ErrnoText(base::stdout_error()) + "\n");
    base::stdout_error_reported();
    return 1;
  }
  return 0;
}

}  // namespace nexil::payload
