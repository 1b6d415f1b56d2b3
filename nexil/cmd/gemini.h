// The shell's two Gemini helpers: a wallpaper's category for the wallpaper
// switcher, and a translation of the shell's interface, both asking the
// Gemini API's generateContent with the key from the shell's keyring entry.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "nexil/cmd/common.h"

namespace nexil::cmd {

// The Gemini key of the keyring entry (`secret-tool lookup application
// vivid-lattice`, 30 s): its JSON's apiKeys.gemini, unchanged. Error: "Gemini
// API key not set. Type /key on the AI sidebar to configure".
std::expected<std::string, std::string> geminiKey();

// What a request may take: the helper program for tests (null: the one
// built in) and the transfer's limit.
struct GeminiClient {
  const char* program = nullptr;
  int seconds = 300;
};
GeminiClient geminiClient();

// POSTs `body` to models/<model>:generateContent, following no redirect,
// and gives the first candidate's first text. Errors: "invalid Gemini
// model" before any request, "Gemini API connection failed: <error>",
// "Gemini API returned HTTP <status>", "invalid Gemini response" (more
// than 32 MiB among them), "empty Gemini response; check quota or model
// availability", "empty Gemini response".
std::expected<std::string, std::string> geminiGenerate(const GeminiClient& client, const std::string& model,
                                                       const std::string& key, const std::string& body);

// The request of a wallpaper's category: the JPEG inline, the prompt, a
// reply of one of the eight categories.
std::string geminiWallpaperPayload(std::string_view jpeg, const std::string& prompt);
// The request of a translation: the prompt alone, a JSON reply.
std::string geminiTranslationPayload(const std::string& prompt);
// The translation prompt for `locale` around the English source text.
std::string translationPrompt(const std::string& locale, std::string_view source);

// Writes the reply, a flat non-empty object of strings, as
// <config dir>/translations/<locale>.json and makes it the interface
// language (language.ui) under the config editor's lock. The path is set
// once the file is in place, also when the edit then fails.
struct Published {
  std::string path;
  std::string error;
};
Published publishTranslation(const std::string& configPath, const std::string& locale, const std::string& reply);

// The handlers, over the words after their own.
int runGeminiWallpaper(Args args);
int runGeminiTranslate(Args args);

std::optional<int> geminiWallpaperWord(Args words);
std::optional<int> geminiTranslateWord(Args words);

}  // namespace nexil::cmd
