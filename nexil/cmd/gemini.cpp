/*
 * Asks the Gemini API for a wallpaper's category or a translated interface file and turns the
 * answer into output or a file on disk. Both handlers settle the model, read the key through
 * secret-tool, build a JSON body and hand it to one request function, which runs the transfer in a
 * child and extracts the first candidate's text. The wallpaper handler first shrinks the image
 * with magick and then prints the category; the translation handler has the reply checked, written
 * and made the interface language. Failures travel up as text to the handler, which reports them
 * and returns 1.
 */
#include "nexil/cmd/gemini.h"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <memory>

#include <nlohmann/json.hpp>
#include <re2/re2.h>

#include "base/fd.h"
#include "base/file_writer.h"
#include "base/path.h"
#include "base/proc.h"
#include "base/read_file.h"
#include "base/writer.h"
#include "nexil/buildinfo/hosts.h"
#include "nexil/cmd/tables.h"
#include "nexil/gofmt/gofmt.h"
#include "nexil/look/config_path.h"
#include "nexil/look/edit.h"
#include "nexil/look/object.h"
#include "nexil/prebuilt/http.h"
#include "nexil/prebuilt/internal/fetch_child.h"
#include "nexil/text/text.h"

namespace nexil::cmd {

namespace {

using namespace std::chrono_literals;
using ordered = nlohmann::ordered_json;
using prebuilt::internal::FetchChild;
using prebuilt::internal::FetchRequest;

// Used twice, as the enum in the request's schema and as the check on the reply, so the two always
// agree.
constexpr std::array kCategories = {"abstract", "anime", "city", "minimalist", "landscape", "plants", "person", "space"};
constexpr const char* kKeyMissing = "Gemini API key not set. Type /key on the AI sidebar to configure";
constexpr std::size_t kMaxReply = 32 << 20;
constexpr auto kKeyringLimit = 30s;
constexpr auto kResizeLimit = 30s;
// notify-send has no limit of its own; a wedged notification daemon must
// not keep the translation from ending.
constexpr auto kNotifyLimit = 30s;
constexpr std::size_t kMaxSource = 16 << 20;

std::unexpected<std::string> fail(std::string text) { return std::unexpected(std::move(text)); }

struct Ran {
  bool ok = false;
  std::string out;
  std::string error;
};

// A helper program under its limit: its standard output, or why it failed.
Ran runHelper(const std::string& name, std::vector<std::string> argv, std::chrono::milliseconds limit) {
  Ran ran;
  auto path = base::proc::LookPath(name, base::proc::PathVar());
  if (!path) {
    ran.error = "exec: \"" + name + "\": executable file not found in $PATH";
    return ran;
  }
  // With null input the helper cannot wait for someone to type, and with its error output
  // discarded a failure is known only by its exit text.
  base::proc::Spec spec;
  spec.path = *path;
  spec.argv = std::move(argv);
  spec.in = base::proc::Input::Null;
  spec.err = base::proc::Output::Discard;
  spec.timeout = limit;
  spec.session = true;
  base::proc::Result run = base::proc::Run(spec);
  // The timeout is tested before the exit status, because a run cut off by the limit would
  // otherwise be reported by how it ended and not by the limit. Output is kept only after a normal
  // exit with code 0.
  if (!run.started) {
    ran.error = run.error;
  } else if (run.timed_out) {
    ran.error = name + " did not finish within " + std::to_string(limit.count() / 1000) + "s";
  } else if (!run.exited || run.code != 0) {
    ran.error = base::proc::ExitText(run);
  } else {
    ran.ok = true;
    ran.out = std::move(run.out);
  }
  return ran;
}

std::string base64(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  // Written as i + 2 < size because size - 2 would wrap round for inputs shorter than two bytes.
  for (; i + 2 < bytes.size(); i += 3) {
    // Without the casts, a signed char from 0x80 up would be sign-extended and its high bits would
    // overwrite the neighbouring bytes.
    const unsigned v = static_cast<unsigned char>(bytes[i]) << 16 | static_cast<unsigned char>(bytes[i + 1]) << 8 |
                       static_cast<unsigned char>(bytes[i + 2]);
    for (int shift : {18, 12, 6, 0}) out += kAlphabet[(v >> shift) & 63];
  }
  // One or two bytes are left. The single byte 0x4D gives v = 0x4D0000, whose top two sextets are
  // 19 and 16, hence "TQ=="; a second byte would turn the first = into a real character.
  if (i < bytes.size()) {
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += i + 1 < bytes.size() ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// The reply record's first candidate's parts' texts, as a decoder into
// the record's shape reads it: any member of the wrong kind fails it.
std::expected<std::optional<std::string>, std::string> firstText(const look::Value& reply) {
  using K = look::Value::Kind;
  // A missing key and a JSON null both count as absent, so a null member never fails as the wrong
  // kind.
  auto member = [](const look::Value& v, std::string_view key) -> const look::Value* {
    if (v.kind != K::Object) return nullptr;
    const look::Value* m = v.object.Get(key);
    return m == nullptr || m->kind == K::Null ? nullptr : m;
  };
  auto bad = [] { return fail("invalid Gemini response"); };
  if (reply.kind != K::Object && reply.kind != K::Null) return bad();
  const look::Value* candidates = member(reply, "candidates");
  if (candidates && candidates->kind != K::Array) return bad();
  std::optional<std::string> first;
  bool seenFirst = false;
  // The walk goes on after the first candidate, because a malformed later one must still fail the
  // whole reply.
  for (const look::Value& c : candidates ? candidates->items : std::vector<look::Value>{}) {
    if (c.kind != K::Object && c.kind != K::Null) return bad();
    const look::Value* content = member(c, "content");
    if (content && content->kind != K::Object) return bad();
    const look::Value* parts = content ? member(*content, "parts") : nullptr;
    if (parts && parts->kind != K::Array) return bad();
    std::vector<std::string> texts;
    for (const look::Value& p : parts ? parts->items : std::vector<look::Value>{}) {
      if (p.kind != K::Object && p.kind != K::Null) return bad();
      const look::Value* text = member(p, "text");
      if (text && text->kind != K::String) return bad();
      texts.push_back(text ? text->text : "");
    }
    // Only the first candidate can supply the text: if it has no parts, the result stays empty
    // even when a second one has some. A part without text counts as "", so a first part of {}
    // gives an empty string and not an absent one.
    if (!seenFirst && !texts.empty()) first = texts.front();
    seenFirst = true;
  }
  return first;
}

bool isCategory(std::string_view reply) {
  for (const char* c : kCategories) {
    if (reply == c) return true;
  }
  return false;
}

// The notifier: its outcome is of no account to the translation.
void notify(bool critical, const std::string& title, const std::string& body) {
  std::vector<std::string> argv = {"notify-send", "-a", "Shell"};
  if (critical) {
    argv.push_back("-u");
    argv.push_back("critical");
  }
  // The "--" ends the options, so a title or body that begins with a dash is still taken as text.
  argv.insert(argv.end(), {"--", title, body});
  runHelper("notify-send", std::move(argv), kNotifyLimit);
}

// The failure report every failing translation ends with.
int translationFailed(const std::string& error) {
  notify(true, "Translation failed", error);
  base::proc::Stderr().write("nexil translation: " + error + "\n");
  return 1;
}

std::string envOr(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? v : "";
}

}  // namespace

std::expected<std::string, std::string> geminiKey() {
  Ran ran = runHelper("secret-tool", {"secret-tool", "lookup", "application", "vivid-lattice"}, kKeyringLimit);
  if (!ran.ok) return fail(kKeyMissing);
  auto entry = look::Parse(ran.out);
  if (!entry || (entry->kind != look::Value::Kind::Object && entry->kind != look::Value::Kind::Null)) {
    return fail(kKeyMissing);
  }
  // An absent or null apiKeys or gemini leaves this empty and fails at the blank check below. The
  // caller gets the same message whichever step failed, so the helper's own error is dropped.
  std::string key;
  if (const look::Value* keys = entry->kind == look::Value::Kind::Object ? entry->object.Get("apiKeys") : nullptr;
      keys && keys->kind != look::Value::Kind::Null) {
    if (keys->kind != look::Value::Kind::Object) return fail(kKeyMissing);
    if (const look::Value* gemini = keys->object.Get("gemini"); gemini && gemini->kind != look::Value::Kind::Null) {
      if (gemini->kind != look::Value::Kind::String) return fail(kKeyMissing);
      key = gemini->text;
    }
  }
  if (text::trimUnicodeSpace(key).empty()) return fail(kKeyMissing);
  return key;
}

GeminiClient geminiClient() {
  GeminiClient c;
  c.program = prebuilt::detail::fetchProgram;
  return c;
}

std::expected<std::string, std::string> geminiGenerate(const GeminiClient& client, const std::string& model,
                                                       const std::string& key, const std::string& body) {
  // The model becomes part of the URL's path, so it must match the table's pattern in full before
  // the URL is built.
  if (!re2::RE2::FullMatch(model, tables().aiModel)) return fail("invalid Gemini model");
  const std::string url = buildinfo::Host("gemini") + "/v1beta/models/" + model + ":generateContent";
  auto fd = prebuilt::internal::memoryFile("nexil-gemini-body", body);
  if (!fd) return fail("Gemini API connection failed: " + fd.error());
  // Holds the descriptor until the function returns. Being declared before child, it is destroyed
  // after it, so the body stays open for the whole transfer.
  base::Fd closer{*fd};
  FetchRequest req;
  req.method = "POST";
  req.headers = {"Content-Type: application/json", "x-goog-api-key: " + key};
  req.bodyFd = *fd;
  req.bodyLength = static_cast<long long>(body.size());
  req.redirectProtocols = "";
  req.seconds = client.seconds;
  req.proxy = prebuilt::internal::Proxy::Environment;
  FetchChild child(prebuilt::Context(), url);
  if (auto s = child.start(req, client.program); !s) return fail("Gemini API connection failed: " + s.error().text);
  bool lasting = false;
  auto head = child.head(lasting);
  if (!head) return fail("Gemini API connection failed: " + head.error().text);
  if (head->status != 200) return fail("Gemini API returned HTTP " + std::to_string(head->status));
  std::string text;
  char buf[65536];
  // Each read is capped at the room left, so text never grows past 32 << 20 = 33,554,432 bytes; a
  // longer reply reaches the parser cut off there. A read of zero bytes is the end of the body.
  while (text.size() < kMaxReply) {
    auto n = child.read(buf, std::min(sizeof buf, kMaxReply - text.size()));
    if (!n) return fail("invalid Gemini response");
    if (*n == 0) break;
    text.append(buf, *n);
  }
  auto reply = look::Parse(text);
  if (!reply) return fail("invalid Gemini response");
  auto first = firstText(*reply);
  if (!first) return fail(first.error());
  // No text at all, as with no candidates or a first one without parts, gets a different message
  // from a text that is merely blank.
  if (!*first) return fail("empty Gemini response; check quota or model availability");
  if (text::trimUnicodeSpace(**first).empty()) return fail("empty Gemini response");
  return **first;
}

std::string geminiWallpaperPayload(std::string_view jpeg, const std::string& prompt) {
  // ordered_json keeps insertion order, so the order of the assignments below is the order of the
  // members in the body.
  ordered categories = ordered::array();
  for (const char* c : kCategories) categories.push_back(c);
  ordered inline_data = ordered::object();
  inline_data["mime_type"] = "image/jpeg";
  inline_data["data"] = base64(jpeg);
  ordered image = ordered::object();
  image["inline_data"] = std::move(inline_data);
  ordered text = ordered::object();
  text["text"] = prompt;
  ordered message = ordered::object();
  message["parts"] = ordered::array({std::move(image), std::move(text)});
  ordered schema = ordered::object();
  schema["type"] = "string";
  schema["enum"] = std::move(categories);
  ordered config = ordered::object();
  // This type together with the enum schema asks for a bare category name and not a JSON string,
  // which is why the handler compares the trimmed reply directly.
  config["responseMimeType"] = "text/x.enum";
  config["responseSchema"] = std::move(schema);
  config["temperature"] = 0;
  ordered body = ordered::object();
  body["contents"] = ordered::array({std::move(message)});
  body["generationConfig"] = std::move(config);
  return gofmt::Marshal(body);
}

std::string geminiTranslationPayload(const std::string& prompt) {
  ordered text = ordered::object();
  text["text"] = prompt;
  ordered message = ordered::object();
  message["parts"] = ordered::array({std::move(text)});
  ordered config = ordered::object();
  config["temperature"] = 0;
  // Asks for bare JSON although the prompt fences its source; publishTranslation parses the reply
  // as it comes and would refuse a Markdown fence.
  config["responseMimeType"] = "application/json";
  ordered body = ordered::object();
  body["contents"] = ordered::array({std::move(message)});
  body["generationConfig"] = std::move(config);
  return gofmt::Marshal(body);
}

std::string translationPrompt(const std::string& locale, std::string_view source) {
  std::string p =
      "You are to translate the user interface of a **desktop shell**. Given a JSON object of key-value pairs, "
      "return a JSON with the same structure, with keys unchanged and values translated to ";
  p += locale;
  p += ". Be as **concise** as possible to save screen space, and make sure terminology is relevant (e.g. "
       "\"discharging\" refers to the battery status). Preserve placeholders like %1, %2, {0}, <name> verbatim. "
       "Preserve newline characters (\\n) and HTML/markup tags exactly as in the source.";
  p += "\n```\n";
  p += source;
  p += "\n```\n";
  return p;
}

Published publishTranslation(const std::string& configPath, const std::string& locale, const std::string& reply) {
  Published out;
  // The locale becomes part of a file name, so it is matched in full before a path is built;
  // "../x" is refused here.
  if (!re2::RE2::FullMatch(locale, tables().translateID)) {
    out.error = "invalid locale";
    return out;
  }
  auto parsed = look::Parse(reply);
  bool flat = parsed && parsed->kind == look::Value::Kind::Object && parsed->object.Len() > 0;
  if (flat) {
    // Get is dereferenced without a null test because k comes from the same object's Keys. Once
    // one value is not a string, flat stays false: {"a":"b","c":null} is refused for its second
    // member.
    for (const std::string& k : parsed->object.Keys()) flat = flat && parsed->object.Get(k)->kind == look::Value::Kind::String;
  }
  // Leaves before anything touches the disk, so a refused reply does not even create the
  // translations directory.
  if (!flat) {
    out.error = "Gemini returned invalid translation JSON; existing translation untouched";
    return out;
  }
  const std::string dir = base::join_path(base::dir_name(configPath), "translations");
  if (auto made = look::makeDirs(dir); !made) {
    out.error = made.error();
    return out;
  }
  const std::string path = base::join_path(dir, locale + ".json");
  base::WriteOptions options;
  options.temp_prefix = ".translation-";
  options.file_mode = 0600;
  options.durable = true;
  // Writes the reply's own text, trimmed and closed with one newline, not the parsed object, so
  // its spacing and member order stay as received.
  if (auto w = base::write_file(path, std::string(text::trimUnicodeSpace(reply)) + "\n", options); !w) {
    out.error = base::describe(w.error());
    return out;
  }
  out.path = path;
  // The file is in place before the configuration names it, so a failed write cannot leave
  // language.ui pointing at a translation that was never saved. A failed edit does not remove the
  // new file.
  auto edited = look::Edit(configPath, [&locale](look::Object& config) -> std::expected<bool, std::string> {
    look::Set(config, look::Value::String(locale), {"language", "ui"});
    return true;
  });
  if (!edited) out.error = edited.error();
  return out;
}

int runGeminiWallpaper(Args args) {
  if (args.empty() || args.size() > 3) return 2;
  auto fail = [](const std::string& error) {
    base::proc::Stderr().write("nexil wallpaper category: " + error + "\n");
    return 1;
  };
  const std::string& file = args[0];
  // An empty argument counts as not given. The model is the second argument, else
  // GEMINI_WALLPAPER_MODEL, else the built-in name, and the prompt is settled in the same order.
  std::string model = envOr("GEMINI_WALLPAPER_MODEL");
  if (args.size() > 1 && !args[1].empty()) model = args[1];
  if (model.empty()) model = "gemini-2.0-flash";
  std::string prompt = envOr("GEMINI_WALLPAPER_PROMPT");
  if (args.size() > 2 && !args[2].empty()) prompt = args[2];
  if (prompt.empty()) prompt = "Categorize the wallpaper. Its file name is " + base::base_name(file);

  auto key = geminiKey();
  if (!key) return fail(key.error());
  // An absolute path starts with a slash, so magick cannot take a file name with a leading dash
  // for an option.
  std::string absolute = file;
  if (!absolute.starts_with('/')) {
    char cwd[4096];
    if (::getcwd(cwd, sizeof cwd) == nullptr) return fail("wallpaper resize failed: " + base::proc::ErrnoText(errno));
    absolute = base::join_path(cwd, file);
  }
  absolute = base::clean_path(absolute);
  // "[0]" picks the first frame, so an animated image yields one JPEG. "200x" sets the width and
  // lets the height follow the proportions, and "jpeg:-" writes to standard output, which ends up
  // in jpeg.out.
  Ran jpeg = runHelper("magick", {"magick", absolute + "[0]", "-resize", "200x", "-quality", "50", "jpeg:-"},
                       kResizeLimit);
  if (!jpeg.ok) return fail("wallpaper resize failed: " + jpeg.error);
  auto reply = geminiGenerate(geminiClient(), model, *key, geminiWallpaperPayload(jpeg.out, prompt));
  if (!reply) return fail(reply.error());
  const std::string category(text::trimUnicodeSpace(*reply));
  if (!isCategory(category)) return fail("invalid wallpaper category");
  base::proc::Stdout().write(category + "\n");
  return 0;
}

int runGeminiTranslate(Args args) {
  // The locale is matched here, before the key is read or a notification sent, and again in
  // publishTranslation, which can be called on its own.
  if (args.size() < 2 || args.size() > 3 || !re2::RE2::FullMatch(args[1], tables().translateID)) {
    base::proc::Stderr().write("Usage: nexil __gemini-translate SHELL_ROOT LOCALE [MODEL]\n");
    return 2;
  }
  const std::string& root = args[0];
  const std::string& locale = args[1];
  std::string model = envOr("GEMINI_MODEL");
  if (args.size() > 2 && !args[2].empty()) model = args[2];
  if (model.empty()) model = "gemini-2.5-flash";

  auto key = geminiKey();
  if (!key) return translationFailed(key.error());
  const std::string sourcePath = base::join_path(root, "translations/en_US.json");
  auto source = base::read_file(sourcePath, {.regular_only = true, .follow_link = true, .max_bytes = kMaxSource});
  if (!source) {
    const base::ReadError& e = source.error();
    if (e.step == base::ReadError::Step::TooLarge) return translationFailed(sourcePath + " is larger than 16 MiB");
    // A directory in the file's place is reported with the text of EISDIR. Only a failure at the
    // Open step is worded "open"; the others say "read".
    const int code = e.step == base::ReadError::Step::NotRegular && e.directory ? EISDIR : e.code;
    const char* op = e.step == base::ReadError::Step::Open ? "open " : "read ";
    return translationFailed(op + sourcePath + ": " + base::proc::ErrnoText(code));
  }
  // Sent only once the key and the source are in hand, so "started" is not announced for a run
  // that cannot make its request.
  notify(false, "Translation started",
         "Translating to " + locale + " with " + model + ". Takes ~2 minutes, you'll be notified when done.");
  auto reply = geminiGenerate(geminiClient(), model, *key, geminiTranslationPayload(translationPrompt(locale, *source)));
  if (!reply) return translationFailed(reply.error());
  Published published = publishTranslation(look::ConfigPath(), locale, *reply);
  // The error decides, not the path: after a failed configuration edit the path is set too, yet
  // the run counts as failed.
  if (!published.error.empty()) return translationFailed(published.error);
  notify(false, "Translation complete", "Saved to " + published.path + ". Edit there to refine.");
  return 0;
}

// Both wrappers drop words[0], the command's own name, so words must not be empty.
std::optional<int> geminiWallpaperWord(Args words) { return runGeminiWallpaper(words.subspan(1)); }
std::optional<int> geminiTranslateWord(Args words) { return runGeminiTranslate(words.subspan(1)); }

}  // namespace nexil::cmd
