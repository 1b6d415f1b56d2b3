/*
 * Checks template rendering at three depths: the placeholder scanner and the alias rule on bare
 * strings, whole rendering runs, and the writer of a single file. Where Python's regular
 * expressions set the rule, the expected strings come from Python itself, run through the testkit.
 * The rendering tests share a fixture with a sandbox, the run's arguments, context and colours; a
 * test edits those, writes a template list, calls render() and then compares the status, the text
 * on standard error and the outputs.
 */
#include "accel/palette/material/templates.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>

#include "accel/palette/material/app_palette.h"
#include "accel/palette/material/colour_text.h"
#include "accel/palette/material/files.h"
#include "accel/palette/material/mode_colours.h"
#include "accel/palette/scheme/role.h"
#include "accel/palette/scheme/scheme.h"
#include "tests/testkit/material.h"
#include "tests/testkit/python.h"
#include "tests/testkit/testkit.h"

namespace accel::material::script {

using colour::Hct;
using scheme::Role;
using scheme::Scheme;
using scheme::Variant;
using scheme::all_colors;
using scheme::kRoleCount;
using scheme::role_name;

namespace {

namespace fs = std::filesystem;

using testkit::ScopedEnv;
using testkit::material::traceback;

// The token expression against Python's own re.sub on a random corpus
// rich in braces, white space of every kind and line breaks.
TEST(TemplateTokens, MatchPythonsRegularExpression) {
  // A line break inside the token blocks a match because '.' stops at \n, while the same break
  // next to the braces is eaten by \s*. A lone \r or U+2028 does not stop '.', so {{x\ry}} is a
  // placeholder.
  std::vector<std::string> corpus = {
      "",
      "{{colors.primary.default.hex}}",
      "{{ colors.primary.default.hex }}",
      "{{{colors.primary.default.hex}}}",
      "{{colors.primary\n.default.hex}}",
      "{{colors.primary.default.hex \n }}",
      "{{ \n colors.primary.default.hex}}",
      "{{a } }}",
      "{{}}",
      "{{ }}",
      "{{\n}}",
      "{{k}} {{x}}",
      "{{a}}}}{{b}}",
      "{{\u3000x\u2028}}\u00a0{{\u0085y\u0085}}",
      "{{x\ry}}",
      "{{{{{{{{",
      "}}{{}}{{",
  };
  // U+00A0, U+3000, U+2028, U+0085 and \x1c match Python's \s on text, though isspace in the C
  // locale knows none of them; U+200B does not match. Each piece is a whole character, so every
  // random string decodes as UTF-8.
  const std::string pieces[] = {"{", "}", "{{", "}}", " ", "\n", "\t", "\r", "a", "k", ".", "\u00a0", "\u3000",
                                "\u2028", "\x1c", "\u0085", "\u00e9", "\u200b"};
  std::mt19937 rng(7);
  for (int n = 0; n < 3000; ++n) {
    std::string s;
    int len = static_cast<int>(rng() % 24);
    for (int k = 0; k < len; ++k) s += pieces[rng() % std::size(pieces)];
    corpus.push_back(std::move(s));
  }
  // Samples travel as hex, one per line, so line breaks inside them cannot be taken for record
  // ends; [:-1] drops the empty piece after the last newline. Tokens that begin with k keep their
  // placeholder, like nullopt from resolve below.
  const std::string script = R"(
import re, sys
pat = re.compile(r'\{\{\s*(.*?)\s*\}\}')
def f(m):
    t = m.group(1)
    return m.group(0) if t.startswith('k') else '<' + t + '>'
for line in sys.stdin.read().split('\n')[:-1]:
    print(pat.sub(f, bytes.fromhex(line).decode('utf-8')).encode('utf-8').hex())
)";
  auto want = testkit::split_lines(testkit::python(script, testkit::hex_lines(corpus)));
  // Ends the test when the line count is off, since want[i] is read by the corpus index.
  ASSERT_EQ(want.size(), corpus.size());
  auto resolve = [](std::string_view token) -> std::optional<std::string> {
    if (token.starts_with("k")) return std::nullopt;
    return "<" + std::string(token) + ">";
  };
  for (std::size_t i = 0; i < corpus.size(); ++i)
    EXPECT_EQ(testkit::hex(detail::substitute(corpus[i], resolve)), want[i]) << testkit::hex(corpus[i]);
}

// Unclosed or broken placeholders by the hundred thousand: each one is
// given up on without scanning the rest of the text again.
TEST(TemplateTokens, ManyBrokenPlaceholdersStayLinear) {
  const int n = 200000;
  std::string broken, want;
  for (int k = 0; k < n; ++k) broken += "{{a\n";
  // A token cannot cross a line break, so each opening fails at the next brace except the last:
  // \s* takes its \n and the }} appended below closes it. Hence the final four characters give way
  // to <a>.
  want = broken.substr(0, broken.size() - 4) + "<a>";
  broken += "}}";
  // Two million characters without any }}: the text comes back unchanged and resolve is not
  // called, so the count stays at 1.
  const std::string unclosed = std::string(1 << 20, '{') + " " + std::string(1 << 20, ' ');
  int calls = 0;
  auto resolve = [&](std::string_view token) -> std::optional<std::string> {
    ++calls;
    return "<" + std::string(token) + ">";
  };
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_TRUE(detail::substitute(broken, resolve) == want);
  EXPECT_TRUE(detail::substitute(unclosed, resolve) == unclosed);
  EXPECT_EQ(calls, 1);
  // Far above what one pass over three million characters takes, while rescanning the rest from
  // each of 200,000 openings would need tens of billions of steps.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
}

TEST(TemplateTokens, SnakeAliasesAsThePythonExpressionGivesThem) {
  const std::vector<std::string> keys = {"onPrimaryContainer", "surface2Dim", "ABC",  "aBC",   "x9Y", "term0",
                                         "on_surface",         "\u00c9lan",   "\u00e0BC", "a\u0130x", "", "errorFill"};
  const std::string script = R"(
import re, sys
for line in sys.stdin.read().split('\n')[:-1]:
    k = bytes.fromhex(line).decode('utf-8')
    print(re.sub(r'([a-z0-9])([A-Z])', r'\1_\2', k).lower().encode('utf-8').hex())
)";
  auto want = testkit::split_lines(testkit::python(script, testkit::hex_lines(keys)));
  ASSERT_EQ(want.size(), keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i) EXPECT_EQ(testkit::hex(detail::snake_alias(keys[i])), want[i]) << keys[i];
}

// One run's colours, as the flow hands them to the renderer.
struct RunColours {
  bool dark = true;
  Hct source = Hct::from_int(0xFF6750A4);
  Scheme scheme = Scheme::create(source, Variant::TonalSpot, dark);
  Dict roles;
  Dict app;

  // Members are initialised in declaration order, so source has its value before scheme is created
  // from it; swapping the two would read an unset colour.
  explicit RunColours(bool dark_mode) : dark(dark_mode), scheme(Scheme::create(source, Variant::TonalSpot, dark_mode)) {
    auto colours = all_colors(scheme);
    for (int i = 0; i < kRoleCount; ++i) roles.set(role_name(static_cast<Role>(i)), rgb_hex(colours[i].argb));
    // The order counts: success_colours adds to the roles set above, and the app palette is then
    // built from the complete set.
    success_colours(roles, dark);
    app = *build_app_palette(palette_dict(roles));
  }
};

// Fixture for whole runs. dir is built from box.root, so box has to be declared first. Each
// render() uses the members as the test has left them.
struct Templates : ::testing::Test {
  testkit::Sandbox box;
  ScopedEnv env;
  fs::path dir = box.root / "tmpl";
  Args args;
  Context context;
  RunColours run{true};
  std::string err;

  Templates() {
    // HOME points into the sandbox, so outputs that begin with ~ stay inside it. XDG_CONFIG_HOME
    // is cleared because a value from outside would change the protected outputs.
    env.set("HOME", box.home.c_str());
    env.set("XDG_CONFIG_HOME", nullptr);
    fs::create_directories(dir / "templates");
  }
  void templ(const std::string& name, const std::string& text) { testkit::write_file(dir / "templates" / name, text); }
  void list(const std::string& json) { testkit::write_file(dir / "templates.json", json); }
  std::string out(const std::string& name) { return (box.root / "out" / name).string(); }
  // templates.json with one job per (input, output name).
  void jobs(const std::vector<std::pair<std::string, std::string>>& pairs) {
    // Joined by hand with no escaping, so the names must not hold quotes or backslashes.
    std::string j = R"({"templates": [)";
    for (std::size_t i = 0; i < pairs.size(); ++i)
      j += (i ? ", " : "") + std::string(R"({"input": ")") + pairs[i].first + R"(", "output": ")" +
           out(pairs[i].second) + "\"}";
    list(j + "]}");
  }
  int render() {
    // GoogleTest allows one stderr capture at a time, so render() must not be called inside
    // another.
    testing::internal::CaptureStderr();
    int status = render_templates(args, context, dir.string(), run.scheme, "scheme-tonal-spot", run.source,
                                  0xFF6750A4, run.dark, run.roles, run.app);
    err = testing::internal::GetCapturedStderr();
    return status;
  }
};

TEST_F(Templates, PlaceholdersResolveToTheRunsColours) {
  // Two different values show which one a token picks: onSurface reads the role, while the app
  // palette's own on_surface wins over the role's snake alias.
  run.roles.set("onSurface", "#111111");
  run.app.set("on_surface", "#222222");
  // The lines end in \r\n, \r and \n, and want holds \n for all three. The triple-brace token
  // starts with {, so it is no colour token and stays without a warning, as {{ other }} does.
  // {{image}} is empty while args.path is unset.
  templ("a.txt",
        "{{colors.primary.default.hex}}|{{ colors.primary.default.hex }}|{{colors.primary.dark.hex}}\r\n"
        "{{colors.onPrimary.dark.rgb}}|{{colors.on_primary.dark.rgb}}|{{colors.primary.default.hex_stripped}}\r"
        "{{colors.onSurface.default.hex}}|{{colors.on_surface.default.hex}}\n"
        "{{colors.surface.light.hex}}|{{colors.surfaceContainerHigh.light.hex}}|{{colors.source_color.light.hex}}\n"
        "{{colors.success.default.hex}}|{{colors.app_accent.light.hex}}|{{image}}|{{ other }}|{{{colors.primary.default.hex}}}\n"
        "{{colors.primary\n.default.hex}}|{{colors.primary.default.hex\n  }}\n");
  jobs({{"a.txt", "a.conf"}});
  ASSERT_EQ(render(), 0) << err;
  EXPECT_EQ(err, "[render-templates] Rendered 1 template(s)\n");

  const std::string primary = *run.roles.get("primary");
  auto rgb = [](const std::string& hex) { return hex_val(hex)->rgb; };
  const Dict light = *mode_colours(false, run.source, Variant::TonalSpot, false, 0xFF6750A4);
  const std::string want = primary + "|" + primary + "|" + primary + "\n" + rgb(*run.roles.get("onPrimary")) + "|" +
                           rgb(*run.roles.get("onPrimary")) + "|" + primary.substr(1) + "\n" + "#111111|#222222\n" +
                           *light.get("surface") + "|" + *light.get("surfaceContainerHigh") + "|#6750A4\n" +
                           *run.roles.get("success") + "|" + *light.get("app_accent") +
                           "||{{ other }}|{{{colors.primary.default.hex}}}\n" +
                           "{{colors.primary\n.default.hex}}|" + primary + "\n";
  EXPECT_EQ(testkit::read_file(out("a.conf")), want);
  // If both modes had the same surface, the light expectations above could pass with the mode
  // ignored.
  EXPECT_NE(*light.get("surface"), *run.roles.get("surface"));

  args.path = "/walls/\u00e9t\u00e9.jpg";
  templ("a.txt", "{{image}}");
  ASSERT_EQ(render(), 0);
  EXPECT_EQ(testkit::read_file(out("a.conf")), "/walls/\u00e9t\u00e9.jpg");
}

TEST_F(Templates, UnresolvedPlaceholdersWarnAndStay) {
  // An unknown role, a space that becomes part of the mode name, an unknown property, and a token
  // with no property at all; the last one stays without a warning.
  const std::string text =
      "{{colors.nope.dark.hex}} {{colors.primary. dark.hex}} {{colors.primary.dark.hsl}} {{colors.primary.dark}}";
  templ("a.txt", text);
  jobs({{"a.txt", "a.conf"}});
  ASSERT_EQ(render(), 0);
  EXPECT_EQ(testkit::read_file(out("a.conf")), text);
  EXPECT_EQ(err,
            "[render-templates] WARNING: unresolved token 'nope' in {{colors.nope.dark.hex}}\n"
            "[render-templates] WARNING: unresolved mode ' dark' for token 'primary' in {{colors.primary. dark.hex}}\n"
            "[render-templates] WARNING: unresolved prop 'hsl' for token 'primary.dark' in "
            "{{colors.primary.dark.hsl}}\n"
            "[render-templates] Rendered 1 template(s)\n");
}

TEST_F(Templates, ProtectedOutputsAreNeverWritten) {
  args.palette_output = out("palette.json.tmp");
  args.scss_output = "~/gen/material_colors.scss";
  context.generated_dir = (box.root / "published").string();
  fs::create_directories(box.root / "published");
  // Through this link the protected gtk.css has a second path, which a plain comparison of strings
  // would miss.
  fs::create_directory_symlink(box.config, box.root / "cfg-link");
  templ("a.txt", "x");
  // The first two jobs have no input, so status 0 also shows that a protected output is skipped
  // before the input is asked for.
  list(R"({"templates": [
      {"output": ")" + out("palette.json") + R"("},
      {"output": "~/.config/gtk-4.0/gtk.css"},
      {"output": ")" + (box.root / "cfg-link/gtk-3.0/gtk.css").string() + R"(", "input": "a.txt"},
      {"output": ")" + (box.root / "published/palette.json").string() + R"(", "input": "a.txt"},
      {"output": "~/gen/material_colors.scss", "input": "a.txt"},
      {"output": ")" + out("palette.json.tmp") + R"(", "input": "a.txt"},
      {"output": ")" + out("other.conf") + R"(", "input": "a.txt"}]})");
  ASSERT_EQ(render(), 0) << err;
  EXPECT_EQ(err, "[render-templates] Rendered 1 template(s)\n");
  EXPECT_FALSE(fs::exists(out("palette.json")));
  EXPECT_FALSE(fs::exists(box.config / "gtk-3.0/gtk.css"));
  EXPECT_FALSE(fs::exists(box.root / "published/palette.json"));
  EXPECT_FALSE(fs::exists(out("palette.json.tmp"))) << "the staging name is the run's own too";
  EXPECT_TRUE(fs::exists(out("other.conf")));

  const std::string h = box.home.string();
  auto list_of = detail::protected_outputs(args, context);
  // The list keeps duplicates: with XDG_CONFIG_HOME cleared its directory is ~/.config again, so
  // the gtk pair appears twice.
  const std::vector<std::string> want = {
      box.root.string() + "/published/palette.json", out("palette.json"), out("palette.json.tmp"),
      box.root.string() + "/published/material_colors.scss", h + "/gen/material_colors.scss",
      h + "/.config/gtk-3.0/gtk.css", h + "/.config/gtk-4.0/gtk.css",
      h + "/.config/gtk-3.0/gtk.css", h + "/.config/gtk-4.0/gtk.css"};
  EXPECT_EQ(list_of, want);
  env.set("XDG_CONFIG_HOME", "/xdg//conf/");
  EXPECT_EQ(detail::protected_outputs(Args{}, Context{}),
            (std::vector<std::string>{h + "/.config/gtk-3.0/gtk.css", h + "/.config/gtk-4.0/gtk.css",
                                      "/xdg/conf/gtk-3.0/gtk.css", "/xdg/conf/gtk-4.0/gtk.css"}));
}

TEST_F(Templates, TheTemplateListsErrors) {
  // A value of the wrong type is reported like a missing key, so an output of 3 gives KeyError:
  // 'output'. Text after a complete document is a decode error.
  const std::pair<std::string, std::string> cases[] = {
      {"[]", "AttributeError: object has no attribute 'get'"},
      {"{\"templates\": {}}", "TypeError: templates is not a list"},
      {"{\"templates\": [1]}", "KeyError: 'output'"},
      {"{\"templates\": [{\"input\": \"a\", \"output\": 3}]}", "KeyError: 'output'"},
      {"{\"templates\": [{\"output\": \"/x/y\", \"input\": null}]}", "KeyError: 'input'"},
      {"{\"templates\": []} []", "json.decoder.JSONDecodeError: Expecting value"},
      {"\xff", "UnicodeDecodeError: 'utf-8' codec can't decode"},
  };
  for (const auto& [text, line] : cases) {
    list(text);
    EXPECT_EQ(render(), 1) << text;
    EXPECT_EQ(err, traceback(line)) << text;
  }
  // A missing templates key is no error, and not even the count is printed.
  list("{}");
  EXPECT_EQ(render(), 0);
  EXPECT_EQ(err, "");

  fs::remove(dir / "templates.json");
  EXPECT_EQ(render(), 0);
  EXPECT_EQ(err, "[render-templates] Missing " + (dir / "templates.json").string() + " and " +
                     (dir / "config.toml").string() + ", skipping template rendering\n");

  testkit::write_file(dir / "config.toml", "[templates.a]\ninput_path = \"\xc3\"\n");
  EXPECT_EQ(render(), 1);
  EXPECT_EQ(err, traceback("OSError: [Errno 0] stream did not contain valid UTF-8: '" +
                           (dir / "config.toml").string() + "'"));
  testkit::write_file(dir / "config.toml", "[templates.a]\ninput_path = \n");
  EXPECT_EQ(render(), 1);
  // Without its final newline the empty traceback serves as a prefix, so the parser's own wording
  // is checked only for the position.
  const std::string head = traceback("");
  EXPECT_TRUE(err.starts_with(head.substr(0, head.size() - 1) + "tomllib.TOMLDecodeError: ")) << err;
  EXPECT_NE(err.find("(at line 2, column"), std::string::npos) << err;
}

TEST_F(Templates, ConfigTomlJobsInFileOrder) {
  templ("b.txt", "B {{colors.primary.default.hex}}");
  templ("sub/a.txt", "A");
  // This path does not exist, but its part after templates/ is found under dir/templates, and that
  // file is rendered. /nowhere/b.txt below has no such part, so it counts as missing although
  // templates/b.txt exists.
  const std::string moved = (box.root / "elsewhere/templates/sub/a.txt").string();
  // zeta stands before alpha, so sorting would show. A /dev/null or empty input, a protected
  // output and a value that is no table are passed over without a message.
  testkit::write_file(dir / "config.toml", "[config]\nx = 1\n"
                      "[templates.zeta]\ninput_path = '" + (dir / "templates/b.txt").string() +
                      "'\noutput_path = '" + out("z") + "'\n"
                      "[templates.alpha]\ninput_path = '" + moved + "'\noutput_path = '" + out("a") + "'\n"
                      "[templates.nul]\ninput_path = '/dev/null'\noutput_path = '" + out("n") + "'\n"
                      "[templates.gtk]\ninput_path = 'b.txt'\noutput_path = '~/.config/gtk-3.0/gtk.css'\n"
                      "[templates.empty]\ninput_path = ''\noutput_path = '" + out("e") + "'\n"
                      "[templates]\nloose = 'not a table'\n"
                      "[templates.gone]\ninput_path = '/nowhere/b.txt'\noutput_path = '" + out("g") + "'\n");
  // With context.deferred set, path and text are added to this vector, which must outlive the
  // call.
  std::vector<Rendered> deferred;
  context.deferred = &deferred;
  ASSERT_EQ(render(), 0) << err;
  EXPECT_EQ(err, "[render-templates] Skipping missing template: /nowhere/b.txt\n"
                 "[render-templates] Rendered 2 template(s)\n");
  ASSERT_EQ(deferred.size(), 2u);
  EXPECT_EQ(deferred[0].path, out("z"));
  EXPECT_EQ(deferred[0].text, "B " + *run.roles.get("primary"));
  EXPECT_EQ(deferred[1].path, out("a"));
  EXPECT_EQ(deferred[1].text, "A");
  EXPECT_FALSE(fs::exists(box.root / "out")) << "deferred renderings are not written";
}

TEST_F(Templates, AFailedWriteStopsTheRendering) {
  templ("a.txt", "a");
  // With a plain file at out, the directory out/x cannot be made. The error names that directory,
  // and neither a second traceback nor a count follows it.
  testkit::write_file(box.root / "out", "a file where a directory should be");
  jobs({{"missing.txt", "m"}, {"a.txt", "x/a"}, {"a.txt", "b"}});
  EXPECT_EQ(render(), 1);
  EXPECT_EQ(err, "[render-templates] Skipping missing template: " + (dir / "templates/missing.txt").string() +
                     "\n" + traceback("NotADirectoryError: [Errno 20] Not a directory: '" + out("x") + "'"));
}

TEST(WriteTemplate, ReplacesALinkAndLeavesItsTargetAlone) {
  testkit::Sandbox box;
  fs::path target = box.root / "target.conf";
  testkit::write_file(target, "theirs");
  fs::path link = box.root / "deep/er/out.conf";
  fs::create_directories(link.parent_path());
  fs::create_symlink(target, link);
  testing::internal::CaptureStderr();
  // The result converts to false on success, so EXPECT_FALSE means the write worked.
  EXPECT_FALSE(write_template(link.string(), "ours"));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[render-templates] Replacing symlink with regular file: " + link.string() + "\n");
  EXPECT_FALSE(fs::is_symlink(link));
  EXPECT_EQ(testkit::read_file(link), "ours");
  EXPECT_EQ(testkit::read_file(target), "theirs");

  // Missing directories are made; a plain file keeps its mode.
  fs::path fresh = box.root / "a/b/c.conf";
  EXPECT_FALSE(write_template(fresh.string(), "1"));
  EXPECT_EQ(testkit::read_file(fresh), "1");
  // Narrower than the usual mode of a new file, so a write that lost it would show.
  fs::permissions(fresh, fs::perms(0600));
  EXPECT_FALSE(write_template(fresh.string(), "2"));
  EXPECT_EQ(fs::status(fresh).permissions(), fs::perms(0600));
  EXPECT_EQ(testkit::read_file(fresh), "2");

  // A directory in the way.
  fs::create_directories(box.root / "dir.conf");
  testing::internal::CaptureStderr();
  EXPECT_TRUE(write_template((box.root / "dir.conf").string(), "x"));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            traceback("IsADirectoryError: [Errno 21] Is a directory: '" + (box.root / "dir.conf").string() + "'"));
}

}  // namespace
}  // namespace accel::material::script
