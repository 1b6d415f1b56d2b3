/*
 * Asks pages of questions either as a drawn form or as line prompts, and stores the answers in the
 * caller's variables once the whole form is through. RunForm picks the path: runAccessible, or a
 * FormModel run by Program, whose Update turns key events into moves and changes while View
 * redraws the current page from the same state. Both paths start from the values the caller's
 * variables hold and collect answers aside, so an aborted or failed run leaves those variables as
 * they were. The model keeps a reference to the Form and pointers into its groups, so the Form
 * must outlive it and its vectors must not be resized meanwhile.
 */
#include "nexil/tui/form.h"

#include <string.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>

#include "base/proc.h"
#include "nexil/ui/terminal.h"
#include "nexil/ui/textwidth.h"

namespace nexil::tui {

namespace {

constexpr std::string_view kAborted = "user aborted";

// Zeroes the whole capacity and not just the current size: a string that held 12 characters and
// now holds 5 still has old bytes behind its end. explicit_bzero is used because a plain memset of
// memory that is not read again may be optimised away.
void wipe(std::string& s) {
  explicit_bzero(s.data(), s.capacity());
  s.clear();
}

// A disabled binding matches nothing. A key map may write the space bar as " " while the event is
// named "space", so the two spellings are treated as one.
bool matches(const ui::Binding& b, const Key& k) {
  if (!b.Enabled) return false;
  for (const std::string& name : b.Keys) {
    if (name == k.name || (name == " " && k.name == "space")) return true;
  }
  return false;
}

// The first match wins when values repeat. A value that is not found gives 0, and so does an empty
// list, so callers must check that there are options before they index with the result.
int indexOf(const std::vector<FormOption>& options, const std::string& value) {
  for (std::size_t i = 0; i < options.size(); ++i) {
    if (options[i].Value == value) return static_cast<int>(i);
  }
  return 0;
}

bool contains(const std::vector<std::string>& v, const std::string& s) {
  return std::find(v.begin(), v.end(), s) != v.end();
}

}  // namespace

// The field keeps the address of the answer, here and in the three builders below, so the caller's
// variable has to stay alive and in place until the form has ended.
FormField Confirm(std::string title, std::string description, bool& answer) {
  FormField f;
  f.kind = FormField::Kind::Confirm;
  f.Title = std::move(title);
  f.Description = std::move(description);
  f.answer = &answer;
  return f;
}

FormField Select(std::string title, std::vector<FormOption> options, std::string& choice) {
  FormField f;
  f.kind = FormField::Kind::Select;
  f.Title = std::move(title);
  f.Options = std::move(options);
  f.choice = &choice;
  return f;
}

FormField MultiSelect(std::string title, std::string description, std::vector<FormOption> options,
                      std::vector<std::string>& choices) {
  FormField f;
  f.kind = FormField::Kind::MultiSelect;
  f.Title = std::move(title);
  f.Description = std::move(description);
  f.Options = std::move(options);
  f.choices = &choices;
  return f;
}

// Password and Validate are not parameters; a caller sets them on the returned field before the
// form runs.
FormField Input(std::string title, std::string description, std::string& text) {
  FormField f;
  f.kind = FormField::Kind::Input;
  f.Title = std::move(title);
  f.Description = std::move(description);
  f.text = &text;
  return f;
}

// ---- the drawn form ----

FormModel::FormModel(Form& form, ui::Profile profile, bool dark)
    : form_(form), profile_(profile), styles_(form.Theme ? form.Theme(dark) : ui::BaseFormStyles(dark)) {
  for (FormGroup& g : form.Groups) {
    if (g.Fields.empty()) continue;  // a page without questions has nothing to stop at
    Page page;
    page.def = &g;
    // Sized once, before anything is filled in. Moving the page into pages_ later hands over the
    // vector's buffer, so the text inputs, which may hold a password, stay where they are.
    page.fields.resize(g.Fields.size());
    for (std::size_t i = 0; i < g.Fields.size(); ++i) {
      FormField& def = g.Fields[i];
      Field& f = page.fields[i];
      f.def = &def;
      switch (def.kind) {
        case FormField::Kind::Confirm:
          f.yes = def.answer != nullptr && *def.answer;
          break;
        case FormField::Kind::Select:
          if (def.choice != nullptr) f.cursor = indexOf(def.Options, *def.choice);
          break;
        case FormField::Kind::MultiSelect:
          // One flag per option, in option order, which is what lets the cursor index both lists.
          // A preset value that belongs to no option gets no flag and is therefore gone from the
          // caller's list after Commit.
          for (const FormOption& o : def.Options) f.picked.push_back(def.choices != nullptr && contains(*def.choices, o.Value));
          break;
        case FormField::Kind::Input:
          f.input.Prompt = "> ";
          if (def.Password) f.input.Mask = U'*';
          if (def.text != nullptr) f.input.SetValue(*def.text);
          f.input.CursorEnd();
          break;
      }
    }
    pages_.push_back(std::move(page));
  }
}

// Runs for aborted forms too, and wipes plain text inputs along with passwords.
FormModel::~FormModel() {
  for (Page& p : pages_) {
    for (Field& f : p.fields) f.input.Wipe();
  }
}

// Counts in pages_, which leaves out groups without fields, so a form whose final group is empty
// still ends on its last real question. Must not be called while pages_ is empty.
bool FormModel::last() const {
  return page_ + 1 == static_cast<int>(pages_.size()) &&
         field_ + 1 == static_cast<int>(pages_[page_].fields.size());
}

// A width set on the form wins over the terminal's. Until the first Resize arrives termWidth_ is 0
// and 80 columns are assumed.
int FormModel::width() const {
  if (form_.Width > 0) return form_.Width;
  return termWidth_ > 0 ? termWidth_ : 80;
}

// A form without questions is complete at once. Returning here also keeps focus() from calling
// current(), which needs at least one page.
Cmd FormModel::Init() {
  if (pages_.empty()) {
    state_ = State::Completed;
    return Cmd::Quit();
  }
  return focus(0, 0);
}

// Gives the text inputs the style and width that fit their present state, so it has to run again
// after a change of focus or terminal size. With a width of 60 and the prompt "> " the input gets
// 60 - 2 - 2 = 56 columns; very narrow terminals stop at 1.
void FormModel::fitInputs() {
  for (Page& page : pages_) {
    for (Field& f : page.fields) {
      const ui::TextInputStyles& st = (f.input.Focused() ? styles_.Focused : styles_.Blurred).TextInput;
      f.input.PromptStyle = st.Prompt;
      f.input.TextStyle = st.Text;
      f.input.PlaceholderStyle = st.Placeholder;
      f.input.CursorStyle = st.Cursor;
      // The field's border and its padding take two columns.
      f.input.SetWidth(std::max(1, width() - 2 - ui::DisplayWidth(f.input.Prompt)));
    }
  }
}

Cmd FormModel::focus(int page, int field) {
  // The old field is blurred first, while page_ and field_ still point at it.
  current().input.Blur();
  page_ = page;
  field_ = field;
  Field& f = current();
  Cmd c;
  if (f.def->kind == FormField::Kind::Input) {
    f.input.Focus();
    c = f.input.Blink();
  }
  // Comes after Focus() and Blur(), because the styles are chosen by Focused().
  fitInputs();
  return c;
}

// Steps through the page, then to the first field of the next page, then completes the form. This
// is the one place that sets Completed after questions were asked, so a completed form has had
// every field passed forward.
Cmd FormModel::next() {
  if (field_ + 1 < static_cast<int>(pages_[page_].fields.size())) return focus(page_, field_ + 1);
  if (page_ + 1 < static_cast<int>(pages_.size())) return focus(page_ + 1, 0);
  // The last frame stays on the terminal, so the input loses its focus look before the loop draws
  // for the final time.
  current().input.Blur();
  fitInputs();
  state_ = State::Completed;
  return Cmd::Quit();
}

// Going back from the first field of a page lands on the last field of the page before. At the
// very first field nothing happens, and entered answers are kept in either case.
Cmd FormModel::prev() {
  if (field_ > 0) return focus(page_, field_ - 1);
  if (page_ > 0) return focus(page_ - 1, static_cast<int>(pages_[page_ - 1].fields.size()) - 1);
  return Cmd::None();
}

Cmd FormModel::Update(const Event& e) {
  // Events still arriving after the end change nothing; they only repeat the request to quit.
  if (state_ != State::Asking) return Cmd::Quit();
  if (const Resize* r = std::get_if<Resize>(&e)) {
    termWidth_ = r->width;
    fitInputs();
    return Cmd::None();
  }
  // Timer events go to the focused field's input, which asked for them through Blink() in focus().
  if (std::holds_alternative<Tick>(e)) return current().input.Update(e);
  const Key* k = std::get_if<Key>(&e);
  if (k == nullptr) return Cmd::None();
  // Tested before the field sees the key, so a text input cannot swallow it. Esc aborts even if
  // the key map's Quit binding does not list it.
  if (k->name == "esc" || matches(form_.Keys.Quit, *k)) {
    current().input.Blur();
    fitInputs();
    state_ = State::Aborted;
    return Cmd::Quit();
  }
  return updateField(current(), *k);
}

// Handles a key for the focused field. In the four kinds the bindings that leave the field are
// tested first, so a key bound both to leaving and to something else leaves.
Cmd FormModel::updateField(Field& f, const Key& k) {
  const ui::KeyMap& km = form_.Keys;
  const int n = static_cast<int>(f.def->Options.size());
  // The moves a list of options shares between single and multiple choice.
  auto move = [&](const ui::Binding& up, const ui::Binding& down, const ui::Binding& halfUp,
                  const ui::Binding& halfDown, const ui::Binding& top, const ui::Binding& bottom) {
    // Half a page is half the options: with 4 options it is 2, so from index 3 half a page up
    // gives 1. A single option would give 0, hence the minimum of 1. The outer max in the moves
    // below keeps the cursor at 0 when there are no options, where n - 1 is -1.
    const int half = std::max(1, n / 2);
    if (matches(up, k)) f.cursor = std::max(0, f.cursor - 1);
    else if (matches(down, k)) f.cursor = std::max(0, std::min(n - 1, f.cursor + 1));
    else if (matches(halfUp, k)) f.cursor = std::max(0, f.cursor - half);
    else if (matches(halfDown, k)) f.cursor = std::max(0, std::min(n - 1, f.cursor + half));
    else if (matches(top, k)) f.cursor = 0;
    else if (matches(bottom, k)) f.cursor = std::max(0, n - 1);
    else return false;
    return true;
  };

  switch (f.def->kind) {
    case FormField::Kind::Confirm: {
      const auto& b = km.Confirm;
      if (matches(b.Prev, k)) return prev();
      if (matches(b.Next, k) || matches(b.Submit, k)) return next();
      if (matches(b.Toggle, k)) {
        f.yes = !f.yes;
      } else if (matches(b.Accept, k) || matches(b.Reject, k)) {
        // Accept and Reject answer and move on with one key, unlike Toggle, which stays on the
        // field.
        f.yes = matches(b.Accept, k);
        return next();
      }
      return Cmd::None();
    }
    case FormField::Kind::Select: {
      const auto& b = km.Select;
      if (matches(b.Prev, k)) return prev();
      if (matches(b.Next, k) || matches(b.Submit, k)) return next();
      move(b.Up, b.Down, b.HalfPageUp, b.HalfPageDown, b.GotoTop, b.GotoBottom);
      return Cmd::None();
    }
    case FormField::Kind::MultiSelect: {
      const auto& b = km.MultiSelect;
      if (matches(b.Prev, k)) return prev();
      if (matches(b.Next, k) || matches(b.Submit, k)) return next();
      if (move(b.Up, b.Down, b.HalfPageUp, b.HalfPageDown, b.GotoTop, b.GotoBottom)) return Cmd::None();
      if (matches(b.Toggle, k) && n > 0) {
        // The cursor is kept within 0 to n - 1, so with n > 0 it is a valid index into picked.
        f.picked[static_cast<std::size_t>(f.cursor)] = !f.picked[static_cast<std::size_t>(f.cursor)];
      } else if (matches(b.SelectAll, k) || matches(b.SelectNone, k)) {
        // Either key does the same: if all options are picked they are cleared, otherwise all get
        // picked. One of three picked thus becomes three, and a second press clears them.
        const bool all = std::all_of(f.picked.begin(), f.picked.end(), [](bool p) { return p; });
        std::fill(f.picked.begin(), f.picked.end(), !all);
      }
      return Cmd::None();
    }
    case FormField::Kind::Input: {
      const auto& b = km.Input;
      if (matches(b.Prev, k)) return prev();
      if (matches(b.Next, k) || matches(b.Submit, k)) {
        // Checked when the field is left forwards, not while typing or going back. Since
        // completion needs a forward pass over the field, a completed form holds no value its
        // validator refused.
        if (f.def->Validate) {
          std::string v = f.input.Value();
          // Assigned on each attempt, so an accepted value also clears the message of an earlier
          // one.
          f.error = f.def->Validate(v);
          // Value() gave a separate string, possibly a password, which would otherwise stay in
          // freed memory.
          wipe(v);
          if (f.error) return Cmd::None();
        }
        return next();
      }
      return f.input.Update(k);
    }
  }
  return Cmd::None();
}

// Does nothing unless the form completed, so it may be called after an abort as well.
void FormModel::Commit() {
  if (state_ != State::Completed) return;
  for (Page& p : pages_) {
    for (Field& f : p.fields) {
      FormField& def = *f.def;
      switch (def.kind) {
        case FormField::Kind::Confirm:
          if (def.answer != nullptr) *def.answer = f.yes;
          break;
        case FormField::Kind::Select:
          // Without options the cursor is 0 but there is nothing to index, and the caller's value
          // is left alone.
          if (def.choice != nullptr && !def.Options.empty())
            *def.choice = def.Options[static_cast<std::size_t>(f.cursor)].Value;
          break;
        case FormField::Kind::MultiSelect:
          if (def.choices != nullptr) {
            // Rebuilt from the flags, so the result follows option order: a preset of third and
            // first comes back as first and third.
            def.choices->clear();
            for (std::size_t i = 0; i < def.Options.size(); ++i) {
              if (f.picked[i]) def.choices->push_back(def.Options[i].Value);
            }
          }
          break;
        case FormField::Kind::Input:
          if (def.text != nullptr) {
            std::string v = f.input.Value();
            def.text->assign(v);
            wipe(v);
          }
          break;
      }
    }
  }
}

std::string FormModel::fieldView(const Field& f, bool focused) const {
  const ui::FieldStyles& st = focused ? styles_.Focused : styles_.Blurred;
  const ui::Profile p = profile_;
  const FormField& def = *f.def;
  const int w = width();
  std::string body;
  auto line = [&](const std::string& s) {
    if (!body.empty()) body += '\n';
    body += s;
  };
  // An untitled field still gets this line when it has an error, since the indicator sits at the
  // end of the title.
  if (!def.Title.empty() || f.error) {
    line(st.Title.Render(def.Title, p) + (f.error ? st.ErrorIndicator.String(p) : ""));
  }
  if (!def.Description.empty()) line(st.Description.Render(def.Description, p));

  switch (def.kind) {
    case FormField::Kind::Confirm: {
      const ui::Style& on = st.FocusedButton;
      const ui::Style& off = st.BlurredButton;
      line((f.yes ? on : off).Render(def.Affirmative, p) + (f.yes ? off : on).Render(def.Negative, p));
      break;
    }
    case FormField::Kind::Select: {
      const std::string selector = st.SelectSelector.String(p);
      // Rows without the cursor are indented by the selector's width on screen. Its byte length
      // would be wrong, as it can include colour codes and multi-byte characters.
      const std::string blank(static_cast<std::size_t>(ui::DisplayWidth(selector)), ' ');
      for (std::size_t i = 0; i < def.Options.size(); ++i) {
        const bool at = static_cast<int>(i) == f.cursor;
        line(at ? selector + st.SelectedOption.Render(def.Options[i].Label, p)
                : blank + st.Option.Render(def.Options[i].Label, p));
      }
      break;
    }
    case FormField::Kind::MultiSelect: {
      const std::string selector = st.MultiSelectSelector.String(p);
      const std::string blank(static_cast<std::size_t>(ui::DisplayWidth(selector)), ' ');
      for (std::size_t i = 0; i < def.Options.size(); ++i) {
        // The selector disappears when the field loses focus, because the prefixes already show
        // the answer. In a single choice the selector is the answer, so it is drawn there in
        // either state.
        const bool at = focused && static_cast<int>(i) == f.cursor;
        const std::string& label = def.Options[i].Label;
        line((at ? selector : blank) + (f.picked[i] ? st.SelectedPrefix.String(p) + st.SelectedOption.Render(label, p)
                                                     : st.UnselectedPrefix.String(p) + st.UnselectedOption.Render(label, p)));
      }
      break;
    }
    case FormField::Kind::Input: {
      line(f.input.View(p));
      if (f.error) line(st.ErrorMessage.Render(" " + *f.error, p));
      break;
    }
  }
  return st.Base.Width(std::max(1, w - 1)).Render(body, p);
}

// Builds the key hints for the focused field and cuts them to the form's width. Back is left out
// on the first field, and the last field shows submit in place of next.
std::string FormModel::help() const {
  const ui::KeyMap& km = form_.Keys;
  const Field& f = current();
  std::vector<const ui::Binding*> shown;
  auto moves = [&](const ui::Binding& prevB, const ui::Binding& nextB, const ui::Binding& submitB) {
    if (!first()) shown.push_back(&prevB);
    shown.push_back(last() ? &submitB : &nextB);
  };
  switch (f.def->kind) {
    case FormField::Kind::Confirm:
      shown.push_back(&km.Confirm.Toggle);
      moves(km.Confirm.Prev, km.Confirm.Next, km.Confirm.Submit);
      break;
    case FormField::Kind::Select:
      shown.push_back(&km.Select.Up);
      shown.push_back(&km.Select.Down);
      moves(km.Select.Prev, km.Select.Next, km.Select.Submit);
      break;
    case FormField::Kind::MultiSelect: {
      shown.push_back(&km.MultiSelect.Toggle);
      shown.push_back(&km.MultiSelect.Up);
      shown.push_back(&km.MultiSelect.Down);
      moves(km.MultiSelect.Prev, km.MultiSelect.Next, km.MultiSelect.Submit);
      // The same key picks all or none: show what it does now, last, as
      // the one a narrow help line can best do without.
      const bool all = !f.picked.empty() && std::all_of(f.picked.begin(), f.picked.end(), [](bool p) { return p; });
      shown.push_back(all ? &km.MultiSelect.SelectNone : &km.MultiSelect.SelectAll);
      break;
    }
    case FormField::Kind::Input:
      moves(km.Input.Prev, km.Input.Next, km.Input.Submit);
      break;
  }

  const ui::HelpStyles& hs = styles_.Help;
  const ui::Profile p = profile_;
  const int w = width();
  const std::string sep = hs.ShortSeparator.String(p);
  const std::string ellipsis = hs.Ellipsis.String(p);
  std::string out;
  int used = 0;
  for (const ui::Binding* b : shown) {
    if (b->Keys.empty() || (b->HelpKey.empty() && b->HelpDesc.empty())) continue;
    std::string item = hs.ShortKey.Render(b->HelpKey, p) + " " + hs.ShortDesc.Render(b->HelpDesc, p);
    const std::string join = out.empty() ? "" : sep;
    // Widths are measured on screen. "↑ up" takes 4 columns, " • ↓ down" makes it 13 and " • enter
    // submit" 28; at a width of 20 the third hint is dropped, and the ellipsis follows if it still
    // fits.
    const int cost = ui::DisplayWidth(join) + ui::DisplayWidth(item);
    if (used + cost > w) {
      const std::string tail = (out.empty() ? "" : " ") + ellipsis;
      if (used + ui::DisplayWidth(tail) <= w) out += tail;
      break;
    }
    out += join + item;
    used += cost;
  }
  return out;
}

std::string FormModel::View() const {
  if (pages_.empty()) return "";
  const ui::Profile p = profile_;
  const Page& page = pages_[page_];
  // Once the form has ended no field counts as focused and the help goes, which makes the
  // remaining frame a plain record of the answers.
  const bool asking = state_ == State::Asking;
  std::string out;
  if (!page.def->Title.empty()) out += styles_.Group.Title.Render(page.def->Title, p) + "\n";
  if (!page.def->Description.empty()) {
    out += styles_.Group.Description.Width(width()).Render(page.def->Description, p) + "\n";
  }
  if (!out.empty()) out += "\n";
  const std::string sep = styles_.FieldSeparator.String(p);
  for (std::size_t i = 0; i < page.fields.size(); ++i) {
    if (i > 0) out += sep;
    out += fieldView(page.fields[i], asking && static_cast<int>(i) == field_);
  }
  if (asking) out += "\n\n" + help();
  return styles_.Form.Base.Render(out, p) + "\n";
}

// ---- accessible mode ----

namespace {

// The answers of accessible mode come one line at a time, read a byte at a
// time so that nothing after the line is taken from whoever reads next.
class Prompter {
 public:
  Prompter(int in, int out) : in_(in), out_(out) {}
  ~Prompter() { wipe(line_); }

  // A failed write is remembered and reported by the next read, where
  // every question waits anyway.
  void say(std::string_view s) {
    // A write may take only part of the text, so the rest is sent in further rounds; after a
    // failure later prompts are skipped.
    while (!failed_ && !s.empty()) {
      ssize_t n = ::write(out_, s.data(), s.size());
      if (n < 0 && errno == EINTR) continue;
      // A write of 0 bytes sets no errno and would repeat forever, so it is reported as EIO.
      if (n <= 0) {
        failed_ = FormError{"write the prompt: " + base::proc::ErrnoText(n < 0 ? errno : EIO)};
        return;
      }
      s.remove_prefix(static_cast<std::size_t>(n));
    }
  }

  // Reads the next line (line(), without its line feed); false at the end
  // of input. `secret`: typed without echo when the input is a terminal.
  // The line is never copied here, and is wiped by the next read.
  std::expected<bool, FormError> read(bool secret) {
    if (failed_) return std::unexpected(*failed_);
    struct termios saved {};
    const bool quiet = secret && isatty(in_) && tcgetattr(in_, &saved) == 0;
    if (quiet) {
      struct termios silent = saved;
      silent.c_lflag &= ~static_cast<tcflag_t>(ECHO);
      // With ECHO off the terminal would swallow the line feed as well; ECHONL still echoes it, so
      // the next output starts on its own line.
      silent.c_lflag |= ECHONL;
      tcsetattr(in_, TCSANOW, &silent);
    }
    wipe(line_);
    bool got = false;
    int err = 0;
    for (;;) {
      char c;
      ssize_t n = ::read(in_, &c, 1);
      if (n < 0 && errno == EINTR) continue;
      // Kept at once, since the tcsetattr below can overwrite errno.
      if (n < 0) err = errno;
      if (n <= 0) break;
      got = true;
      if (c == '\n') break;
      line_ += c;
    }
    // Runs before the returns below, so the echo comes back after an error or the end of input
    // too.
    if (quiet) tcsetattr(in_, TCSANOW, &saved);
    if (err != 0) return std::unexpected(FormError{"read the answer: " + base::proc::ErrnoText(err)});
    // An empty line counts as an answer because its line feed set got. A last line that lacks the
    // line feed is accepted as well, and the end of input shows at the next read.
    if (!got) return false;
    if (!line_.empty() && line_.back() == '\r') line_.pop_back();
    return true;
  }
  const std::string& line() const { return line_; }

 private:
  int in_, out_;
  std::string line_;
  std::optional<FormError> failed_;
};

std::string lower(std::string_view s) {
  std::string out(s);
  // tolower is undefined for negative values, which bytes above 127 are where char is signed.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return std::string(s);
}

// A number from 1 to n, or nothing.
std::optional<int> number(std::string_view s, int n) {
  // The whole text has to be the number: "2x" leaves a rest, a value too large for int sets an
  // error code, and 0 or a negative one is out of range. With n = 3 only 1, 2 and 3 pass.
  int v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc{} || end != s.data() + s.size() || v < 1 || v > n) return std::nullopt;
  return v;
}

// Where the accessible answers wait until the form is through.
struct Answer {
  bool yes = false;
  int choice = 0;
  std::vector<bool> picked;
  std::string text;
};

// The ask functions share one result: true for an answer, false when the input ended, an error
// when reading or an earlier write failed. An empty line keeps the default, shown as the capital
// letter.
std::expected<bool, FormError> askConfirm(Prompter& io, const FormField& f, Answer& a) {
  a.yes = f.answer != nullptr && *f.answer;
  for (;;) {
    io.say(f.Affirmative + "/" + f.Negative + (a.yes ? " [Y/n]: " : " [y/N]: "));
    auto line = io.read(false);
    if (!line) return std::unexpected(line.error());
    if (!*line) return false;
    std::string v = lower(trim(io.line()));
    if (v.empty()) return true;
    // The button texts are accepted too, whatever their case, so a button "Keep it" can be
    // answered with "keep it".
    const bool yes = v == "y" || v == "yes" || v == lower(f.Affirmative);
    if (yes || v == "n" || v == "no" || v == lower(f.Negative)) {
      a.yes = yes;
      return true;
    }
    io.say("Please answer y or n.\n");
  }
}

std::expected<bool, FormError> askSelect(Prompter& io, const FormField& f, Answer& a) {
  const int n = static_cast<int>(f.Options.size());
  if (n == 0) return true;
  // Counted from 0 here and from 1 on screen: a preset on the second option is 1 and is offered as
  // [2].
  a.choice = f.choice != nullptr ? indexOf(f.Options, *f.choice) : 0;
  for (int i = 0; i < n; ++i) {
    io.say("  " + std::to_string(i + 1) + ". " + f.Options[static_cast<std::size_t>(i)].Label + "\n");
  }
  for (;;) {
    io.say("Enter a number [" + std::to_string(a.choice + 1) + "]: ");
    auto line = io.read(false);
    if (!line) return std::unexpected(line.error());
    if (!*line) return false;
    std::string v = trim(io.line());
    if (v.empty()) return true;
    if (auto k = number(v, n)) {
      a.choice = *k - 1;
      return true;
    }
    io.say("Please enter a number from 1 to " + std::to_string(n) + ".\n");
  }
}

std::expected<bool, FormError> askMulti(Prompter& io, const FormField& f, Answer& a) {
  const int n = static_cast<int>(f.Options.size());
  for (const FormOption& o : f.Options) a.picked.push_back(f.choices != nullptr && contains(*f.choices, o.Value));
  if (n == 0) return true;
  for (;;) {
    // The list is written again on each round, so it shows the effect of the toggle just made.
    for (int i = 0; i < n; ++i) {
      const auto k = static_cast<std::size_t>(i);
      io.say("  " + std::to_string(i + 1) + ". " + (a.picked[k] ? "[x] " : "[ ] ") + f.Options[k].Label + "\n");
    }
    io.say("Enter a number to select or unselect it, or nothing to go on: ");
    auto line = io.read(false);
    if (!line) return std::unexpected(line.error());
    if (!*line) return false;
    std::string v = trim(io.line());
    if (v.empty()) return true;
    if (auto k = number(v, n)) {
      a.picked[static_cast<std::size_t>(*k - 1)] = !a.picked[static_cast<std::size_t>(*k - 1)];
    } else {
      io.say("Please enter a number from 1 to " + std::to_string(n) + ".\n");
    }
  }
}

std::expected<bool, FormError> askInput(Prompter& io, const FormField& f, Answer& a) {
  for (;;) {
    io.say("> ");
    auto line = io.read(f.Password);
    if (!line) return std::unexpected(line.error());
    if (!*line) return false;
    std::optional<std::string> err;
    if (f.Validate) err = f.Validate(io.line());
    if (!err) {
      wipe(a.text);
      a.text.assign(io.line());
      return true;
    }
    io.say("* " + *err + "\n");
  }
}

std::expected<void, FormError> runAccessible(Form& form) {
  Prompter io(form.in, form.out);
  std::vector<Answer> answers;
  // Wipes typed texts on every return, the error ones included. It is declared after answers and
  // therefore destroyed before it, while the strings still exist.
  struct Wiper {
    std::vector<Answer>& a;
    ~Wiper() {
      for (Answer& x : a) wipe(x.text);
    }
  } wiper{answers};
  std::size_t total = 0;
  for (const FormGroup& g : form.Groups) total += g.Fields.size();
  // Room for one answer per field up front. If the vector grew later, its strings would be moved,
  // and a short password stored inside its string object could stay behind in the freed block.
  answers.reserve(total);

  for (const FormGroup& g : form.Groups) {
    if (g.Fields.empty()) continue;
    if (!g.Title.empty()) io.say(g.Title + "\n");
    if (!g.Description.empty()) io.say(g.Description + "\n");
    if (!g.Title.empty() || !g.Description.empty()) io.say("\n");
    for (const FormField& f : g.Fields) {
      if (!f.Title.empty()) io.say(f.Title + "\n");
      if (!f.Description.empty()) io.say(f.Description + "\n");
      Answer& a = answers.emplace_back();
      std::expected<bool, FormError> r;
      switch (f.kind) {
        case FormField::Kind::Confirm:
          r = askConfirm(io, f, a);
          break;
        case FormField::Kind::Select:
          r = askSelect(io, f, a);
          break;
        case FormField::Kind::MultiSelect:
          r = askMulti(io, f, a);
          break;
        case FormField::Kind::Input:
          r = askInput(io, f, a);
          break;
      }
      if (!r) return std::unexpected(r.error());
      if (!*r) {
        // The cursor still stands behind the unanswered prompt; this ends that line before the
        // caller writes more.
        io.say("\n");
        return std::unexpected(FormError{std::string(kAborted), true});
      }
      io.say("\n");
    }
  }

  // Walks the fields in the order they were asked, one answer each. Groups skipped above have no
  // fields, so the index stays in step.
  std::size_t i = 0;
  for (FormGroup& g : form.Groups) {
    for (FormField& f : g.Fields) {
      Answer& a = answers[i++];
      switch (f.kind) {
        case FormField::Kind::Confirm:
          if (f.answer != nullptr) *f.answer = a.yes;
          break;
        case FormField::Kind::Select:
          if (f.choice != nullptr && !f.Options.empty()) *f.choice = f.Options[static_cast<std::size_t>(a.choice)].Value;
          break;
        case FormField::Kind::MultiSelect:
          if (f.choices != nullptr) {
            f.choices->clear();
            for (std::size_t k = 0; k < f.Options.size(); ++k) {
              if (a.picked[k]) f.choices->push_back(f.Options[k].Value);
            }
          }
          break;
        case FormField::Kind::Input:
          if (f.text != nullptr) f.text->assign(a.text);
          break;
      }
    }
  }
  return {};
}

}  // namespace

std::expected<void, FormError> RunForm(Form& form) {
  if (form.Accessible) return runAccessible(form);
  // Only the process's own terminal can be asked for its background.
  const bool dark = form.in == STDIN_FILENO && form.out == STDOUT_FILENO ? ui::HasDarkBackground() : true;
  FormModel model(form, ui::ProfileFor(form.out), dark);
  Program program(model, RunOptions{form.in, form.out, true, {}});
  if (auto r = program.Run(); !r) return std::unexpected(FormError{r.error()});
  // The loop ends without an error on an abort, so the model's state has to tell the two endings
  // apart before Commit.
  if (model.state() == FormModel::State::Aborted) return std::unexpected(FormError{std::string(kAborted), true});
  model.Commit();
  return {};
}

}  // namespace nexil::tui
