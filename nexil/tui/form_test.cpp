// Forms driven by key events as the event loop would deliver them, on a
// pseudo-terminal through the loop itself, and in accessible mode over pipes.
#include "nexil/tui/form.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "nexil/tui/testterm.h"
#include "nexil/ui/textwidth.h"

namespace nexil::tui {
namespace {

// Builds an event from its name. The space bar and one-character names carry text to type, while
// names such as "enter" or "left" carry none, so a text input has nothing to insert for them.
Key key(std::string name) {
  if (name == "space") return Key{"space", " ", false};
  if (name.size() == 1) return Key{name, name, false};
  return Key{std::move(name), "", false};
}

// Fixes the width at 60 so that the expected lines do not depend on a Resize. The fields point at
// the test's own variables, which therefore have to outlive the form.
Form formOf(std::vector<FormGroup> groups) {
  Form f;
  f.Groups = std::move(groups);
  f.Keys = ui::FormKeys();
  f.Width = 60;
  return f;
}

// Feeds the keys one by one until the form ends; returns its state.
FormModel::State drive(FormModel& m, const std::vector<std::string>& keys) {
  // Init comes first because it focuses the first field, then the size, then the keys. Commit is
  // left to the caller, so a test can check the variables before it.
  m.Init();
  m.Update(Resize{80, 24});
  for (const std::string& k : keys) {
    if (m.state() != FormModel::State::Asking) break;
    m.Update(key(k));
  }
  return m.state();
}

// Splits a view into lines without trailing blanks and without empty lines at the end, so "a
// \n\n" gives just "a". Empty lines in the middle are kept, because they are part of the layout.
std::vector<std::string> lines(const std::string& view) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at <= view.size()) {
    std::size_t nl = view.find('\n', at);
    std::string l = view.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
    while (!l.empty() && l.back() == ' ') l.pop_back();
    out.push_back(l);
    if (nl == std::string::npos) break;
    at = nl + 1;
  }
  while (!out.empty() && out.back().empty()) out.pop_back();
  return out;
}

// The view with the blanks that pad its lines left out.
std::string shown(const std::string& view) {
  std::string out;
  for (const std::string& l : lines(view)) out += l + "\n";
  return out;
}

// Looks in the raw view first, where styled text with its colour codes is found as rendered, then
// in the unpadded one, so that a text spanning several lines matches despite the blanks that fill
// them.
bool has(const std::string& view, std::string_view text) {
  return view.find(text) != std::string::npos || shown(view).find(text) != std::string::npos;
}

using State = FormModel::State;

// Runs one confirm per case and checks the variable twice: it must still hold the preset after the
// last key, and take the answer at Commit. In the aborted cases the toggle made before the abort
// must be lost, so Commit may not change anything there.
TEST(FormConfirm, KeysOfTheKeyMapSetTheAnswerOnlyWhenTheFormCompletes) {
  struct Case {
    bool preset;
    std::vector<std::string> keys;
    State state;
    bool answer;  // after the run (aborted: untouched)
  } cases[] = {
      {true, {"enter"}, State::Completed, true},
      {false, {"enter"}, State::Completed, false},
      {true, {"left", "enter"}, State::Completed, false},
      {false, {"l", "h", "right", "tab"}, State::Completed, true},
      {false, {"y"}, State::Completed, true},
      {true, {"N"}, State::Completed, false},
      {true, {"left", "esc"}, State::Aborted, true},
      {false, {"right", "ctrl+c"}, State::Aborted, false},
      // Nothing before the first field: the answer stays put.
      {true, {"shift+tab", "enter"}, State::Completed, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.keys));
    bool answer = c.preset;
    Form form = formOf({{"", "", {Confirm("Go on?", "", answer)}}});
    FormModel m(form, ui::Profile::NoTTY, true);
    EXPECT_EQ(drive(m, c.keys), c.state);
    EXPECT_EQ(answer, c.preset) << "answered before the form completed";
    m.Commit();
    EXPECT_EQ(answer, c.answer);
  }
}

TEST(FormConfirm, DrawsItsOwnButtonsTheChosenOneFocused) {
  bool answer = false;
  Form form = formOf({{"", "", {Confirm("Remove the other shell?", "It can stay.", answer)}}});
  form.Groups[0].Fields[0].Affirmative = "Remove it";
  form.Groups[0].Fields[0].Negative = "Keep it";
  // The same styles the model falls back to without a theme for a dark background, so text
  // rendered here matches the view byte for byte, colour codes included. The answer starts as
  // false, so the negative button has the focus until the toggle.
  const ui::FormStyles s = ui::BaseFormStyles(true);
  const ui::Profile p = ui::Profile::ANSI256;
  FormModel m(form, p, true);
  m.Init();
  std::string v = m.View();
  EXPECT_TRUE(has(v, s.Focused.FocusedButton.Render("Keep it", p))) << v;
  EXPECT_TRUE(has(v, s.Focused.BlurredButton.Render("Remove it", p))) << v;
  m.Update(key("left"));
  v = m.View();
  EXPECT_TRUE(has(v, s.Focused.FocusedButton.Render("Remove it", p))) << v;
  EXPECT_TRUE(has(v, s.Focused.BlurredButton.Render("Keep it", p))) << v;
}

// The cursor stops at both ends: four moves down from "b" stay on "d", three up stay on "a". With
// four options half a page is two, so ctrl+u from "d" (index 3) gives index 1, "b", and ctrl+d
// from "a" gives index 2, "c".
TEST(FormSelect, MovesAsTheKeyMapSaysAndStartsOnThePreselectedValue) {
  const std::vector<FormOption> options = {{"Apple", "a"}, {"Banana", "b"}, {"Cherry", "c"}, {"Date", "d"}};
  struct Case {
    std::string preset;
    std::vector<std::string> keys;
    State state;
    std::string choice;
  } cases[] = {
      {"b", {"enter"}, State::Completed, "b"},
      {"b", {"down", "enter"}, State::Completed, "c"},
      {"b", {"j", "j", "j", "j", "tab"}, State::Completed, "d"},
      {"b", {"up", "up", "up", "enter"}, State::Completed, "a"},
      {"b", {"k", "ctrl+n", "ctrl+n", "enter"}, State::Completed, "c"},
      {"c", {"g", "enter"}, State::Completed, "a"},
      {"a", {"G", "enter"}, State::Completed, "d"},
      {"a", {"end", "home", "ctrl+d", "enter"}, State::Completed, "c"},
      {"d", {"ctrl+u", "enter"}, State::Completed, "b"},
      // Filtering is off: "/" and letters do nothing.
      {"a", {"/", "c", "enter"}, State::Completed, "a"},
      // Not an option's value: the first option.
      {"zz", {"enter"}, State::Completed, "a"},
      {"b", {"down", "esc"}, State::Aborted, "b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.preset + " " + ::testing::PrintToString(c.keys));
    std::string choice = c.preset;
    Form form = formOf({{"", "", {Select("Fruit", options, choice)}}});
    FormModel m(form, ui::Profile::NoTTY, true);
    EXPECT_EQ(drive(m, c.keys), c.state);
    m.Commit();
    EXPECT_EQ(choice, c.choice);
  }
}

// The form has a single field, which is first and last at once, so the help offers submit and no
// way back. The exact lines also pin the indent of rows without the selector.
TEST(FormSelect, ShowsTheCursorRowAndTheHelpOfTheFormKeys) {
  std::string choice = "b";
  Form form = formOf({{"", "", {Select("Select snapshot to restore:", {{"one", "1"}, {"two", "b"}, {"Cancel", ""}}, choice)}}});
  FormModel m(form, ui::Profile::NoTTY, true);
  m.Init();
  EXPECT_EQ(lines(m.View()), (std::vector<std::string>{
                                 "┃ Select snapshot to restore:",
                                 "┃   one",
                                 "┃ > two",
                                 "┃   Cancel",
                                 "",
                                 "↑ up • ↓ down • enter submit",
                             }));
  // Moves to "Cancel", whose value is an empty string, and completes the form. The selector must
  // remain in the final frame, as nothing else there shows which option was taken.
  m.Update(key("down"));
  m.Update(key("enter"));
  // The last frame stays on the terminal: no help, no focus.
  EXPECT_EQ(lines(m.View()), (std::vector<std::string>{
                                 "  Select snapshot to restore:",
                                 "    one",
                                 "    two",
                                 "  > Cancel",
                             }));
}

// The result follows the options and not the order of the preset or of the key presses: fonts and
// audio come back as audio and fonts. In the long case x picks fonts, unpicks audio and picks the
// screenshots, each at the row the cursor was moved to. Ctrl+a picks all when some are missing and
// clears when none is.
TEST(FormMultiSelect, TogglesKeepOptionOrderAndShowsEveryOption) {
  const std::vector<FormOption> options = {{"Audio tools", "audio"}, {"Fonts and themes", "fonts"},
                                           {"Screenshots", "screencapture"}};
  struct Case {
    std::vector<std::string> preset;
    std::vector<std::string> keys;
    State state;
    std::vector<std::string> choices;
  } cases[] = {
      {{"fonts", "audio"}, {"enter"}, State::Completed, {"audio", "fonts"}},
      {{}, {"space", "down", "down", "x", "tab"}, State::Completed, {"audio", "screencapture"}},
      {{"audio"}, {"space", "enter"}, State::Completed, {}},
      {{"audio"}, {"ctrl+a", "enter"}, State::Completed, {"audio", "fonts", "screencapture"}},
      {{"audio", "fonts", "screencapture"}, {"ctrl+a", "enter"}, State::Completed, {}},
      {{"audio"}, {"j", "x", "k", "x", "G", "x", "enter"}, State::Completed, {"fonts", "screencapture"}},
      // Not filterable: "/" is no key of its.
      {{}, {"/", "x", "enter"}, State::Completed, {"audio"}},
      {{"fonts"}, {"x", "esc"}, State::Aborted, {"fonts"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.keys));
    std::vector<std::string> choices = c.preset;
    Form form = formOf({{"", "", {MultiSelect("What to install", "The extras.", options, choices)}}});
    FormModel m(form, ui::Profile::NoTTY, true);
    EXPECT_EQ(drive(m, c.keys), c.state);
    m.Commit();
    EXPECT_EQ(choices, c.choices);
  }

  // The theme's marks; as tall as its options plus the title and description.
  std::vector<std::string> choices = {"fonts"};
  Form form = formOf({{"", "", {MultiSelect("What to install", "The extras.", options, choices)}}});
  form.Theme = ui::FormTheme(ui::Stock(true));
  FormModel m(form, ui::Profile::NoTTY, true);
  m.Init();
  m.Update(key("down"));
  // The help line just fits: its five hints take 8, 4, 6, 12 and 17 columns and the four
  // separators 3 each, 59 of the 60 available. One of three options is picked, so ctrl+a is
  // offered as select all.
  EXPECT_EQ(lines(m.View()), (std::vector<std::string>{
                                 "┃ What to install",
                                 "┃ The extras.",
                                 "┃   · Audio tools",
                                 "┃ > ✓ Fonts and themes",
                                 "┃   · Screenshots",
                                 "",
                                 "x toggle • ↑ up • ↓ down • enter submit • ctrl+a select all",
                             }));
}

TEST(FormInput, APasswordIsMaskedValidatedOnSubmitAndNeverDrawn) {
  std::string text;
  std::vector<std::string> checked;
  FormField f = Input("Password for alice", "Asked once.", text);
  f.Password = true;
  f.Validate = [&](std::string_view v) -> std::optional<std::string> {
    // Records what the validator is given. The comparison at the end shows that it ran once per
    // submit, first with the empty text, and not while the keys were typed.
    checked.emplace_back(v);
    if (v.empty()) return "type your password";
    if (v != "hunter2") return "that password did not work";
    return std::nullopt;
  };
  Form form = formOf({{"", "", {std::move(f)}}});
  FormModel m(form, ui::Profile::NoTTY, true);
  std::vector<std::string> views;
  auto typeText = [&](std::string_view s) {
    for (char c : s) m.Update(key(std::string(1, c)));
  };
  m.Init();
  // Submitting the empty field must keep the form open and mark it in two places, behind the title
  // and in a message below the input.
  m.Update(key("enter"));
  views.push_back(m.View());
  EXPECT_EQ(m.state(), State::Asking);
  EXPECT_TRUE(has(views.back(), "Password for alice *")) << views.back();
  EXPECT_TRUE(has(views.back(), " * type your password")) << views.back();
  typeText("wrong");
  views.push_back(m.View());
  // Tab leaves the field forwards just as enter does, so it has to be validated too. The new
  // message replaces the first one.
  m.Update(key("tab"));
  views.push_back(m.View());
  EXPECT_TRUE(has(views.back(), " * that password did not work")) << views.back();
  EXPECT_FALSE(has(views.back(), "type your password"));
  // Five backspaces for the five characters of the refused text, which stayed in the field. The
  // seven characters typed next must show as seven stars.
  for (int i = 0; i < 5; ++i) m.Update(key("backspace"));
  typeText("hunter2");
  views.push_back(m.View());
  EXPECT_TRUE(has(views.back(), "> *******")) << views.back();
  EXPECT_TRUE(text.empty());
  m.Update(key("enter"));
  ASSERT_EQ(m.state(), State::Completed);
  views.push_back(m.View());
  m.Commit();
  EXPECT_EQ(text, "hunter2");
  EXPECT_EQ(checked, (std::vector<std::string>{"", "wrong", "hunter2"}));
  // Goes through the frames taken at each stage, the final one included, because that one stays on
  // the terminal after the form has ended.
  for (const std::string& v : views) {
    EXPECT_FALSE(has(v, "hunter") || has(v, "wrong")) << v;
  }
}

// The cursor starts behind the preset, so the two backspaces turn "draft" into "dra" before the
// blank and the digit are added. The form is still asking when drive runs out of keys, and the
// enter comes separately.
TEST(FormInput, PlainTextIsShownAndEdited) {
  std::string text = "draft";
  Form form = formOf({{"", "", {Input("Name", "", text)}}});
  FormModel m(form, ui::Profile::NoTTY, true);
  EXPECT_EQ(drive(m, {"backspace", "backspace", "space", "2"}), State::Asking);
  EXPECT_TRUE(has(m.View(), "> dra 2")) << m.View();
  m.Update(key("enter"));
  m.Commit();
  EXPECT_EQ(text, "dra 2");
}

// Walks forward over two pages, back to the first field and forward again, to show that answers
// survive the moves. Extras gains its second option, the session goes to Both and back to Niri,
// and the confirm turned off on page two is still off when that page is reached again.
TEST(FormPages, TabAndEnterGoOnShiftTabGoesBackAndTheLastSubmitEnds) {
  bool backup = true;
  std::string session = "niri";
  std::vector<std::string> extras = {"fish"};
  Form form = formOf({
      {"Page one", "The first things.",
       {MultiSelect("Extras", "", {{"Fish", "fish"}, {"Icons", "yamis"}}, extras),
        Select("Where nexil runs", {{"Niri", "niri"}, {"Both", "both"}}, session)}},
      {"", "", {Confirm("Back up your current configs first?", "", backup)}},
  });
  form.Groups[1].Fields[0].Affirmative = "Back up";
  form.Groups[1].Fields[0].Negative = "Skip";
  FormModel m(form, ui::Profile::NoTTY, true);
  m.Init();
  std::string v = m.View();
  EXPECT_TRUE(has(v, "Page one\nThe first things.\n\n")) << v;
  EXPECT_TRUE(has(v, "tab/enter next")) << v;
  EXPECT_FALSE(has(v, "shift+tab")) << v;  // nothing before the first field
  m.Update(key("down"));
  m.Update(key("x"));     // Icons
  m.Update(key("tab"));   // to the select, same page
  m.Update(key("down"));  // Both
  m.Update(key("enter"));  // to page two
  v = m.View();
  EXPECT_FALSE(has(v, "Page one")) << v;
  EXPECT_TRUE(has(v, "Back up your current configs first?")) << v;
  EXPECT_TRUE(has(v, "shift+tab back")) << v;
  EXPECT_TRUE(has(v, "enter submit")) << v;
  m.Update(key("left"));          // Skip... and back to change the session
  // From the first field of page two this goes to the last field of page one, the select, and not
  // to the start of that page.
  m.Update(key("shift+tab"));
  v = m.View();
  EXPECT_TRUE(has(v, "Page one")) << v;
  EXPECT_TRUE(has(v, "> Both")) << v;  // the answers given so far stay
  m.Update(key("up"));
  m.Update(key("shift+tab"));  // to the multi-select, its toggles kept
  EXPECT_TRUE(has(m.View(), "[•] Icons")) << m.View();
  // Two enters lead over the select to page two, which still leaves the confirm open; the third
  // one submits it and completes the form.
  m.Update(key("enter"));
  m.Update(key("enter"));
  EXPECT_EQ(m.state(), State::Asking);
  v = m.View();
  m.Update(key("enter"));
  ASSERT_EQ(m.state(), State::Completed);
  m.Commit();
  EXPECT_EQ(extras, (std::vector<std::string>{"fish", "yamis"}));
  EXPECT_EQ(session, "niri");
  EXPECT_FALSE(backup);
}

// The form's own width of 30 must win over the 120 columns of the Resize, in wrapped descriptions
// and the help line alike. The colours are checked by rendering the same words with the theme's
// styles, so a field drawn with the wrong set is not found.
TEST(FormLook, WidthAndThemeReachEveryLine) {
  bool answer = true;
  std::string choice;
  Form form = formOf({{"Group title", "A group description long enough that it has to wrap at the width.",
                       {Confirm("A confirm", "A description long enough that it has to wrap at the width too.", answer),
                        Select("Pick", {{"an option", "a"}, {"another", "b"}}, choice)}}});
  form.Width = 30;
  const ui::Theme t = ui::Stock(true);
  form.Theme = ui::FormTheme(t);
  const ui::Profile p = ui::Profile::TrueColor;
  const ui::FormStyles s = form.Theme(true);
  FormModel m(form, p, true);
  m.Init();
  m.Update(Resize{120, 40});
  const std::string v = m.View();
  for (const std::string& l : lines(v)) EXPECT_LE(ui::DisplayWidth(l), 30) << l;
  EXPECT_TRUE(has(v, s.Group.Title.Render("Group title", p))) << v;
  EXPECT_TRUE(has(v, s.Focused.Title.Render("A confirm", p))) << v;
  EXPECT_TRUE(has(v, s.Blurred.Title.Render("Pick", p))) << v;
  EXPECT_TRUE(has(v, s.Focused.FocusedButton.Render("Yes", p))) << v;
  EXPECT_TRUE(has(v, s.Help.ShortKey.Render("tab/enter", p))) << v;
  // The focused field's frame is in the accent colour; the blurred one has none.
  EXPECT_TRUE(has(v, "\x1b[" + ui::ColorSGR(t.Accent, false, p) + "m┃")) << v;
}

// ---- on a terminal, through the event loop ----

class Pty {
 public:
  // Opens a pseudo-terminal of 70 by 20 and starts a thread that keeps emptying the master side,
  // so the form cannot block on a full output buffer. The thread is started in the constructor's
  // body, when stop_, mu_ and out_ are initialised even though they are declared after it.
  Pty() {
    struct winsize ws {};
    ws.ws_col = 70;
    ws.ws_row = 20;
    if (openpty(&master_, &slave_, nullptr, nullptr, &ws) != 0) throw std::runtime_error("openpty");
    reader_ = std::thread([this] {
      while (!stop_) {
        struct pollfd p {
          master_, POLLIN, 0
        };
        // The timeout of 20 ms lets the loop look at stop_ again while there is no output; a plain
        // read could hang the destructor's join.
        if (poll(&p, 1, 20) <= 0) continue;
        char buf[4096];
        ssize_t n = read(master_, buf, sizeof buf);
        if (n <= 0) break;
        std::lock_guard lock(mu_);
        out_.append(buf, static_cast<size_t>(n));
      }
    });
  }
  ~Pty() {
    // Both threads are joined before the descriptors they use are closed.
    if (typist_.joinable()) typist_.join();
    stop_ = true;
    reader_.join();
    close(master_);
    close(slave_);
  }
  // Typed once the form has the terminal in its own mode: typed ahead, a
  // carriage return would reach it as a line feed.
  void typeLater(std::string s) {
    // Call it once per Pty: assigning to a thread that is still joinable ends the program. The
    // text is captured by value because the thread outlives this call.
    typist_ = std::thread([this, s] {
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
      if (write(master_, s.data(), s.size()) != static_cast<ssize_t>(s.size())) std::abort();
    });
  }
  // What the terminal shows once the output has settled.
  std::vector<std::string> screen() {
    // The wait gives the reader time to collect what is still under way. The bytes are then
    // replayed on an emulated terminal of the same size as the pseudo-terminal, so cursor
    // movements are carried out instead of compared as codes.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::lock_guard lock(mu_);
    testing::Term t(70, 20);
    t.Feed(out_);
    return t.Lines();
  }
  int slave() const { return slave_; }

 private:
  int master_ = -1, slave_ = -1;
  std::thread reader_, typist_;
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::string out_;
};

TEST(RunForm, DrawsInlineAndLeavesTheLastFrame) {
  Pty pty;
  pty.typeLater("\x1b[B\r");  // down, enter
  std::string choice = "a";
  Form form = formOf({{"", "", {Select("Pick", {{"first", "a"}, {"second", "b"}}, choice)}}});
  // The slave is not the standard input and output, so RunForm assumes a dark background without
  // querying the terminal, and the typed keys are the only input.
  form.in = form.out = pty.slave();
  auto r = RunForm(form);
  ASSERT_TRUE(r.has_value()) << r.error().text;
  EXPECT_EQ(choice, "b");
  auto shown = pty.screen();
  EXPECT_EQ(shown, (std::vector<std::string>{"  Pick", "    first", "  > second"}));
}

// The first part changes the answer and then aborts, so the variable has to keep its preset. Its
// braces end the Pty, threads included, before the second part, where two pipe ends stand in for
// the terminal: the run must fail with a text but not count as aborted by the user.
TEST(RunForm, EscapeAbortsAndATerminalThatCannotBeTakenOverFails) {
  {
    Pty pty;
    pty.typeLater("\x1b[D\x1b");  // left, then a lone escape
    bool answer = true;
    Form form = formOf({{"", "", {Confirm("Sure?", "", answer)}}});
    form.in = form.out = pty.slave();
    auto r = RunForm(form);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text, "user aborted");
    EXPECT_TRUE(r.error().aborted);
    EXPECT_TRUE(answer);
  }
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  bool answer = true;
  Form form = formOf({{"", "", {Confirm("Sure?", "", answer)}}});
  form.in = fds[0];
  form.out = fds[1];
  auto r = RunForm(form);
  close(fds[0]);
  close(fds[1]);
  ASSERT_FALSE(r.has_value());
  EXPECT_FALSE(r.error().aborted);
  EXPECT_FALSE(r.error().text.empty());
}

// ---- accessible mode ----

// Runs the form on pipes with `typed` as its input; returns what it wrote.
std::string accessible(Form& form, std::string_view typed, std::expected<void, FormError>& result) {
  int in[2], out[2];
  if (pipe(in) != 0 || pipe(out) != 0) throw std::runtime_error("pipe");
  // The whole input is written before the form starts, which works while it fits in the pipe's
  // buffer. The same holds for the output, which is read only after the form has returned.
  if (write(in[1], typed.data(), typed.size()) != static_cast<ssize_t>(typed.size())) throw std::runtime_error("write");
  // With the write end closed the form meets the end of input after the last typed line instead of
  // waiting for more.
  close(in[1]);
  form.Accessible = true;
  form.in = in[0];
  form.out = out[1];
  result = RunForm(form);
  close(in[0]);
  // Closed before reading, or the loop below would wait forever for a writer that no longer
  // writes.
  close(out[1]);
  std::string got;
  char buf[4096];
  ssize_t n;
  while ((n = read(out[0], buf, sizeof buf)) > 0) got.append(buf, static_cast<size_t>(n));
  close(out[0]);
  return got;
}

// In the long case "maybe" is refused and "YES" accepted whatever its case, then 9 is out of range
// and x no number before 1 picks the first option. Where the input ends early the form counts as
// aborted, and even a question already answered must not reach its variable.
TEST(AccessibleForm, AsksConfirmAndSelectAsPlainPrompts) {
  struct Case {
    std::string typed;
    bool aborted;
    bool answer;
    std::string choice;
  } cases[] = {
      {"\n\n", false, true, "b"},            // the defaults on empty lines
      {"n\n3\n", false, false, "c"},
      {"maybe\nYES\n9\nx\n1\n", false, true, "a"},  // asked again after a wrong answer
      {"y\n", true, true, "b"},              // input ends: aborted, nothing set
      {"", true, true, "b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    bool answer = true;
    std::string choice = "b";
    Form form = formOf({{"", "", {Confirm("Create a new snapshot?", "3 existing snapshot(s).", answer),
                                  Select("Fruit", {{"Apple", "a"}, {"Banana", "b"}, {"Cherry", "c"}}, choice)}}});
    std::expected<void, FormError> r;
    std::string out = accessible(form, c.typed, r);
    EXPECT_EQ(!r.has_value(), c.aborted) << out;
    if (!r) {
      EXPECT_TRUE(r.error().aborted);
      EXPECT_EQ(r.error().text, "user aborted");
    }
    EXPECT_EQ(answer, c.answer);
    EXPECT_EQ(choice, c.choice);
    EXPECT_TRUE(has(out, "Create a new snapshot?\n3 existing snapshot(s).\nYes/No [Y/n]: ")) << out;
    if (!c.typed.empty() && c.typed != "y\n") {
      EXPECT_TRUE(has(out, "Fruit\n  1. Apple\n  2. Banana\n  3. Cherry\nEnter a number [2]: ")) << out;
    }
    if (c.typed.starts_with("maybe")) {
      EXPECT_TRUE(has(out, "Please answer y or n.\n")) << out;
      EXPECT_TRUE(has(out, "Please enter a number from 1 to 3.\n")) << out;
    }
  }
}

// The typed lines in order: 3 picks Fish, 7 is out of range, 2 unpicks Walls, 1 picks Icons and
// the empty line goes on. Then come the name and three attempts at the password, the first one
// empty. The extras end up in option order, although Fish was picked before Icons.
TEST(AccessibleForm, AsksMultiSelectAndTextAndAsksAgainAfterAValidationError) {
  std::vector<std::string> extras = {"walls"};
  std::string name, password;
  FormField secret = Input("Password for alice", "", password);
  secret.Password = true;
  secret.Validate = [](std::string_view v) -> std::optional<std::string> {
    if (v.empty()) return "type your password";
    return v == "hunter2" ? std::nullopt : std::optional<std::string>("that password did not work");
  };
  Form form = formOf({
      {"Extras page", "", {MultiSelect("Extras", "Small things.", {{"Icons", "yamis"}, {"Walls", "walls"}, {"Fish", "fish"}}, extras)}},
      {"", "", {Input("Name", "", name), std::move(secret)}},
  });
  std::expected<void, FormError> r;
  std::string out = accessible(form, "3\n7\n2\n1\n\nBob\n\nnope\nhunter2\n", r);
  ASSERT_TRUE(r.has_value()) << r.error().text << "\n" << out;
  EXPECT_EQ(extras, (std::vector<std::string>{"yamis", "fish"}));
  EXPECT_EQ(name, "Bob");
  EXPECT_EQ(password, "hunter2");
  EXPECT_TRUE(has(out, "Extras page\n\nExtras\nSmall things.\n  1. [ ] Icons\n  2. [x] Walls\n  3. [ ] Fish\n")) << out;
  EXPECT_TRUE(has(out, "  1. [ ] Icons\n  2. [x] Walls\n  3. [x] Fish\n")) << out;
  EXPECT_TRUE(has(out, "Please enter a number from 1 to 3.\n")) << out;
  EXPECT_TRUE(has(out, "Name\n> \n")) << out;
  EXPECT_TRUE(has(out, "Password for alice\n> * type your password\n> * that password did not work\n> \n")) << out;

  // The end of input in the middle of a page aborts the whole form.
  std::vector<std::string> kept = {"walls"};
  Form again = formOf({{"", "", {MultiSelect("Extras", "", {{"Walls", "walls"}}, kept)}}});
  // The one line unpicks the option and the input ends at the next prompt, so the toggle is
  // dropped and the preset kept.
  out = accessible(again, "1\n", r);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().aborted);
  EXPECT_EQ(kept, (std::vector<std::string>{"walls"}));
}

TEST(AccessibleForm, APromptThatCannotBeWrittenFailsTheForm) {
  int in[2];
  ASSERT_EQ(pipe(in), 0);
  ASSERT_EQ(write(in[1], "y\n", 2), 2);
  close(in[1]);
  // Writing to this Linux device fails with a full-disk error. The failure of the first prompt is
  // remembered and comes out at the first read, before the waiting "y" is taken, so the answer
  // stays false.
  int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  bool answer = false;
  Form form = formOf({{"", "", {Confirm("Sure?", "", answer)}}});
  form.Accessible = true;
  form.in = in[0];
  form.out = full;
  auto r = RunForm(form);
  close(in[0]);
  close(full);
  ASSERT_FALSE(r.has_value());
  EXPECT_FALSE(r.error().aborted);
  // Finding the text at position 0 makes this a test of the prefix; the system's own wording after
  // it is left open.
  EXPECT_EQ(r.error().text.rfind("write the prompt: ", 0), 0u) << r.error().text;
  EXPECT_FALSE(answer);
}

TEST(AccessibleForm, APasswordOnATerminalIsReadWithoutEcho) {
  int master, slave;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  std::string password, name;
  FormField secret = Input("Password", "", password);
  secret.Password = true;
  Form form = formOf({{"", "", {Input("Name", "", name), std::move(secret)}}});
  form.Accessible = true;
  form.in = form.out = slave;
  // Types the two lines with a pause before each, so the second is written when the form is
  // expected to have turned the echo off. The name is an ordinary field and must still be echoed.
  std::thread typist([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_EQ(write(master, "carol\n", 6), 6);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_EQ(write(master, "hunter2\n", 8), 8);
  });
  auto r = RunForm(form);
  typist.join();
  ASSERT_TRUE(r.has_value()) << r.error().text;
  EXPECT_EQ(name, "carol");
  EXPECT_EQ(password, "hunter2");
  // The slave's mode is read after the form has ended, to see that the setting changed for the
  // password was put back.
  struct termios mode {};
  tcgetattr(slave, &mode);
  EXPECT_NE(mode.c_lflag & ECHO, 0u) << "echo left off";
  std::string seen;
  char buf[4096];
  // The slave is still open here, so a blocking read would wait for more output; without blocking
  // the loop ends once the buffer is empty.
  fcntl(master, F_SETFL, O_NONBLOCK);
  ssize_t n;
  while ((n = read(master, buf, sizeof buf)) > 0) seen.append(buf, static_cast<size_t>(n));
  EXPECT_NE(seen.find("carol"), std::string::npos) << seen;  // echoed as typed
  EXPECT_EQ(seen.find("hunter2"), std::string::npos) << seen;
  close(master);
  close(slave);
}

}  // namespace
}  // namespace nexil::tui
