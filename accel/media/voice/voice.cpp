#include "accel/media/voice/voice.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <system_error>

#include "accel/runtime/build_settings/build_settings.h"
#include "accel/niri/keybinds/text.h"
#include "accel/runtime/net/quote.h"
#include "accel/runtime/py/py.h"
#include "accel/runtime/pyrt/files.h"
#include "base/output.h"
#include "base/proc.h"
#include "base/read_file.h"
#include "base/utf8.h"
#include "base/xdg.h"

namespace accel::voice {

namespace {

// A transcription or a generated answer is small; the upload of the
// recording itself is what takes its time.
constexpr net::Limits kAnswerLimits{.max_bytes = std::size_t{64} << 20, .deadline = std::chrono::minutes(5)};

namespace fs = std::filesystem;
using json = nlohmann::json;

constexpr std::chrono::seconds kWhisperLimit{180};
constexpr std::string_view kInstruction =
    "Transcribe this audio exactly. Output only the transcription. If it is empty or unclear, output nothing.";

std::string os_text(int code) {
  return std::generic_category().message(code) + " (os error " + std::to_string(code) + ")";
}

std::string trim(std::string_view s) { return std::string(keybinds::strip(s)); }

std::string lossy(const std::string& s) { return base::utf8::lossy(s, base::utf8::Replace::MaximalSubpart); }

bool regular(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string env_or(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::string(v) : fallback;
}

// A directory of this run's own: created exclusively, 0700, under a name
// nobody else can guess, so no other user can plant or read the
// transcript that whisper-cli writes there.
std::expected<std::string, std::string> private_directory() {
  const std::string tmp = env_or("TMPDIR", "/tmp");
  std::error_code ec;
  fs::create_directories(tmp, ec);
  if (ec) return std::unexpected(os_text(ec.value()));
  static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device rd;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = tmp + "/nexil-voice-" + std::to_string(::getpid()) + "-";
    for (int i = 0; i < 6; ++i) name += kChars[rd() % (sizeof kChars - 1)];
    if (::mkdir(name.c_str(), 0700) == 0) return name;
    if (errno != EEXIST) return std::unexpected(os_text(errno));
  }
  return std::unexpected(os_text(EEXIST));
}

std::string text_member(const json& v, const char* key) {
  if (!v.is_object()) return {};
  auto it = v.find(key);
  return it != v.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::expected<std::string, std::string> openai_compatible(const std::map<std::string, std::string>& options,
                                                          const std::string& audio, const std::string& key) {
  auto get = [&](const char* k) {
    auto it = options.find(k);
    return it == options.end() ? std::string() : it->second;
  };
  net::body::Form form;
  form.fields = {{"model", get("model")}, {"response_format", "json"}};
  const std::string language = get("language");
  if (options.contains("language") && !language.empty() && language != "auto") form.fields.emplace_back("language", language);
  form.file_field = "file";
  form.file_path = audio;
  form.content_type = content_type(audio);
  auto r = net::request(get("endpoint"),
                        {{"Authorization", "Bearer " + key}, {"Accept", "application/json"}, {"User-Agent", "nexil/Voice"}},
                        form, 60, kAnswerLimits, false);
  if (!r) return std::unexpected(r.error());
  auto doc = json_body(*r);
  if (!doc) return std::unexpected(doc.error());
  return trim(text_member(*doc, "text"));
}

}  // namespace

std::string content_type(const std::string& audio) {
  const std::string name = fs::path(audio).filename().string();
  const std::size_t dot = name.rfind('.');
  if (dot != std::string::npos && name.size() - dot - 1 == 3) {
    std::string ext = name.substr(dot + 1);
    for (char& c : ext)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    if (ext == "wav") return "audio/x-wav";
  }
  return "audio/wav";
}

std::expected<json, std::string> json_body(const net::Response& response) {
  if (response.status >= 400) return std::unexpected("HTTP Error " + std::to_string(response.status));
  try {
    return json::parse(response.body);
  } catch (const json::parse_error& e) {
    std::size_t line = 1, column = 1;
    for (std::size_t i = 0; i + 1 < e.byte && i < response.body.size(); ++i) {
      if (response.body[i] == '\n') {
        ++line;
        column = 1;
      } else {
        ++column;
      }
    }
    std::string what = e.what();
    if (const std::size_t at = what.find(": "); at != std::string::npos) what = what.substr(at + 2);
    return std::unexpected(what + " at line " + std::to_string(line) + " column " + std::to_string(column));
  }
}

Probe probe(const std::string& local_model) {
  Probe p;
  p.executable = pyrt::which("whisper-cli");
  if (!p.executable) p.executable = pyrt::which("whisper-cpp");
  const std::string data = base::xdg_dir("XDG_DATA_HOME");
  const std::string cache = base::xdg_dir("XDG_CACHE_HOME");
  std::vector<std::string> candidates;
  if (!local_model.empty()) candidates.push_back(py::expanduser(local_model));
  for (const std::string& c : {data + "/nexil/whisper/ggml-base.bin", data + "/whisper/ggml-base.bin",
                               cache + "/whisper.cpp/ggml-base.bin", cache + "/whisper/ggml-base.bin"})
    candidates.push_back(c);
  for (const std::string& c : candidates)
    if (regular(c)) {
      p.model = c;
      break;
    }
  return p;
}

std::expected<std::string, std::string> local_whisper(const std::string& audio, const std::string& local_model,
                                                      const std::string& language) {
  const Probe p = probe(local_model);
  if (!p.executable || !p.model) return std::unexpected(std::string("whisper-cli or a local ggml model is missing"));
  auto dir = private_directory();
  if (!dir) return std::unexpected(dir.error());
  const std::string base = *dir + "/transcript";
  base::proc::Spec spec;
  spec.path = *p.executable;
  spec.argv = {*p.executable, "-m", *p.model, "-f", audio, "-otxt", "-of", base, "-nt"};
  if (!language.empty() && language != "auto") spec.argv.insert(spec.argv.end(), {"-l", language});
  spec.in = base::proc::Input::Text;
  spec.out = base::proc::Output::Capture;
  spec.err = base::proc::Output::Capture;
  spec.timeout = kWhisperLimit;
  spec.session = true;
  const base::proc::Result r = base::proc::Run(spec);
  std::expected<std::string, std::string> out;
  if (!r.started) {
    out = std::unexpected(os_text(r.error_code ? r.error_code : ENOENT));
  } else if (r.timed_out) {
    out = std::unexpected(std::string("whisper-cli timed out after 180 seconds"));
  } else if (!r.exited || r.code != 0) {
    const std::string err = trim(lossy(r.err));
    out = std::unexpected(err.empty() ? std::string("whisper-cli failed") : err);
  } else if (regular(base + ".txt")) {
    base::ReadOptions o;
    o.follow_link = false;
    auto text = base::read_file(base + ".txt", o);
    out = text ? std::expected<std::string, std::string>(trim(lossy(*text)))
               : std::unexpected(os_text(text.error().code));
  } else {
    out = trim(lossy(r.out));
  }
  std::error_code ec;
  fs::remove_all(*dir, ec);
  return out;
}

std::expected<std::string, std::string> gemini(const std::string& audio, const std::string& model,
                                               const std::string& key) {
  const std::string type = content_type(audio);
  struct stat st{};
  if (::stat(audio.c_str(), &st) != 0) return std::unexpected(os_text(errno));
  const std::string base = build_settings::get("gemini-base");
  // Every request carries the key: none follows a redirect.
  auto start = net::request(base + "/upload/v1beta/files",
                            {{"x-goog-api-key", key},
                             {"X-Goog-Upload-Protocol", "resumable"},
                             {"X-Goog-Upload-Command", "start"},
                             {"X-Goog-Upload-Header-Content-Length", std::to_string(st.st_size)},
                             {"X-Goog-Upload-Header-Content-Type", type},
                             {"Content-Type", "application/json"}},
                            net::body::Text{R"({"file": {"display_name": "nexil voice"}})"}, 30, kAnswerLimits, false);
  if (!start) return std::unexpected(start.error());
  if (start->status >= 400) return std::unexpected("HTTP Error " + std::to_string(start->status));
  const auto url = start->header("x-goog-upload-url");
  if (!url || url->empty()) return std::unexpected(std::string("Gemini did not return an upload URL"));
  auto upload = net::request(*url,
                             {{"x-goog-api-key", key},
                              {"X-Goog-Upload-Offset", "0"},
                              {"X-Goog-Upload-Command", "upload, finalize"},
                              {"Content-Type", type}},
                             net::body::File{audio}, 60, kAnswerLimits, false);
  if (!upload) return std::unexpected(upload.error());
  auto uploaded = json_body(*upload);
  if (!uploaded) return std::unexpected(uploaded.error());
  const json* uri = uploaded->contains("file") && (*uploaded)["file"].is_object() && (*uploaded)["file"].contains("uri")
                        ? &(*uploaded)["file"]["uri"]
                        : nullptr;
  if (!uri || !uri->is_string() || uri->get<std::string>().empty())
    return std::unexpected(std::string("Gemini upload did not return a file URI"));
  const json body = {{"contents", json::array({{{"parts", json::array({{{"file_data", {{"file_uri", *uri}, {"mime_type", type}}}},
                                                                     {{"text", kInstruction}}})}}})},
                     {"generationConfig", {{"temperature", 0}}}};
  auto generated = net::request(base + "/v1beta/models/" + net::quote(model, "-._") + ":generateContent?key=" +
                                    net::quote(key, "/"),
                                {{"Content-Type", "application/json"}, {"User-Agent", "nexil/Voice"}},
                                net::body::Text{body.dump(-1, ' ', false, json::error_handler_t::replace)}, 60, kAnswerLimits, false);
  if (!generated) return std::unexpected(generated.error());
  auto doc = json_body(*generated);
  if (!doc) return std::unexpected(doc.error());
  std::string text;
  const json* parts = nullptr;
  if (doc->is_object() && doc->contains("candidates") && (*doc)["candidates"].is_array() && !(*doc)["candidates"].empty()) {
    const json& c = (*doc)["candidates"][0];
    if (c.is_object() && c.contains("content") && c["content"].is_object() && c["content"].contains("parts"))
      parts = &c["content"]["parts"];
  }
  if (parts && parts->is_array())
    for (const json& p : *parts) text += text_member(p, "text");
  return trim(text);
}

int run_cli(std::span<const std::string> args) {
  static const std::set<std::string> kNames = {"provider", "audio", "model", "local-model", "endpoint", "language"};
  std::map<std::string, std::string> options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    const std::string name = a.starts_with("--") ? a.substr(2) : std::string();
    if (!kNames.contains(name)) {
      base::err("transcribe-audio: unrecognized argument " + a + "\n");
      return 2;
    }
    if (i + 1 >= args.size()) {
      base::err("transcribe-audio: --" + name + " expects a value\n");
      return 2;
    }
    options[name] = args[++i];
  }
  auto get = [&](const char* k, const char* fallback = "") {
    auto it = options.find(k);
    return it == options.end() ? std::string(fallback) : it->second;
  };
  const std::string provider = get("provider");
  if (provider != "probe" && provider != "local" && provider != "groq" && provider != "openai" && provider != "gemini") {
    base::err("transcribe-audio: --provider must be probe, local, groq, openai or gemini\n");
    return 2;
  }
  if (provider == "probe") {
    const Probe p = probe(get("local-model"));
    const json doc = {{"available", p.executable && p.model},
                      {"executable", p.executable.value_or("")},
                      {"model", p.model.value_or("")}};
    base::out(doc.dump(-1, ' ', false, json::error_handler_t::replace) + "\n");
    return 0;
  }
  const std::string audio = py::expanduser(get("audio"));
  struct stat st{};
  if (::stat(audio.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0) {
    base::err("Audio file is missing or empty\n");
    return 2;
  }
  const std::string key = [] {
    const char* k = std::getenv("NEXIL_VOICE_API_KEY");
    return k ? std::string(k) : std::string();
  }();
  std::expected<std::string, std::string> outcome;
  if (provider == "local") {
    outcome = local_whisper(audio, get("local-model"), get("language", "auto"));
  } else if (key.empty()) {
    outcome = std::unexpected(std::string(provider == "gemini" ? "Gemini key is missing" : "Provider key is missing"));
  } else if (provider == "gemini") {
    const std::string model = get("model");
    outcome = gemini(audio, model.empty() ? "gemini-2.5-flash" : model, key);
  } else {
    outcome = openai_compatible(options, audio, key);
  }
  (void)::unlink(audio.c_str());
  if (!outcome) {
    base::err(outcome.error() + "\n");
    return 1;
  }
  base::out(*outcome + "\n");
  return 0;
}

}  // namespace accel::voice
