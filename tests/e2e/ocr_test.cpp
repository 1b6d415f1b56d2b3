// `__ocr` with Debian's real Tesseract and ImageMagick (behind a `magick`
// shim, as Debian 12 has none) on rendered text, and real curl fetching
// models from the testkit's HTTPS server.
#include <signal.h>

#include <gtest/gtest.h>

#include <thread>

#include <nlohmann/json.hpp>

#include "tests/testkit/http_server.h"
#include "tests/testkit/script_fake.h"
#include "tests/testkit/spawned.h"
#include "tests/testkit/testkit.h"

namespace {

namespace fs = std::filesystem;
using V = std::vector<std::string>;
using namespace std::chrono_literals;

// The same folder is the expected target of the model links and the root the test server hands
// files from, so the English model can be served under another language's name.
const fs::path kSystemModels = "/usr/share/tesseract-ocr/5/tessdata";
// Both download hosts are pointed at one test server, so these path prefixes are what tells the
// two sources apart in the request log.
constexpr std::string_view kForge = "/tesseract-ocr/tessdata_fast/main/";
constexpr std::string_view kMirror = "/gh/tesseract-ocr/tessdata_fast@main/";

// Each test gets its own sandbox, model folder and HTTPS server. The shims in `box.bin` write to
// `ran` and the server writes to `requests.jsonl`; the helpers below read those two logs to say
// which programs ran and what was fetched.
class Ocr : public ::testing::Test {
 protected:
  // A failed ASSERT here also keeps the test body from running, so a missing package shows up as
  // an install hint and not as a string of odd failures.
  void SetUp() override {
    ASSERT_TRUE(fs::exists("/usr/bin/tesseract")) << "install tesseract-ocr";
    ASSERT_TRUE(fs::exists(kSystemModels / "eng.traineddata")) << "install tesseract-ocr-eng";
    ASSERT_TRUE(fs::exists("/usr/bin/convert")) << "install imagemagick";
    // TMPDIR gets a folder of its own, so noWorkLeft() can count any entry in it as something left
    // behind.
    tmp = box.root / "tmp";
    fs::create_directories(tmp);
    models = box.data / "nexil" / "tessdata";
    box.env["TMPDIR"] = tmp.string();
    // The shims come first in PATH and so win over the real programs of the same name.
    box.env["PATH"] = box.bin.string() + ":/usr/bin:/bin";
    // The real programs, each call written down first. Tesseract's OpenMP
    // workers spin while they wait; beside a full test run that stretches a
    // one-second read past the run's deadline, so it gets one thread here.
    const std::string log = (box.root / "ran").string();
    // With OCR_HANG set, a reading call becomes a 60-second sleep while `--list-langs` still
    // answers, so a run gets as far as the reading and stops there. The `exec` makes the sleeper
    // the very process that was started, with no shell in between.
    testkit::script_fake(box.bin / "tesseract", "#!/bin/sh\necho \"tesseract $*\" >> \"" + log +
                                                    "\"\n[ -n \"$OCR_HANG\" ] && [ \"$1\" != --list-langs ] && "
                                                    "exec sleep 60\nOMP_THREAD_LIMIT=1 exec /usr/bin/tesseract \"$@\"\n");
    // `magick identify ...` goes to the separate identify program without its first word; every
    // other call is passed on to convert unchanged.
    testkit::script_fake(box.bin / "magick", "#!/bin/sh\necho \"magick $*\" >> \"" + log +
                                                 "\"\nif [ \"$1\" = identify ]; then shift; exec /usr/bin/identify "
                                                 "\"$@\"; fi\nexec /usr/bin/convert \"$@\"\n");
    cert = testkit::makeCertificate(box.root);
    script = box.root / "routes.json";
    // The route list starts empty, so no model can be downloaded until a test adds a route for it.
    routes(nlohmann::json::array());
    server.emplace(testkit::HttpServerOptions{.root = kSystemModels, .cert = cert.cert, .key = cert.key,
                                              .script = script, .jsonlog = box.root / "requests.jsonl"});
    ASSERT_GT(server->port(), 0);
    const std::string host = "127.0.0.1:" + std::to_string(server->port());
    box.env["NEXIL_TEST_OCR_FORGE_HOST"] = host;
    box.env["NEXIL_TEST_OCR_MIRROR_HOST"] = host;
    // The server's certificate is made for this test, and real curl accepts it only because it is
    // named here as the CA bundle.
    box.env["CURL_CA_BUNDLE"] = cert.cert.string();
    // Either variable would take precedence over LANG, so a value from outside would decide the
    // language in tests that set only LANG.
    box.env.erase("LC_ALL");
    box.env.erase("LC_MESSAGES");
  }
  // Replaces the whole list and does not add to it; tests call it while the server is already
  // running.
  void routes(nlohmann::json list) { testkit::write_file(script, nlohmann::json{{"routes", list}}.dump()); }
  // Serves `file` of the system's models as `code` from `source`.
  static nlohmann::json model(std::string_view source, const std::string& code, const std::string& file) {
    return {{"path", std::string(source) + code + ".traineddata"}, {"file", file}};
  }
  fs::path shot(const std::string& fixture, const std::string& name = "shot.png") {
    fs::path p = box.root / name;
    fs::copy_file(testkit::fixture("ocr/" + fixture), p, fs::copy_options::overwrite_existing);
    return p;
  }
  // A missing log means that nothing ran, so a test can delete the file to start counting afresh.
  V ran() const {
    fs::path p = box.root / "ran";
    return fs::exists(p) ? testkit::split_lines(testkit::read_file(p)) : V{};
  }
  // The `tesseract` call that read the image.
  std::string readCall() const {
    // Returns the first reading call in the log, so a test that looks at several runs has to
    // remove `ran` between them. Listing the languages does not count, and an empty result means
    // no image was read.
    for (const auto& line : ran())
      if (line.starts_with("tesseract ") && line != "tesseract --list-langs") return line;
    return "";
  }
  bool magickConverted() const {
    // `magick identify` only measures an image; any other call counts as a conversion.
    for (const auto& line : ran())
      if (line.starts_with("magick ") && !line.starts_with("magick identify")) return true;
    return false;
  }
  // The paths come in the order of the server's log, with repeats kept, so tests can check both
  // the order of the sources and the number of tries.
  V requested() const {
    V out;
    fs::path p = box.root / "requests.jsonl";
    if (!fs::exists(p)) return out;
    for (const auto& line : testkit::split_lines(testkit::read_file(p)))
      out.push_back(nlohmann::json::parse(line)["path"].get<std::string>());
    return out;
  }
  void noWorkLeft() {
    for (const auto& e : fs::directory_iterator(tmp)) ADD_FAILURE() << "left behind: " << e.path();
    // A run refused early may never have made the folder, and iterating over a missing one would
    // throw.
    if (!fs::exists(models)) return;
    for (const auto& e : fs::directory_iterator(models))
      EXPECT_FALSE(e.path().filename().string().ends_with(".part")) << e.path();
  }

  testkit::Sandbox box;
  fs::path tmp, models, script;
  testkit::Certificate cert;
  // Optional because the certificate and the route file must exist before it starts. Being
  // declared last it is destroyed first, while the sandbox that holds its files is still there.
  std::optional<testkit::HttpServer> server;
};

TEST_F(Ocr, ReadsALowLineEnlargedWithTheSystemModelLinked) {
  fs::path image = shot("line.png");
  auto r = box.run("nexil", {"__ocr", image.string()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Quiet lanterns glow tonight\n");
  // The 40-pixel line is enlarged into a temporary file and read as one line.
  auto call = testkit::words(readCall());
  // The nine words are the program, the image and the seven compared below; the ASSERT keeps the
  // indexing that follows within bounds.
  ASSERT_EQ(call.size(), 9u) << readCall();
  EXPECT_TRUE(fs::path(call[1]).filename().string().starts_with("nexil-ocr-")) << call[1];
  EXPECT_EQ(V(call.begin() + 2, call.end()), (V{"stdout", "--tessdata-dir", models.string(), "-l", "eng", "--psm", "7"}));
  EXPECT_TRUE(magickConverted());
  EXPECT_EQ(ran()[0], "tesseract --list-langs");
  // The model is a link to the system's, made without any download.
  EXPECT_TRUE(fs::is_symlink(models / "eng.traineddata"));
  EXPECT_EQ(fs::read_symlink(models / "eng.traineddata"), kSystemModels / "eng.traineddata");
  // The model folder gets the mode of a plain mkdir: 0755 less the umask.
  EXPECT_EQ(testkit::lstat_of(models).st_mode & 0777, testkit::under_umask(0755));
  EXPECT_EQ(requested(), V{});
  noWorkLeft();
}

TEST_F(Ocr, PageModesFollowTheShapeFromEachFormat) {
  // Sizes from the PNG and JPEG headers, and from ImageMagick for a GIF.
  fs::path png = shot("block.png");
  fs::path jpeg = box.root / "block.jpg", gif = box.root / "line.gif";
  // The full path goes round the shim, so these conversions do not appear in the log the checks
  // read.
  ASSERT_EQ(box.run("/usr/bin/convert", {png.string(), jpeg.string()}).status, 0);
  ASSERT_EQ(box.run("/usr/bin/convert", {testkit::fixture("ocr/line.png").string(), gif.string()}).status, 0);
  struct Case {
    fs::path image;
    std::string mode;
    bool enlarged, identified;
    std::string text;
  };
  // The block is read as it is in mode 6, while the low line is enlarged and read in mode 7. Only
  // the GIF needs an identify call, since its size is not taken from the header.
  for (const Case& c : {Case{png, "6", false, false, "Seven amber foxes\njump over the fence\n"},
                        Case{jpeg, "6", false, false, "Seven amber foxes\njump over the fence\n"},
                        Case{gif, "7", true, true, "Quiet lanterns glow tonight\n"}}) {
    fs::remove(box.root / "ran");
    auto r = box.run("nexil", {"__ocr", c.image.string(), "eng"});
    EXPECT_EQ(r.status, 0) << c.image << r.err;
    EXPECT_EQ(r.out, c.text) << c.image;
    EXPECT_TRUE(readCall().ends_with("--psm " + c.mode)) << readCall();
    // An enlarged image is read from a temporary file, so the original's path must be missing from
    // the call: found for the PNG and the JPEG, not found for the GIF.
    EXPECT_EQ(readCall().find(c.image.string()) != std::string::npos, !c.enlarged) << readCall();
    EXPECT_EQ(magickConverted(), c.enlarged) << c.image;
    bool identified = false;
    // `[0]` picks the first frame, so a GIF with several frames still yields one width and height.
    // The shim logs with `$*`, which is why `%w %h` shows up without quotes.
    for (const auto& line : ran()) identified |= line == "magick identify -format %w %h " + c.image.string() + "[0]";
    EXPECT_EQ(identified, c.identified) << c.image;
  }
  noWorkLeft();
}

TEST_F(Ocr, AVerticalScriptReadsAsPageModeFive) {
  // The English model stands in for the vertical one, as only the choice of mode matters here. The
  // same image reads in mode 7 with `eng` alone; the `_vert` code turns that into 5.
  routes(nlohmann::json::array({model(kForge, "jpn_vert", "eng.traineddata")}));
  fs::path image = shot("line.png");
  auto r = box.run("nexil", {"__ocr", image.string(), "eng+jpn_vert"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(readCall().ends_with("-l eng+jpn_vert --psm 5")) << readCall();
  EXPECT_GT(fs::file_size(models / "jpn_vert.traineddata"), 0u);
  // A downloaded model is a file of its own, unlike the link made for a system model.
  EXPECT_FALSE(fs::is_symlink(models / "jpn_vert.traineddata"));
  noWorkLeft();
}

TEST_F(Ocr, TheLocaleChoosesAndFallsBackToEnglish) {
  // Nothing but English can be had: every other model is missing upstream.
  fs::path image = shot("line.png");
  struct Case {
    std::map<std::string, std::string> env;
    std::string code;  // what is asked of both sources
  };
  // An empty LC_ALL counts as unset, so LANG decides and gives `jpn`. LC_MESSAGES beats LANG, so
  // the last row asks for `rus` and not `jpn`. The C locale names no language and must cause no
  // request.
  for (const Case& c : {Case{{{"LANG", "zh_TW.UTF-8"}}, "chi_tra"}, Case{{{"LANG", "zh_CN.UTF-8"}}, "chi_sim"},
                        Case{{{"LANG", "C"}}, ""}, Case{{{"LC_ALL", ""}, {"LANG", "ja_JP.UTF-8"}}, "jpn"},
                        Case{{{"LC_MESSAGES", "ru_RU.UTF-8"}, {"LANG", "ja_JP.UTF-8"}}, "rus"}}) {
    fs::remove(box.root / "requests.jsonl");
    fs::remove(box.root / "ran");
    testkit::RunOptions opts;
    for (const auto& [k, v] : c.env) opts.env[k] = v;
    auto r = box.run("nexil", {"__ocr", image.string(), "auto"}, opts);
    EXPECT_EQ(r.status, 0) << c.code << r.err;
    EXPECT_EQ(r.out, "Quiet lanterns glow tonight\n") << c.code;
    EXPECT_TRUE(readCall().find("-l eng --psm") != std::string::npos) << readCall();
    V want;
    // The forge is asked first and the mirror second, once each. Both lack the model, so `auto`
    // drops it and reads with `eng` alone.
    if (!c.code.empty()) want = {std::string(kForge) + c.code + ".traineddata", std::string(kMirror) + c.code + ".traineddata"};
    EXPECT_EQ(requested(), want) << c.code;
  }
  // Without the system's English model there is nothing left to read with.
  auto none = box.run("nexil", {"__ocr", image.string()},
                      {.env = {{"LANG", "ja_JP.UTF-8"}, {"TESSDATA_PREFIX", (box.root / "none").string()},
                               {"NEXIL_TESSDATA_DIR", (box.root / "empty-models").string()}}});
  EXPECT_EQ(none.status, 3);
  EXPECT_EQ(none.err, "No usable Tesseract language data is available\n");
  EXPECT_EQ(readCall().find("empty-models"), std::string::npos);
  noWorkLeft();
}

TEST_F(Ocr, ARequestedLanguageThatCannotBeHadIsReported) {
  fs::path image = shot("line.png");
  // A code that is no code is refused by its pattern, whatever else is usable.
  auto slash = box.run("nexil", {"__ocr", image.string(), "eng+a/b"});
  // A language asked for by name must be had, even with English at hand; only `auto` falls back.
  // The message names just the failing part, `a/b`, and not the whole request.
  EXPECT_EQ(slash.status, 4);
  EXPECT_EQ(slash.err,
            "Could not provision Tesseract language data: a/b. Check the network or install the distro language "
            "pack.\n");
  EXPECT_EQ(readCall(), "");

  // A redirect to plain http is not followed, from either source.
  testkit::HttpServer plain({.root = kSystemModels, .log = box.root / "plain.log"});
  ASSERT_GT(plain.port(), 0);
  auto away = [&](std::string_view source) {
    nlohmann::json route = {{"path", std::string(source) + "deu.traineddata"}, {"status", 302}};
    // The explicit array() calls matter: a brace list of pairs that start with a string would
    // become a JSON object and not a list of pairs.
    route["headers"] = nlohmann::json::array({nlohmann::json::array({"Location", plain.url("/files/eng.traineddata")})});
    return route;
  };
  // `deu` is redirected by both sources and `spa` has no route at all, so the message joins both
  // codes with a plus.
  routes(nlohmann::json::array({away(kForge), away(kMirror)}));
  auto redirected = box.run("nexil", {"__ocr", image.string(), "deu+spa"});
  EXPECT_EQ(redirected.status, 4);
  EXPECT_EQ(redirected.err,
            "Could not provision Tesseract language data: deu+spa. Check the network or install the distro language "
            "pack.\n");
  EXPECT_EQ(plain.requests(), V{});
  EXPECT_FALSE(fs::exists(models / "deu.traineddata"));
  noWorkLeft();
}

TEST_F(Ocr, TheMirrorServesWhatTheForgeLacksAndTwoRunsShareTheFetch) {
  // Both runs hold their download until the other has started one.
  const std::string gate = (box.root / "gate").string();
  fs::create_directories(gate);
  // Each curl leaves a file named after its process id and waits until there are two, for at most
  // 100 rounds of 0.05 s, about 5 seconds. Later calls find two files already and go straight on.
  testkit::script_fake(box.bin / "curl", "#!/bin/sh\n: > \"" + gate + "/$$\"\ni=0\nwhile [ $(ls \"" + gate +
                                             "\" | wc -l) -lt 2 ] && [ $i -lt 100 ]; do sleep 0.05; i=$((i+1)); "
                                             "done\nexec /usr/bin/curl \"$@\"\n");
  routes(nlohmann::json::array({model(kMirror, "fra", "eng.traineddata")}));
  fs::path image = shot("line.png");
  auto env = box.env;
  // With the system folder out of the way, a French model installed on the machine cannot take the
  // place of the download.
  env["TESSDATA_PREFIX"] = (box.root / "none").string();
  testkit::Spawned first("nexil", {"__ocr", image.string(), "fra"}, env);
  testkit::Spawned second("nexil", {"__ocr", image.string(), "fra"}, env);
  EXPECT_EQ(first.wait(), 0);
  EXPECT_EQ(second.wait(), 0);
  EXPECT_EQ(first.out(), "Quiet lanterns glow tonight\n");
  EXPECT_EQ(second.out(), "Quiet lanterns glow tonight\n");
  // The exact size shows that the two downloads did not mix or cut each other short in the shared
  // folder.
  EXPECT_EQ(fs::file_size(models / "fra.traineddata"), fs::file_size(kSystemModels / "eng.traineddata"));
  auto asked = requested();
  // Two requests per source: each run asks the forge and then the mirror for itself, and neither
  // relies on the other's download.
  EXPECT_EQ(std::count(asked.begin(), asked.end(), std::string(kForge) + "fra.traineddata"), 2);
  EXPECT_EQ(std::count(asked.begin(), asked.end(), std::string(kMirror) + "fra.traineddata"), 2);
  noWorkLeft();

  // Once in place it is used without the network.
  fs::remove(box.root / "requests.jsonl");
  EXPECT_EQ(box.run("nexil", {"__ocr", image.string(), "fra"}).status, 0);
  EXPECT_EQ(requested(), V{});
}

TEST_F(Ocr, RefusalsBeforeAnyWork) {
  fs::path image = shot("line.png");
  testkit::write_file(box.root / "empty.png", "");
  fs::create_directories(box.root / "dir.png");
  // No image, a missing one, an empty one, a folder and a word too many all end the same way, with
  // status 2 and one message.
  for (const V& args : {V{}, V{(box.root / "missing.png").string()}, V{(box.root / "empty.png").string()},
                        V{(box.root / "dir.png").string()}, V{image.string(), "eng", "extra"}}) {
    V words = {"__ocr"};
    words.insert(words.end(), args.begin(), args.end());
    auto r = box.run("nexil", words);
    EXPECT_EQ(r.status, 2) << words.size();
    EXPECT_EQ(r.err, "OCR input image is missing\n");
  }
  // A relative image is taken from the working directory.
  auto relative = box.run("nexil", {"__ocr", "shot.png", "eng"}, {.cwd = box.root});
  EXPECT_EQ(relative.status, 0) << relative.err;

  // A regular file as the parent makes creating the folder fail for every user, root included,
  // which a permission bit would not.
  testkit::write_file(box.root / "file", "x");
  auto dir = box.run("nexil", {"__ocr", image.string()}, {.env = {{"NEXIL_TESSDATA_DIR", (box.root / "file/td").string()}}});
  EXPECT_EQ(dir.status, 5);
  EXPECT_EQ(dir.err, "Could not create nexil OCR data directory: " + (box.root / "file/td").string() + "\n");

  fs::remove(box.bin / "tesseract");
  // PATH is cut down to the shim folder, or the real program in /usr/bin would be found.
  auto missing = box.run("nexil", {"__ocr", image.string()}, {.env = {{"PATH", box.bin.string()}}});
  EXPECT_EQ(missing.status, 127);
  EXPECT_EQ(missing.err, "tesseract is not installed\n");
}

TEST_F(Ocr, TesseractsFailureIsItsOwnAndAStopSignalCancels) {
  fs::path image = shot("line.png");
  // The file is already in the model folder, so nothing has to be provisioned and it is Tesseract
  // that rejects it. Its exit status is its own, so only failure and some message are required.
  testkit::write_file(models / "bad.traineddata", "not a model");
  auto bad = box.run("nexil", {"__ocr", image.string(), "bad"});
  EXPECT_GT(bad.status, 0);
  EXPECT_NE(bad.err, "");

  auto env = box.env;
  env["OCR_HANG"] = "1";
  testkit::Spawned run("nexil", {"__ocr", image.string(), "eng"}, env);
  auto until = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < until && readCall().empty()) std::this_thread::sleep_for(20ms);
  ASSERT_NE(readCall(), "");
  // The shim logs its call before it turns into the sleeper; the pause gives it time to get there.
  std::this_thread::sleep_for(100ms);
  auto start = std::chrono::steady_clock::now();
  kill(run.pid(), SIGTERM);
  EXPECT_EQ(run.wait(), -1);
  // The limit is far below the shim's 60-second sleep, so a run that merely waited for Tesseract
  // to end would fail here.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  // The line image is enlarged into a temporary file before reading, and that file must go even
  // when the run is cancelled half way.
  noWorkLeft();
}

}  // namespace
