// transcribe-audio through the built accelerator: a fake whisper-cli that
// follows its arguments, and the scripted HTTP peer standing in for the
// OpenAI-compatible services and for Gemini.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/testkit/http_server.h"
#include "tests/testkit/python.h"
#include "tests/testkit/script_fake.h"
#include "tests/testkit/testkit.h"

namespace {

namespace fs = std::filesystem;

// The two tests here drive nexil-accel through this type: it owns a fresh sandbox holding one fake
// recording, and run() starts the program there. The recording is used up by a run that gets past
// the first checks, whether that run succeeds or fails, so the tests write the file again before
// each further run that needs it.
struct Voice {
  testkit::Sandbox box;
  // Members are initialized in declaration order, so box must stay above audio, which reads
  // box.root. The upper-case suffix matters later: the upload must carry the name take.WAV and
  // still be typed audio/x-wav.
  fs::path audio = box.root / "take.WAV";
  Voice() { testkit::write_file(audio, "RIFF....WAVEfmt "); }
  // The arguments come by value, so putting the verb in front leaves the caller's list, such as a
  // const table row, unchanged.
  testkit::Result run(std::vector<std::string> args, std::map<std::string, std::optional<std::string>> env = {}) {
    args.insert(args.begin(), "transcribe-audio");
    testkit::RunOptions o;
    o.env = env;
    return box.run("nexil-accel", args, o);
  }
};

// The order matters: the first half needs a sandbox without whisper-cli and model, and the second
// half installs both and expects the same kind of command to work.
TEST(TranscribeAudio, UsageProbeAndLocal) {
  Voice v;
  // The repeated --provider shows that the last value wins: were it the first, "local" would be
  // accepted and the message would differ. No arguments at all gives the same message as a wrong
  // provider.
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"--provider"}, "transcribe-audio: --provider expects a value\n"},
      {{"-p", "x"}, "transcribe-audio: unrecognized argument -p\n"},
      {{"--voice", "x"}, "transcribe-audio: unrecognized argument --voice\n"},
      {{"--provider", "local", "--provider", "whisper"}, "transcribe-audio: --provider must be probe, local, groq, openai or gemini\n"},
      {{}, "transcribe-audio: --provider must be probe, local, groq, openai or gemini\n"},
  };
  for (const Case& c : cases) {
    auto r = v.run(c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, c.err);
  }
  // A probe does not look at the recording, so a path that does not exist still gives status 0.
  // With nothing installed it answers with empty strings, not with an error.
  auto r = v.run({"--provider", "probe", "--audio", "/nowhere"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "{\"available\":false,\"executable\":\"\",\"model\":\"\"}\n");
  const fs::path empty = v.box.root / "empty.wav";
  testkit::write_file(empty, "");
  // A directory is refused just like an empty file, with the usage status 2 and not the status 1
  // of a failed transcription.
  for (const std::string& audio : {empty.string(), v.box.root.string()}) {
    r = v.run({"--provider", "local", "--audio", audio});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "Audio file is missing or empty\n");
  }
  // A refused file stays on disk. Once the recording is accepted it is deleted, even when the
  // engine turns out to be missing, as the next run shows.
  EXPECT_TRUE(fs::exists(empty));
  r = v.run({"--provider", "local", "--audio", v.audio.string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "whisper-cli or a local ggml model is missing\n");
  EXPECT_FALSE(fs::exists(v.audio));

  // A whisper-cli that writes BASE.txt, or only prints, or fails.
  testkit::write_file(v.box.data / "whisper/ggml-base.bin", "model");
  // The fake joins its arguments into one line of the argv file, overwritten by each run, and
  // takes the word after -of as the base of its text file. The mode file is read at run time, so
  // one script serves all the rounds below.
  testkit::script_fake(v.box.bin / "whisper-cli",
                       "#!/bin/sh\necho \"$@\" > " + (v.box.root / "argv").string() + "\n"
                       "while [ $# -gt 0 ]; do [ \"$1\" = -of ] && base=$2; shift; done\n"
                       "case \"$(cat " + (v.box.root / "mode").string() + ")\" in\n"
                       "  txt) printf '  hello there \\n' > \"$base.txt\";;\n"
                       "  out) echo ' from stdout ';;\n"
                       "  fail) echo ' it broke ' >&2; exit 3;;\nesac\n");
  r = v.run({"--provider", "probe"});
  EXPECT_EQ(r.out, "{\"available\":true,\"executable\":\"" + (v.box.bin / "whisper-cli").string() + "\",\"model\":\"" +
                       (v.box.data / "whisper/ggml-base.bin").string() + "\"}\n");
  // Both "auto" and an empty language must add no -l option, while "de" must. The fake's exit
  // status 3 becomes 1, and blanks around its text are trimmed on either stream: " it broke " is
  // reported as "it broke".
  struct Run {
    std::string mode, language;
    int status;
    std::string out, err;
  } runs[] = {{"txt", "auto", 0, "hello there\n", ""}, {"out", "de", 0, "from stdout\n", ""}, {"fail", "", 1, "", "it broke\n"}};
  for (const Run& run : runs) {
    // The round before deleted the recording, so each one starts by writing it again.
    testkit::write_file(v.audio, "RIFF");
    testkit::write_file(v.box.root / "mode", run.mode);
    // TMPDIR points into the sandbox so that the work directory's place is known, both for the -of
    // check and for the check that nothing is left.
    r = v.run({"--provider", "local", "--audio", v.audio.string(), "--language", run.language},
              {{"TMPDIR", (v.box.root / "tmp").string()}});
    EXPECT_EQ(r.status, run.status) << run.mode;
    EXPECT_EQ(r.out, run.out);
    EXPECT_EQ(r.err, run.err);
    const std::string argv = testkit::read_file(v.box.root / "argv");
    EXPECT_EQ(argv.find(" -l ") != std::string::npos, run.language == "de") << argv;
    // Only the start is compared, because the work directory's name goes on after "nexil-voice-"
    // with a part that the test cannot know.
    EXPECT_TRUE(argv.starts_with("-m " + (v.box.data / "whisper/ggml-base.bin").string() + " -f " + v.audio.string() +
                                 " -otxt -of " + (v.box.root / "tmp").string() + "/nexil-voice-"))
        << argv;
    EXPECT_FALSE(fs::exists(v.audio));
    EXPECT_TRUE(fs::is_empty(v.box.root / "tmp")) << "the work directory goes";
  }
}

TEST(TranscribeAudio, ServicesOverHttp) {
  Voice v;
  const fs::path script = v.box.root / "routes.json", log = v.box.root / "requests.jsonl";
  // The Gemini route has to contain the server's own address, and the port is known only once the
  // server runs. It therefore starts with no routes, and the full script replaces them before the
  // first request.
  testkit::write_file(script, R"({"routes": []})");
  testkit::HttpServer server({.script = script, .jsonlog = log});
  const std::string base = "http://127.0.0.1:" + std::to_string(server.port());
  // The first route matches only with the bearer key k1, so its answer also proves that the key
  // was sent. The Gemini routes form a chain: the upload request answers with a session URL in a
  // header, the session answers with the file's uri, and generateContent answers with text parts
  // around one that has no text.
  testkit::write_file(script, R"({"routes": [
    {"path": "/v1/audio", "match": {"header": ["Authorization", "Bearer k1"]}, "json": {"text": "  hi there  "}},
    {"path": "/denied", "status": 401, "text": "no"},
    {"path": "/upload/v1beta/files", "headers": [["x-goog-upload-url", ")" + base + R"(/session/1"]], "text": ""},
    {"path": "/session/1", "json": {"file": {"uri": "files/abc"}}},
    {"path": "/v1beta/models/gemini-2.5-flash:generateContent",
     "json": {"candidates": [{"content": {"parts": [{"text": " one "}, {"x": 1}, {"text": "two "}]}}]}}]})");
  // The base override sends Gemini requests to the local server; the other services get their
  // address from --endpoint.
  const std::map<std::string, std::optional<std::string>> keyed = {{"NEXIL_VOICE_API_KEY", "k1"},
                                                                  {"NEXIL_TEST_GEMINI_BASE", base}};
  auto r = v.run({"--provider", "openai", "--audio", v.audio.string(), "--endpoint", base + "/v1/audio", "--model", "w1",
                  "--language", "en"},
                 keyed);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "hi there\n");
  // Only one request has been logged so far, so the first line is the upload. Python decodes the
  // JSON string to give the multipart body as it was sent.
  const std::string body = testkit::python("import json,sys\nprint(json.loads(sys.stdin.readline())['body'])", testkit::read_file(log));
  EXPECT_LT(body.find("name=\"model\""), body.find("name=\"response_format\"")) << body;
  EXPECT_LT(body.find("name=\"response_format\""), body.find("name=\"language\"")) << body;
  EXPECT_NE(body.find("filename=\"take.WAV\""), std::string::npos) << body;
  EXPECT_NE(body.find("audio/x-wav"), std::string::npos) << body;
  EXPECT_FALSE(fs::exists(v.audio));

  testkit::write_file(v.audio, "RIFF");
  // The server's own text, "no", is not passed on: only the status code is reported.
  r = v.run({"--provider", "groq", "--audio", v.audio.string(), "--endpoint", base + "/denied"}, keyed);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "HTTP Error 401\n");
  testkit::write_file(v.audio, "RIFF");
  // Without a key the run fails, yet the recording is deleted all the same.
  r = v.run({"--provider", "gemini", "--audio", v.audio.string()});
  EXPECT_EQ(r.err, "Gemini key is missing\n");
  EXPECT_FALSE(fs::exists(v.audio));
  testkit::write_file(v.audio, "RIFF");
  // A key that is set but empty counts as missing.
  r = v.run({"--provider", "openai", "--audio", v.audio.string()}, {{"NEXIL_VOICE_API_KEY", ""}});
  EXPECT_EQ(r.err, "Provider key is missing\n");

  testkit::write_file(v.audio, "RIFFDATA");
  // An empty model name falls back to gemini-2.5-flash, the only model the script has a route for.
  // The parts " one " and "two " join to " one two ", the part without text is skipped, and
  // trimming gives "one two".
  r = v.run({"--provider", "gemini", "--audio", v.audio.string(), "--model", ""}, keyed);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "one two\n");  // joined as they are, the ends trimmed
  const auto lines = testkit::split_lines(testkit::read_file(log));
  // One request each for openai and groq, then three for Gemini: start the upload, send the bytes,
  // generate. The runs without a key add none that the test counts on.
  ASSERT_GE(lines.size(), 5u);
  // Each request becomes its path followed by its body, so one search can check both together. The
  // session request's body, the audio itself, is left out.
  const std::string gen = testkit::python(R"(
import json, sys
for line in sys.stdin:
    r = json.loads(line)
    print(r['path'], r['body'] if 'generateContent' in r['path'] or 'upload/v1beta' in r['path'] else '')
)", testkit::read_file(log));
  EXPECT_NE(gen.find("/upload/v1beta/files {\"file\": {\"display_name\": \"nexil voice\"}}"), std::string::npos) << gen;
  // The uri must be the one the session returned, and for this call the key travels in the query
  // string.
  EXPECT_NE(gen.find("/v1beta/models/gemini-2.5-flash:generateContent?key=k1 {\"contents\":[{\"parts\":[{\"file_data\":"
                     "{\"file_uri\":\"files/abc\",\"mime_type\":\"audio/x-wav\"}},{\"text\":\"Transcribe this audio exactly."),
            std::string::npos)
      << gen;
  EXPECT_NE(gen.find("\"generationConfig\":{\"temperature\":0}}"), std::string::npos) << gen;
}

}  // namespace
