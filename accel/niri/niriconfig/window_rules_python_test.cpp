// The window-rule patterns and edits held against Debian's python3: every
// match at the same byte offsets, and every edit giving the same text as
// the same steps written with Python's re and str methods, over generated
// rule files (comments, strings, nested and unbalanced rules, Python's
// separators, CRLF, U+2028, names full of metacharacters).
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "accel/niri/niriconfig/kdl.h"
#include "accel/niri/niriconfig/window_rules.h"
#include "accel/runtime/pyrt/re.h"
#include "accel/niri/niriconfig/testing.h"
#include "tests/testkit/python.h"

namespace accel::niriconfig {
namespace {

// Each of these holds one "{}" that takes a name and runs with every entry of kNames. The fixed
// forms below have no placeholder and run once per text with an empty name.
const std::vector<std::string_view> kNamedForms = {detail::kPropLine, detail::kEffectLine, detail::kEffectLineWithEnd};
const std::vector<std::string_view> kFixedForms = {detail::kRuleHead,    detail::kMatchOrExclude, detail::kOpacityLine,
                                                   detail::kEffectBlock, detail::kNonSpace,       detail::kMatchLine,
                                                   detail::kAnyOpacity};
// Beside plain names stand some that would change the pattern if left unescaped: `a.b` would also
// match `axb`, `x+` would match `xx`, `(g)` would add a group, `[b]` would match a plain `b`, and
// a lone backslash would escape the bracket after it. `\x1f` is whitespace to Python's `\s`.
const std::vector<std::string> kNames = {"opacity", "blur", "xray", "clip-to-geometry", "a.b", "\\s",  "s",
                                         "x+",      "(g)",  "[b]",  "r\xc3\xa8gle",     "\\",  "\x1f", "\\g<0>"};

// Rule files built as a user writes them (rules of a few lines, some with
// an effect block), then roughened with fragments: stray braces, comments,
// strings, heads that never close, odd line breaks.
std::vector<std::string> rule_texts(std::mt19937& rng) {
  // Python's `\s` takes `\x1c` as whitespace, so that form is a head, as is the one broken by a
  // newline. The commented head matches the bare pattern but must give no block, since blocks are
  // searched in the masked text.
  static const std::vector<std::string> heads = {"window-rule {", "window-rule{", "window-rule\x1c{", "window-rule\n{",
                                                 "// window-rule {"};
  // Near misses sit among the real properties. `matches` fails the word boundary after `match`; a
  // bare `opacity` has no value to replace, yet counts as an opacity line for the games rule; `//
  // steam_app_` vanishes under the mask. The braces in `title="{"` and `r#"}"#` do count, because
  // only comments are masked, so they shift where a rule closes.
  static const std::vector<std::string> lines = {
      "match app-id=\"steam_app_1\"",
      "match app-id=r#\"^steam_app_\\d+$\"#",
      "match title=\"x\"",
      "exclude is-floating=true",
      "// match app-id=\"y\"",
      "matches",
      "opacity 0.5",
      "opacity 0.8 // dim",
      "opacity 1  ",
      "opacity",
      "// steam_app_",
      "geometry-corner-radius 12",
      "clip-to-geometry false",
      "x+ 6",
      "r\xc3\xa8gle 1",
      "\\s 3",
      "draw-border-with-background false",
      "title=\"{\"",
      "r#\"}\"#",
      "// {",
      "blur true",
      "xray false",
      "a.b 2",
  };
  // The one-line block still yields its effect, since the line pattern runs over the text between
  // the braces, whose start counts as a line start. The last two are blank once masked, so
  // clearing any effect removes the whole block.
  static const std::vector<std::string> effects = {
      "background-effect {\n        blur true\n    }",
      "background-effect {\n        xray true\n    }",
      "background-effect {\n        xray true\n        blur false // x\n    }",
      "background-effect{ blur true }",
      "background-effect {\n        a.b 1\n\t  xray  true  \n    }",
      "background-effect {\n    }",
      "background-effect {\n        // blur true\n    }",
  };
  // Only `\n` starts a line for `(?m)^` or ends a comment; U+2028 and `\x1d` are mere whitespace.
  // After `opacity 0.8 // dim`, a `\x1d` and a closing brace leave that brace inside the comment,
  // and the rule stays open.
  static const std::vector<std::string> breaks = {"\n", "\n", "\n", "\r\n", "\xe2\x80\xa8", "\x1d", "\n\n"};
  static const std::vector<std::string> indents = {"    ", "    ", "\t", "  ", ""};
  static const std::vector<std::string> noise = {
      "{", "}", "layout {\n    gaps 8\n}\n", "// x\n", "\"{\"", "\xc3\xa9", "\xc2\x85", "window-rule {", "\n"};
  // Returns a reference into the list, so the list must outlive its use; the ones passed here are
  // static.
  auto pick = [&](const std::vector<std::string>& from) -> const std::string& { return from[rng() % from.size()]; };
  // These fixed texts lead the list, so the empty text, a text without rules and the nested rules
  // are tried whatever the seed.
  std::vector<std::string> texts = {
      "",
      "layout {\n}\n",
      "window-rule {\n    opacity 0.8 // dim\n}\n",
      "window-rule {\n    match app-id=\"steam_app_1\"\n}\nwindow-rule {\n    opacity 0.5\n}\n",
      "window-rule {\n    background-effect {\n        xray true\n    }\n}\n",
      // Global rules inside a global rule: the outer one's offsets go
      // stale once the inner one has lost its opacity line.
      "window-rule {\n    opacity 0.1\n}\nwindow-rule {\n    opacity 0.2\n    window-rule {\n        opacity 0.3\n    "
      "}\n"
      "    opacity 0.4\n}\n",
      "window-rule {\n}\nwindow-rule {\n  window-rule {\n    opacity 0.3\n  }\n  window-rule { opacity 1 }\n}\nx\n",
  };
  for (int k = 0; k < 400; ++k) {
    std::string t;
    const unsigned units = 1 + rng() % 5;
    for (unsigned u = 0; u < units; ++u) {
      if (rng() % 4 == 0) {
        t += pick(noise);
        continue;
      }
      t += pick(heads);
      const unsigned count = rng() % 4;
      for (unsigned i = 0; i < count; ++i) t += pick(breaks) + pick(indents) + pick(lines);
      if (rng() % 3 == 0) t += pick(breaks) + "    " + pick(effects);
      // One rule in twelve gets no closing brace. It then takes in the units after it, and closes
      // only if one of them has a brace to spare.
      if (rng() % 12 != 0) t += pick(breaks) + "}";
      t += pick(breaks);
    }
    texts.push_back(t);
  }
  return texts;
}

// The patterns run over the raw texts, comments unmasked. With 7 fixed and 400 generated texts,
// and 7 fixed forms plus 3 named forms for each of 14 names, that makes 407 * 49 = 19943 cases.
TEST(WindowRulesPython, PatternsMatchAsPythonsRe) {
  std::mt19937 rng(1108);
  const auto texts = rule_texts(rng);
  std::vector<testkit::FinditerCase> cases;
  for (const auto& text : texts) {
    for (std::string_view form : kFixedForms) cases.push_back({std::string(form), text, ""});
    for (const auto& name : kNames)
      for (std::string_view form : kNamedForms) cases.push_back({std::string(form), text, name});
  }
  testenv::expect_finditer_as_python(cases);
}

// The edits as the settings call them, and with names that would be
// patterns were they not escaped.
TEST(WindowRulesPython, EditsAsPython) {
  std::mt19937 rng(1208);
  const auto texts = rule_texts(rng);
  // Must stay in step with the tuple in the script, in value and order. Python's repr gives `1.0`
  // for 1 and `1e-05` for the last, and the edit has to write the same.
  const std::vector<double> opacities = {0.9, 1, 0.25, 1e-05};
  std::string input;
  // One text per line, in hex so that its own line breaks cannot split it. The empty text becomes
  // an empty line, which the script keeps because it drops only the piece after the last newline.
  for (const auto& t : texts) input += testkit::hex(t) + "\n";

  std::string script = "import re, sys\nFORMS = [bytes.fromhex(h).decode() for h in '";
  // The order here must be that of the names the script unpacks below. The patterns travel as hex,
  // so the script runs the header's own constants with no quoting of backslashes; only `\S` is
  // spelled out there.
  for (std::string_view form :
       {detail::kRuleHead, detail::kMatchOrExclude, detail::kPropLine, detail::kOpacityLine, detail::kEffectBlock,
        detail::kEffectLine, detail::kEffectLineWithEnd, detail::kMatchLine, detail::kAnyOpacity})
    script += testkit::hex(form) + " ";
  // The reference edits work on byte offsets throughout. set_opacity lists the rules once and cuts
  // from the last to the first, so offsets of earlier separate rules hold. In the fixed nested
  // text the inner rule loses a 20-byte opacity line, so the outer rule's recorded end then lies
  // past the text, where Python's slice clamps. protect finds the blocks again after each
  // insertion, since the end has moved: opacity first, then the blur block.
  script += R"('.split()]
HEAD, MATCH_OR_EXCLUDE, PROP, OPACITY_LINE, EFFECT_BLOCK, EFFECT_LINE, EFFECT_LINE_END, MATCH, ANY_OPACITY = FORMS
def p(form, name):
    return form.replace("{}", re.escape(name), 1)
# Offsets are bytes; a stale one may cut a character, whose bytes then
# travel as surrogates.
def enc(text):
    return text.encode("utf-8", "surrogateescape")
def dec(raw):
    return raw.decode("utf-8", "surrogateescape")
def mask(text):
    return re.sub(r"//[^\n]*", lambda m: " " * len(enc(m.group(0))), text)
def blocks(text):
    # A comment becomes as many spaces as it has bytes, so byte offsets
    # of the masked text hold in the text.
    masked = mask(text)
    raw = enc(masked)
    out = []
    for m in re.finditer(HEAD, masked):
        start = len(enc(masked[:m.end()]))
        if start >= len(raw):
            continue
        depth, i = 1, start
        while i < len(raw):
            if raw[i] == ord("{"):
                depth += 1
            elif raw[i] == ord("}"):
                depth -= 1
                if depth == 0:
                    break
            i += 1
        if depth != 0:
            continue
        out.append((start, i, dec(raw[start:i])))
    return out
def globals_(text):
    return [b for b in blocks(text) if not re.search(MATCH_OR_EXCLUDE, b[2])]
def bsplice(text, start, stop, middle):
    raw = enc(text)
    return dec(raw[:start] + enc(middle) + raw[stop:])
def before(text, at):
    return dec(enc(text)[:at])
def after(text, at):
    return dec(enc(text)[at:])
def boff(s, i):
    return len(enc(s[:i]))
def set_prop(text, prop, value):
    rules = globals_(text)
    if not rules:
        return "{}\n\nwindow-rule {{\n    {} {}\n}}\n".format(text.rstrip(), prop, value)
    start, end, body = rules[0]
    m = re.search(p(PROP, prop), body)
    if m:
        return bsplice(text, start + boff(body, m.start()), start + boff(body, m.end()),
                       "{}{} {}".format(m.group(1), prop, value))
    return bsplice(text, start, start, "\n    {} {}".format(prop, value))
def set_opacity(text, opacity):
    text = set_prop(text, "opacity", repr(float(opacity)))
    rules = globals_(text)
    for start, end, _ in reversed(rules[1:]):
        text = bsplice(text, start, end, re.sub(OPACITY_LINE, "", dec(enc(text)[start:end])))
    return text
def set_effect(text, name, value):
    rules = globals_(text)
    if not rules:
        text = "{}\n\nwindow-rule {{\n}}\n".format(text.rstrip())
        rules = globals_(text)
    start, end, body = rules[0]
    m = re.search(EFFECT_BLOCK, body)
    if not m:
        if value is None:
            return text
        block = "\n    background-effect {{\n        {} {}\n    }}".format(name, value)
        return before(text, end).rstrip() + block + "\n" + after(text, end)
    old = m.group(1)
    if value is not None:
        line = re.search(p(EFFECT_LINE, name), old)
        if line:
            new = old[:line.start()] + "{}{} {}".format(line.group(1), name, value) + old[line.end():]
        else:
            new = "{}\n        {} {}\n    ".format(old.rstrip(), name, value)
    else:
        new = re.sub(p(EFFECT_LINE_END, name), "", old)
    if not re.search(r"\S", new):
        return before(text, start + boff(body, m.start())).rstrip() + after(text, start + boff(body, m.end()))
    return bsplice(text, start + boff(body, m.start(1)), start + boff(body, m.end(1)), new)
def protect(text):
    for _ in range(3):
        games = next((b for b in blocks(text) if "steam_app_" in b[2] and re.search(MATCH, b[2])), None)
        if games is None:
            return text
        end, body = games[1], games[2]
        if not re.search(ANY_OPACITY, body):
            text = before(text, end).rstrip() + "\n    opacity 1.0\n" + after(text, end)
        elif "background-effect" in body:
            return text
        else:
            text = before(text, end).rstrip() + "\n    background-effect {\n        blur false\n    }\n" + after(text, end)
    return text
h = lambda t: enc(t).hex()
for line in sys.stdin.read().split("\n")[:-1]:
    t = bytes.fromhex(line).decode()
    out = [";".join("{},{},{}".format(s, e, h(b)) for s, e, b in blocks(t)),
           ";".join("{},{}".format(s, e) for s, e, _ in globals_(t))]
    out += [h(set_prop(t, prop, "true")) for prop in ("clip-to-geometry", "x+", "r\u00e8gle", "\\s")]
    out += [h(set_opacity(t, o)) for o in (0.9, 1, 0.25, 1e-05)]
    for name in ("blur", "xray", "a.b"):
        out += [h(set_effect(t, name, "true")), h(set_effect(t, name, None))]
    # Values go in as they are, never as templates.
    out += [h(set_prop(t, "opacity", "\\1\\g<0>")), h(set_effect(t, "blur", "\\q\\g<x>"))]
    out.append(h(protect(t)))
    print("|".join(out))
)";
  const auto lines = testkit::split_lines(testkit::python(script, input));
  ASSERT_EQ(lines.size(), texts.size());
  for (std::size_t k = 0; k < texts.size(); ++k) {
    const std::string& t = texts[k];
    // The fields follow the order of the script's `out` list: blocks, global rules, 4 properties,
    // 4 opacities, 6 effect edits, 2 odd values and the games rule, 19 in all. Hex and decimal
    // offsets contain no `|`, `;` or comma, so the separators stay unambiguous.
    std::string got, list;
    for (const auto& b : window_rule_blocks(t))
      list += (list.empty() ? "" : ";") + std::to_string(b.start) + "," + std::to_string(b.end) + "," +
              testkit::hex(b.body);
    got += list + "|";
    list.clear();
    for (const auto& b : global_rules(t))
      list += (list.empty() ? "" : ";") + std::to_string(b.start) + "," + std::to_string(b.end);
    got += list;
    for (std::string_view prop : {"clip-to-geometry", "x+", "r\xc3\xa8gle", "\\s"})
      got += "|" + testkit::hex(set_global_rule_property(t, prop, "true"));
    for (double o : opacities) got += "|" + testkit::hex(set_global_opacity(t, o));
    for (std::string_view name : {"blur", "xray", "a.b"}) {
      got += "|" + testkit::hex(set_global_effect(t, name, "true"));
      got += "|" + testkit::hex(set_global_effect(t, name, std::nullopt));
    }
    // In a replacement template `\1` would become the captured indentation, and `\g<x>` would name
    // a group that does not exist. Both must arrive in the text letter for letter.
    got += "|" + testkit::hex(set_global_rule_property(t, "opacity", "\\1\\g<0>"));
    got += "|" + testkit::hex(set_global_effect(t, "blur", "\\q\\g<x>"));
    got += "|" + testkit::hex(protect_games_rule(t));
    EXPECT_EQ(got, lines[k]) << "text " << testkit::hex(t);
  }
}

}  // namespace
}  // namespace accel::niriconfig
