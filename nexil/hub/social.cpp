/*
 * Turns what a user installed, voted and reacted to into a signed event, and folds other users'
 * events into counts per item. Env::Social builds the document from the records and settings,
 * signs it with Env::key and hands it to the relays, while Env::Counts fetches events, folds them
 * and caches the result. Both keep their files under State, next to the key. One JSON writer
 * serves everything, because the hash behind an event's ID, work and signature covers exact bytes.
 * The decoders are strict: a wrong type makes a whole document count as absent.
 */
#include "nexil/hub/social.h"

// The midstate of the proof of work is copied as a plain SHA256_CTX; the
// low-level interface is deprecated in OpenSSL 3 but not gone.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/sha.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <limits>

#include "base/clock.h"
#include "base/fd.h"
#include "base/file_writer.h"
#include "base/hex.h"
#include "base/path.h"
#include "base/private_file.h"
#include "base/proc.h"
#include "base/writer.h"
#include "base/read_file.h"
#include "base/sha256.h"
#include "base/utf8.h"
#include "nexil/gofmt/gofmt.h"
#include "nexil/hub/internal/files.h"
#include "nexil/hub/internal/schnorr.h"
#include "nexil/hub/registry.h"
#include "nexil/hub/sources.h"
#include "nexil/text/text.h"

namespace nexil::hub {

namespace {

using json = nlohmann::json;
using ordered = nlohmann::ordered_json;

// sign stamps this kind on what it makes, and verify refuses an event of another kind.
constexpr std::int64_t kKind = 30078;
// The value of the "d" tag that verify looks for. sign also spells it out inside its hash prefix,
// so the two must change together.
constexpr std::string_view kApp = "nexil-hub";
// In bytes of content, tested by verify before anything is hashed.
constexpr std::size_t kMaxContent = 65536;
// In seconds, 604800. Unchanged content goes out again once the last publication is this old.
constexpr std::int64_t kWeek = 7 * 24 * 60 * 60;

// ---- JSON writing ----

void appendText(std::string& out, std::string_view s) { gofmt::AppendText(out, s); }

template <class Int>
void appendInt(std::string& out, Int v) {
  // The longest 64-bit values, such as -9223372036854775808, take 20 characters, so to_chars
  // cannot run out of room and ec needs no test.
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, end);
}

// Writes compact JSON by recursion, with no white space and object members in insertion order.
// Event hashes and the sum in social.json are taken over this text, so a changed byte here changes
// event IDs and makes unchanged content look new.
void appendValue(std::string& out, const ordered& v) {
  using T = ordered::value_t;
  switch (v.type()) {
    case T::null:
    case T::discarded: out += "null"; return;
    case T::boolean: out += v.get<bool>() ? "true" : "false"; return;
    case T::number_integer: appendInt(out, v.get<std::int64_t>()); return;
    case T::number_unsigned: appendInt(out, v.get<std::uint64_t>()); return;
    // Go's float64 form; nothing of this layer writes one.
    case T::number_float: out += gofmt::Marshal(v); return;
    case T::string: appendText(out, v.get_ref<const std::string&>()); return;
    case T::binary: throw std::domain_error("json: unsupported type: binary");
    case T::array: {
      out += '[';
      bool first = true;
      for (const auto& item : v) {
        if (!first) out += ',';
        first = false;
        appendValue(out, item);
      }
      out += ']';
      return;
    }
    case T::object: {
      out += '{';
      bool first = true;
      for (const auto& [key, item] : v.items()) {
        if (!first) out += ',';
        first = false;
        appendText(out, key);
        out += ':';
        appendValue(out, item);
      }
      out += '}';
      return;
    }
  }
}

// ---- JSON reading, with Go's decoding rules: a member of the wrong type
// fails the whole value, null leaves the zero value, others are ignored ----

bool getInt(const json& v, std::int64_t& out) {
  // Null succeeds without touching `out`, so the caller's initial value is the default, for a
  // missing member too.
  if (v.is_null()) return true;
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    // A value above 9223372036854775807 fails here; the cast below would turn it negative.
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return false;
    out = static_cast<std::int64_t>(u);
    return true;
  }
  // A number written with a fraction, such as 1.5, is a float to the parser and fails the value.
  if (!v.is_number_integer()) return false;
  out = v.get<std::int64_t>();
  return true;
}

bool getBool(const json& v, bool& out) {
  if (v.is_null()) return true;
  if (!v.is_boolean()) return false;
  out = v.get<bool>();
  return true;
}

bool getText(const json& v, std::string& out) {
  if (v.is_null()) return true;
  if (!v.is_string()) return false;
  out = v.get<std::string>();
  return true;
}

// Null empties the list, where the scalar readers leave their target alone. A null element becomes
// an empty string. After a failure `out` may hold the elements read so far, so callers drop it.
bool getTexts(const json& v, std::vector<std::string>& out) {
  if (v.is_null()) {
    out.clear();
    return true;
  }
  if (!v.is_array()) return false;
  out.clear();
  for (const auto& e : v) {
    std::string s;
    if (!getText(e, s)) return false;
    out.push_back(std::move(s));
  }
  return true;
}

// The member `key` of an object, or null.
const json& member(const json& obj, const char* key) {
  // Static, so that the returned reference outlives the call.
  static const json null;
  auto it = obj.find(key);
  return it == obj.end() ? null : *it;
}

// Checks types only: a vote may be any text here. fold and Env::Social pick out "up" and "down"
// and filter the reactions later.
std::optional<Act> decodeAct(const json& v) {
  Act act;
  if (v.is_null()) return act;
  if (!v.is_object()) return std::nullopt;
  if (!getBool(member(v, "installed"), act.Installed) || !getText(member(v, "vote"), act.Vote) ||
      !getTexts(member(v, "reactions"), act.Reactions)) {
    return std::nullopt;
  }
  return act;
}

// One malformed act fails the whole map, so in fold an author with a single bad item counts for
// nothing at all.
std::optional<std::map<std::string, Act>> decodeActs(const json& v) {
  std::map<std::string, Act> acts;
  if (v.is_null()) return acts;
  if (!v.is_object()) return std::nullopt;
  for (const auto& [id, value] : v.items()) {
    auto act = decodeAct(value);
    if (!act) return std::nullopt;
    acts[id] = std::move(*act);
  }
  return acts;
}

std::optional<socialFile> decodeSocialFile(std::string_view text) {
  const json doc = gofmt::Decode<json>(text);
  if (doc.is_discarded() || !(doc.is_object() || doc.is_null())) return std::nullopt;
  socialFile file;
  // Starts from 0 so that a document without "v" is not taken for version 1; fold then skips it.
  file.V = 0;
  if (doc.is_null()) return file;
  if (!getInt(member(doc, "v"), file.V)) return std::nullopt;
  auto items = decodeActs(member(doc, "items"));
  if (!items) return std::nullopt;
  file.Items = std::move(*items);
  return file;
}

std::optional<Stats> decodeStats(const json& v) {
  Stats s;
  if (v.is_null()) return s;
  if (!v.is_object()) return std::nullopt;
  if (!getInt(member(v, "downloads"), s.Downloads) || !getInt(member(v, "installs"), s.Installs) ||
      !getInt(member(v, "up"), s.Up) || !getInt(member(v, "down"), s.Down)) {
    return std::nullopt;
  }
  const json& reactions = member(v, "reactions");
  if (!reactions.is_null()) {
    if (!reactions.is_object()) return std::nullopt;
    for (const auto& [emoji, n] : reactions.items()) {
      // Declared inside the loop, so a null count is stored as 0 and not as the previous emoji's
      // number.
      std::int64_t count = 0;
      if (!getInt(n, count)) return std::nullopt;
      s.Reactions[emoji] = count;
    }
  }
  return s;
}

// The cached counts, when the file reads, decodes and has an items object.
std::optional<Counts> readCounts(const std::string& path) {
  auto bytes = base::read_file(path, detail::bounded(detail::kStateCap));
  if (!bytes) return std::nullopt;
  const json doc = gofmt::Decode<json>(*bytes);
  if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
  Counts c;
  if (!getInt(member(doc, "at"), c.At) || !getInt(member(doc, "relays"), c.Relays) ||
      !getBool(member(doc, "stale"), c.Stale)) {
    return std::nullopt;
  }
  const json& items = member(doc, "items");
  // A missing member comes back as null and is refused too, so such a cache is treated as if there
  // were none.
  if (!items.is_object()) return std::nullopt;
  for (const auto& [id, value] : items.items()) {
    auto stats = decodeStats(value);
    if (!stats) return std::nullopt;
    c.Items[id] = std::move(*stats);
  }
  return c;
}

// Takes digits of either case and gives raw bytes. An odd length or any other character gives
// nothing, while empty text gives an empty string, so callers that need a fixed size must check
// it.
std::optional<std::string> unhex(std::string_view s) {
  if (s.size() % 2 != 0) return std::nullopt;
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(s.size() / 2);
  for (std::size_t i = 0; i < s.size(); i += 2) {
    const int hi = nibble(s[i]), lo = nibble(s[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // The shift binds tighter than the or: "4f" gives 4 and 15, and 64 | 15 is the byte 79.
    out += static_cast<char>(hi << 4 | lo);
  }
  return out;
}

std::string hexOf(std::string_view bytes) { return base::hex(bytes.data(), bytes.size()); }

// At least 16 leading zero bits.
bool enoughWork(const unsigned char* digest) { return digest[0] == 0 && digest[1] == 0; }

std::int64_t nowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(base::clock::now().time_since_epoch()).count();
}

// ---- the signing key ----

std::string keyPath(const Env& env) { return base::join_path(env.State, "key"); }

// Why the key or its folder is refused, in the hub's words.
Error keyRefused(std::string_view what, const std::string& path, const base::PrivateError& e) {
  const bool judged = e.step == base::PrivateError::Step::Judge;
  return Error{fmt::format("{}signing key{} {}: {}", judged ? "refusing the " : "", what, path, e.why), 1};
}

// The key the file holds: 64 hexadecimal digits, white space around them
// allowed, that make a usable secret. A zero key or one past the group
// order could never sign, so it counts as malformed and gets replaced.
// The key and its folder are opened before they are judged, then narrowed
// to the user on what was opened and read from it, so that a file swapped
// in meanwhile is never read: a link, or a file or folder of another
// user, is refused and left as it is. A key someone else could read (a
// copy by hand, a restore) is worth a warning, since a signature proves
// nothing once others know the key; an open folder alone let no one read it.
Result<std::optional<std::string>> readKey(const std::string& dir, const std::string& path, int* readErrno = nullptr) {
  // No usable key is not an error: the result holds an empty optional, and the errno tells the
  // caller whether the file was missing. A malformed key leaves the errno as the caller set it.
  auto unreadable = [&](int err) -> Result<std::optional<std::string>> {
    if (readErrno) *readErrno = err;
    return std::nullopt;
  };
  // The folder is narrowed only once there is a key in it.
  auto folder = base::open_private(AT_FDCWD, dir, base::PrivateKind::Folder, base::Narrow::Later);
  // Only a failure to open means that there is no key to read. A failure at a later step is a
  // refusal, and it must surface as an error so that Env::key does not write over what was
  // refused.
  if (!folder && folder.error().step == base::PrivateError::Step::Open) return unreadable(folder.error().code);
  if (!folder) return std::unexpected(keyRefused(" folder", dir, folder.error()));
  // Opened relative to the folder's descriptor, so this is the key in the folder opened above even
  // if the path has come to name another one.
  auto file = base::open_private(folder->fd.fd, "key", base::PrivateKind::File);
  if (!file && file.error().step == base::PrivateError::Step::Open) return unreadable(file.error().code);
  if (!file) return std::unexpected(keyRefused("", path, file.error()));
  if (auto narrowed = base::narrow_private(*folder); !narrowed)
    return std::unexpected(keyRefused(" folder", dir, narrowed.error()));
  if (file->was_readable != base::Reach::Nobody) {
    base::proc::Stderr().write("nexil hub: warning: signing key " + path + " was readable by " +
                               (file->was_readable == base::Reach::Group ? "its group" : "others") +
                               "; made private (0600, folder 0700)\n");
  }
  auto bytes = base::read_all(file->fd.fd, {.regular_only = true, .max_bytes = 4096});
  if (!bytes) return unreadable(bytes.error().os_code());
  auto key = unhex(text::trimUnicodeSpace(*bytes));
  if (!key || key->size() != 32 || !detail::validSecret(*key)) return std::nullopt;
  return key;
}

// The directory itself with `mode`, its missing parents 0755.
Result<> makeDir(const std::string& dir, mode_t mode) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) {
    // A directory that already exists keeps the mode it has; `mode` is for a new one.
    if (S_ISDIR(st.st_mode)) return {};
    return std::unexpected(detail::osError("mkdir", dir, ENOTDIR));
  }
  if (auto parent = detail::makeDirs(base::dir_name(dir)); !parent) return parent;
  // Another process may make the directory between the stat and this call, so EEXIST is fine as
  // long as a directory is there.
  if (::mkdir(dir.c_str(), mode) != 0 && !(errno == EEXIST && isDir(dir))) {
    return std::unexpected(detail::osError("mkdir", dir, errno));
  }
  return {};
}

std::expected<void, base::WriteError> writeKey(const std::string& path, std::string_view secret, bool create) {
  base::WriteOptions opts;
  opts.mode = base::WriteMode::Replace;
  opts.durable = true;
  opts.replace_link = true;
  // The temporary is made 0600 before a byte is written.
  opts.file_mode = 0600;
  opts.temp_prefix = ".hub-key-";
  // A new key takes the name only where none is: two first runs at once
  // end up with one key between them.
  opts.exclusive = create;
  // The text is 64 hexadecimal digits and a newline; readKey trims the newline before decoding.
  return base::write_file(path, hexOf(secret) + "\n", opts);
}

// ---- the settings ----

std::optional<json> readConfig(const std::string& path) {
  auto bytes = base::read_file(path, detail::bounded(detail::kSettingsCap));
  if (!bytes) return std::nullopt;
  json doc = gofmt::Decode<json>(*bytes);
  if (doc.is_discarded()) return std::nullopt;
  return doc;
}

// ---- reactions ----

bool isJoinerOrModifier(char32_t c) {
  // Code points that only alter or join what stands before them. validReaction refuses them at the
  // start and never counts them as an emoji of their own.
  return c == 0x200D || c == 0xFE0F || c == 0xFE0E || c == 0x20E3 || (c >= 0x1F3FB && c <= 0x1F3FF) ||
         (c >= 0xE0020 && c <= 0xE007F);
}

bool isRegionalIndicator(char32_t c) { return c >= 0x1F1E6 && c <= 0x1F1FF; }

// Plain characters that count only in a keycap sequence; a bare "1" is not a reaction.
bool isKeycapBase(char32_t c) { return c == '#' || c == '*' || (c >= '0' && c <= '9'); }

// The first range also covers the regional indicators and the modifiers at 0x1F3FB to 0x1F3FF, so
// validReaction has to ask about those before it asks this.
bool isEmojiBase(char32_t c) {
  static constexpr std::pair<char32_t, char32_t> kRanges[] = {
      {0x1F000, 0x1FAFF}, {0x2600, 0x27BF}, {0x2300, 0x23FF}, {0x2B00, 0x2BFF},
      {0x2190, 0x21FF},   {0x25A0, 0x25FF}, {0x2900, 0x297F},
  };
  static constexpr char32_t kSingles[] = {0x00A9, 0x00AE, 0x203C, 0x2049, 0x2122, 0x2139,
                                          0x24C2, 0x3030, 0x303D, 0x3297, 0x3299};
  for (auto [lo, hi] : kRanges) {
    if (c >= lo && c <= hi) return true;
  }
  for (char32_t s : kSingles) {
    if (c == s) return true;
  }
  return false;
}

}  // namespace

// ---- documents ----

std::string marshal(const nlohmann::ordered_json& value) {
  // No newline is added, since the result is also hashed; callers that write a file append their
  // own.
  std::string out;
  appendValue(out, value);
  return out;
}

// Members with nothing to say are left out, so an empty act becomes {}. decodeAct reads a missing
// member as null, which makes the short form decode to the same act.
nlohmann::ordered_json toJSON(const Act& act) {
  ordered out = ordered::object();
  if (act.Installed) out["installed"] = true;
  if (!act.Vote.empty()) out["vote"] = act.Vote;
  if (!act.Reactions.empty()) out["reactions"] = act.Reactions;
  return out;
}

// Items is a map sorted by id, so equal files give equal text whatever order they were filled in.
// Env::Social relies on this when it compares sums.
nlohmann::ordered_json toJSON(const socialFile& file) {
  ordered items = ordered::object();
  for (const auto& [id, act] : file.Items) items[id] = toJSON(act);
  ordered out = ordered::object();
  out["v"] = file.V;
  out["items"] = std::move(items);
  return out;
}

// The four counts are written even when 0; reactions appear only when there are some.
nlohmann::ordered_json toJSON(const Stats& stats) {
  ordered out = ordered::object();
  out["downloads"] = stats.Downloads;
  out["installs"] = stats.Installs;
  out["up"] = stats.Up;
  out["down"] = stats.Down;
  if (!stats.Reactions.empty()) {
    ordered reactions = ordered::object();
    for (const auto& [emoji, n] : stats.Reactions) reactions[emoji] = n;
    out["reactions"] = std::move(reactions);
  }
  return out;
}

nlohmann::ordered_json toJSON(const Counts& counts) {
  ordered items = ordered::object();
  for (const auto& [id, stats] : counts.Items) items[id] = toJSON(stats);
  ordered out = ordered::object();
  out["at"] = counts.At;
  out["relays"] = counts.Relays;
  out["items"] = std::move(items);
  if (counts.Stale) out["stale"] = true;
  return out;
}

// ---- events ----

std::string Event::hash() const {
  // The fixed array [0, pubkey, created_at, kind, tags, content]. sign builds the same text by
  // hand, so a change in member order or spacing here must be made there too. The result is the 32
  // raw bytes of the digest, not hexadecimal.
  ordered form = ordered::array({0, PubKey, CreatedAt, Kind});
  form.push_back(Tags);
  form.push_back(Content);
  const auto digest = base::sha256(marshal(form));
  return std::string(reinterpret_cast<const char*>(digest.data()), digest.size());
}

// The cheap tests come first: kind, size and tag cost nothing next to the hash, and the signature
// check runs only on an event whose ID and work already hold.
bool Event::verify() const {
  if (Kind != kKind) return false;
  if (Content.size() > kMaxContent) return false;
  bool tagged = false;
  for (const auto& tag : Tags) {
    if (tag.size() >= 2 && tag[0] == "d" && tag[1] == kApp) {
      tagged = true;
      break;
    }
  }
  if (!tagged) return false;
  const std::string digest = hash();
  // The ID is recomputed and not believed, which ties every hashed field to it. The comparison is
  // of text, so the ID must be spelled as hexOf spells it.
  if (hexOf(digest) != ID) return false;
  if (!enoughWork(reinterpret_cast<const unsigned char*>(digest.data()))) return false;
  auto pub = unhex(PubKey);
  auto sig = unhex(Sig);
  if (!pub || !sig) return false;
  return detail::schnorrVerify(*pub, digest, *sig);
}

nlohmann::ordered_json Event::toJSON() const {
  ordered out = ordered::object();
  out["id"] = ID;
  out["pubkey"] = PubKey;
  out["created_at"] = CreatedAt;
  out["kind"] = Kind;
  ordered tags = ordered::array();
  for (const auto& tag : Tags) tags.push_back(tag);
  out["tags"] = std::move(tags);
  out["content"] = Content;
  out["sig"] = Sig;
  return out;
}

// Checks shape only; hash, work and signature are left to verify. Missing members become empty or
// zero values, and a missing kind stays 0, which verify refuses.
std::optional<Event> Event::fromJSON(const nlohmann::json& value) {
  if (!value.is_object()) return std::nullopt;
  Event e;
  e.Kind = 0;
  if (!getText(member(value, "id"), e.ID) || !getText(member(value, "pubkey"), e.PubKey) ||
      !getInt(member(value, "created_at"), e.CreatedAt) || !getInt(member(value, "kind"), e.Kind) ||
      !getText(member(value, "content"), e.Content) || !getText(member(value, "sig"), e.Sig)) {
    return std::nullopt;
  }
  const json& tags = member(value, "tags");
  if (!tags.is_null()) {
    if (!tags.is_array()) return std::nullopt;
    for (const auto& tag : tags) {
      std::vector<std::string> texts;
      if (!getTexts(tag, texts)) return std::nullopt;
      e.Tags.push_back(std::move(texts));
    }
  }
  return e;
}

// `key` is the raw secret, not its hexadecimal form. The call counts a nonce up from 0 until the
// digest starts with 16 zero bits, about 65536 rounds on average, then signs that digest. The time
// is fixed at `now` for all rounds.
Result<Event> sign(std::string_view key, const std::string& content, std::int64_t now) {
  auto pub = detail::xonlyPublicKey(key);
  if (!pub) return std::unexpected(Error{"sign: the signing key is not a secp256k1 secret key", 1});
  Event e;
  e.PubKey = hexOf(*pub);
  e.CreatedAt = now;
  e.Kind = kKind;
  e.Content = content;

  // The hash input is the same text each round but for the counter, so
  // the part before it is hashed once and its state copied per round.
  std::string prefix = "[0,";
  appendText(prefix, e.PubKey);
  prefix += ',';
  appendInt(prefix, e.CreatedAt);
  prefix += ',';
  appendInt(prefix, e.Kind);
  // Must match, byte for byte, what marshal writes for the tags set below. With counter 7 the
  // middle of the text reads [["d","nexil-hub"],["nonce","7","16"]]. Any difference gives an ID
  // that hash() does not reproduce, and verify fails.
  prefix += ",[[\"d\",\"nexil-hub\"],[\"nonce\",\"";
  std::string suffix = "\",\"16\"]],";
  appendText(suffix, e.Content);
  suffix += ']';

  SHA256_CTX head;
  SHA256_Init(&head);
  SHA256_Update(&head, prefix.data(), prefix.size());
  unsigned char digest[SHA256_DIGEST_LENGTH];
  char counter[24];
  std::uint64_t n = 0;
  for (;; ++n) {
    const auto [end, ec] = std::to_chars(counter, counter + sizeof counter, n);
    // A fresh copy each round, because the updates and SHA256_Final change the state they work on
    // and `head` has to stay at the end of the prefix.
    SHA256_CTX round = head;
    SHA256_Update(&round, counter, static_cast<std::size_t>(end - counter));
    SHA256_Update(&round, suffix.data(), suffix.size());
    SHA256_Final(digest, &round);
    if (enoughWork(digest)) {
      // The tags get the counter exactly as it was hashed, so the finished event serializes to the
      // text that won.
      e.Tags = {{"d", std::string(kApp)}, {"nonce", std::string(counter, end), "16"}};
      break;
    }
  }
  // The signature covers the 32 raw digest bytes; the ID is the same digest in hexadecimal.
  const std::string message(reinterpret_cast<const char*>(digest), sizeof digest);
  auto sig = detail::schnorrSign(key, message);
  if (!sig) return std::unexpected(sig.error());
  e.ID = hexOf(message);
  e.Sig = hexOf(*sig);
  return e;
}

// ---- counting ----

void fold(const std::map<std::string, Event>& events, std::map<std::string, Stats>& stats, bool anyID) {
  // The map holds one event per author, so each author adds at most one install and one vote to an
  // item. Signatures are not checked here.
  for (const auto& [author, event] : events) {
    auto file = decodeSocialFile(event.Content);
    if (!file || file->V != 1) continue;
    for (const auto& [id, act] : file->Items) {
      auto it = stats.find(id);
      if (it == stats.end()) {
        // Without anyID only the ids already in `stats` are counted. With it a new id is taken in
        // when it has 1 to 64 bytes, which keeps empty and overlong names out of the result.
        if (!anyID || id.empty() || id.size() > 64) continue;
        it = stats.emplace(id, Stats{}).first;
      }
      Stats& s = it->second;
      if (act.Installed) ++s.Installs;
      if (act.Vote == "up") ++s.Up;
      if (act.Vote == "down") ++s.Down;
      // reactionsOf drops repeats, so an author who lists the same emoji five times still adds
      // one.
      for (const auto& emoji : reactionsOf(act.Reactions)) ++s.Reactions[emoji];
    }
  }
}

// Accepts text that amounts to exactly one emoji, by counting in `started` how many begin. An
// emoji right after a joiner continues the one before it: 0x1F468 0x200D 0x1F469 counts 1 and
// passes, and without the joiner it counts 2 and fails.
bool validReaction(std::string_view text) {
  std::vector<char32_t> points;
  for (std::size_t i = 0; i < text.size();) {
    points.push_back(base::utf8::next(text, i, base::utf8::Replace::PerByte));
    // Stops decoding at the 17th code point, so long text costs no more than that.
    if (points.size() > 16) return false;
  }
  if (points.empty()) return false;
  bool keycap = false;
  // Looked up ahead of the main loop because the keycap mark comes after the character it applies
  // to.
  for (char32_t c : points) keycap = keycap || c == 0x20E3;
  int started = 0, regional = 0;
  for (std::size_t i = 0; i < points.size(); ++i) {
    const char32_t c = points[i];
    const bool afterJoiner = i > 0 && points[i - 1] == 0x200D;
    if (isJoinerOrModifier(c)) {
      if (i == 0) return false;
    } else if (isRegionalIndicator(c)) {
      // Regional indicators come in pairs, and only the first of each pair starts an emoji: two of
      // them count 1, four count 2 and are refused.
      if (regional++ % 2 == 0 && !afterJoiner) ++started;
    } else if (isKeycapBase(c)) {
      // "1" 0xFE0F 0x20E3 passes. A second digit, or a digit after an emoji, is not at index 0 and
      // fails.
      if (i != 0 || !keycap) return false;
      ++started;
    } else if (isEmojiBase(c)) {
      if (!afterJoiner) ++started;
    } else {
      return false;
    }
  }
  return started == 1;
}

// Keeps the first 12 distinct valid reactions in their given order; refused and repeated ones use
// up no place. Env::Social applies it before publishing and fold when counting, so both sides
// follow the same limit.
std::vector<std::string> reactionsOf(const std::vector<std::string>& reactions) {
  std::vector<std::string> out;
  for (const auto& r : reactions) {
    if (out.size() >= 12) break;
    if (!validReaction(r) || std::find(out.begin(), out.end(), r) != out.end()) continue;
    out.push_back(r);
  }
  return out;
}

// ---- the environment's part ----

Result<std::string> Env::key() const {
  const std::string path = keyPath(*this);
  int readErrno = 0;
  auto found = readKey(State, path, &readErrno);
  if (!found) return std::unexpected(found.error());
  if (*found) return **found;
  // Only ENOENT, for the folder or the file, counts as missing. A malformed key or another open
  // failure leaves something under the name, which an exclusive write could not replace.
  const bool missing = readErrno == ENOENT;
  auto secret = detail::newSecret();
  if (!secret) return std::unexpected(secret.error());
  // The folder as well as the key the user's alone, whatever the umask
  // and whoever made the folder first.
  if (auto made = base::make_private_folder(State); !made) return std::unexpected(keyRefused(" folder", State, made.error()));
  auto written = writeKey(path, *secret, missing);
  if (!written && missing && written.error().step == base::WriteStep::Link && written.error().code == EEXIST) {
    // Another run published its key first: that one is the user's.
    auto theirs = readKey(State, path);
    if (!theirs) return std::unexpected(theirs.error());
    if (*theirs) return **theirs;
    // The other run's file is gone again or holds no usable key, so this secret is written without
    // asking for a free name.
    written = writeKey(path, *secret, false);
  }
  if (!written) return std::unexpected(Error{base::describe(written.error()), 1});
  return *secret;
}

std::pair<bool, std::map<std::string, Act>> Env::mine() const {
  std::pair<bool, std::map<std::string, Act>> out{true, {}};
  auto config = readConfig(base::join_path(userConfig(), "config.json"));
  if (!config || !config->is_object()) return out;
  const json& hub = member(*config, "hub");
  if (!hub.is_object()) return out;
  const json& social = member(hub, "social");
  if (!social.is_object()) return out;
  // Sharing is on unless the settings hold a false here; a missing or null member keeps the
  // default.
  bool share = true;
  if (!getBool(member(social, "share"), share)) return out;
  auto items = decodeActs(member(social, "items"));
  if (!items) return out;
  return {share, std::move(*items)};
}

Result<std::string> Env::Social(Deadline deadline) {
  auto [share, acts] = mine();
  socialFile file;
  if (share) {
    std::map<std::string, Record> records;
    if (auto loaded = loadRecords()) records = std::move(*loaded);
    for (const auto& [id, record] : records) file.Items[id] = Act{.Installed = true};
    for (const auto& [id, given] : acts) {
      Act act;
      // Whether an item is installed comes from the hub's records; the flag decoded from the
      // settings is not used.
      act.Installed = records.contains(id);
      if (given.Vote == "up" || given.Vote == "down") act.Vote = given.Vote;
      act.Reactions = reactionsOf(given.Reactions);
      // Replaces the plain entry made above for an installed item. An act with no install, vote or
      // reaction left is not published.
      if (act.Installed || !act.Vote.empty() || !act.Reactions.empty()) file.Items[id] = std::move(act);
    }
  }
  const std::string content = marshal(toJSON(file));
  const auto sumBytes = base::sha256(content);
  const std::string sum = base::hex(sumBytes.data(), sumBytes.size());

  const std::int64_t now = nowSeconds();
  const std::string statePath = base::join_path(State, "social.json");
  auto stored = base::read_file(statePath, detail::bounded(detail::kStateCap));
  // With sharing off but an earlier publication on record, the run goes on with an empty item
  // list, so that what was shared before is followed by a document without it.
  if (!stored && !share) return std::string("sharing is off and nothing was published");
  if (stored) {
    std::string lastSum;
    std::int64_t lastAt = 0;
    const json doc = gofmt::Decode<json>(*stored);
    if (!doc.is_object() || !getText(member(doc, "sum"), lastSum) || !getInt(member(doc, "at"), lastAt)) {
      // An unreadable record counts as never published: the empty sum cannot equal a digest in
      // hexadecimal.
      lastSum.clear();
      lastAt = 0;
    }
    // Changed content goes out at once. The same content is held back at an age of 604799 seconds
    // and sent again at 604800.
    if (lastSum == sum && now - lastAt < kWeek) return std::string("already published");
  }

  auto secret = key();
  if (!secret) return std::unexpected(secret.error());
  auto event = sign(*secret, content, now);
  if (!event) return std::unexpected(event.error());
  const auto& list = relays();
  // publishEvent, when set, takes the place of the real relays; the reply below still names the
  // size of the relay list.
  const int accepted = publishEvent ? publishEvent(deadline, *event) : hub::publish(deadline, *event, list);
  if (accepted < 1) return std::unexpected(fail(5, "no relay took it; it goes out next time"));

  // Recorded only once a relay has accepted the event, so after a failure the next call finds the
  // old sum and tries again.
  ordered record = ordered::object();
  record["sum"] = sum;
  record["at"] = event->CreatedAt;
  if (auto w = writeAtomic(statePath, marshal(record) + "\n"); !w) return std::unexpected(w.error());
  return fmt::format("published to {} of {} relays", accepted, list.size());
}

Result<hub::Counts> Env::Counts(Deadline deadline, std::int64_t maxAge) {
  const std::string path = base::join_path(State, "social-counts.json");
  auto cached = readCounts(path);
  const auto nowNs = static_cast<__int128>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(base::clock::now().time_since_epoch()).count());
  // maxAge is in nanoseconds while At holds whole seconds. At is read from a file and may be as
  // large as 64 bits allow, so the multiplication is done in 128 bits, where it cannot overflow.
  if (cached && nowNs - static_cast<__int128>(cached->At) * 1'000'000'000 < maxAge) return *cached;

  auto [events, answered] = fetchEvents ? fetchEvents(deadline) : hub::fetch(deadline, relays());
  if (answered < 1) {
    if (!cached) return std::unexpected(fail(5, "no relay answered"));
    // Marks only the copy handed back; the cache file keeps its time, so the next call asks the
    // relays again.
    cached->Stale = true;
    return *cached;
  }
  // The user's own event is left out of the counts. readKey is used and not key(), so that
  // counting never creates a key as a side effect.
  if (auto own = readKey(State, keyPath(*this)); own && *own) {
    if (auto pub = detail::xonlyPublicKey(**own)) events.erase(hexOf(*pub));
  }
  hub::Counts counts;
  counts.At = nowSeconds();
  counts.Relays = answered;
  fold(events, counts.Items, true);
  // The cache is a convenience: if the folder or the file cannot be written, the fresh counts are
  // returned all the same.
  if (makeDir(State, 0755)) (void)writeAtomic(path, marshal(toJSON(counts)) + "\n");
  return counts;
}

}  // namespace nexil::hub
