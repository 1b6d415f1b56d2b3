// Runs one installer form described by its arguments and prints the
// answers, so that tests can drive forms in a real terminal.
//
//   form-driver FIELD... [--page FIELD...]...
//   confirm|TITLE|y or n[|YES LABEL|NO LABEL]
//   select|TITLE|PRESELECTED|OPTION,OPTION,...
//   multi|TITLE|PRESELECTED,...|OPTION,OPTION,...
//   input|TITLE|TEXT
//   password|TITLE|SECRET     (empty: "type your password"; another text:
//                              "that password did not work")
//
// Each option is its own label and value. The answers are printed as
// "TITLE: VALUE" lines once the form completes, a password as "accepted";
// a failure as "error: TEXT" (and " (aborted)"), exit 1.
#include <cstdio>
#include <deque>
#include <string>
#include <vector>

#include "nexil/installer/forms.h"

namespace {

std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> out;
  std::size_t at = 0;
  for (;;) {
    std::size_t next = s.find(sep, at);
    out.push_back(s.substr(at, next == std::string::npos ? std::string::npos : next - at));
    if (next == std::string::npos) return out;
    at = next + 1;
  }
}

std::vector<nexil::tui::FormOption> options(const std::string& list) {
  std::vector<nexil::tui::FormOption> out;
  for (const std::string& o : split(list, ',')) out.push_back({o, o});
  return out;
}

struct Answer {
  std::string kind, title, secret;
  bool yes = false;
  std::string text;
  std::vector<std::string> picked;
};

}  // namespace

int main(int argc, char** argv) {
  namespace tui = nexil::tui;
  std::deque<Answer> answers;  // the fields point into it: it must not move
  tui::Form form;
  form.Groups.emplace_back();
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--page") {
      form.Groups.emplace_back();
      continue;
    }
    std::vector<std::string> p = split(arg, '|');
    if (p.size() < 3) {
      std::fprintf(stderr, "form-driver: bad field %s\n", argv[i]);
      return 2;
    }
    Answer& a = answers.emplace_back();
    a.kind = p[0];
    a.title = p[1];
    std::vector<tui::FormField>& fields = form.Groups.back().Fields;
    if (a.kind == "confirm") {
      a.yes = p[2] == "y";
      fields.push_back(tui::Confirm(a.title, "", a.yes));
      if (p.size() == 5) {
        fields.back().Affirmative = p[3];
        fields.back().Negative = p[4];
      }
    } else if (a.kind == "select" && p.size() == 4) {
      a.text = p[2];
      fields.push_back(tui::Select(a.title, options(p[3]), a.text));
    } else if (a.kind == "multi" && p.size() == 4) {
      if (!p[2].empty()) a.picked = split(p[2], ',');
      fields.push_back(tui::MultiSelect(a.title, "", options(p[3]), a.picked));
    } else if (a.kind == "input") {
      a.text = p[2];
      fields.push_back(tui::Input(a.title, "", a.text));
    } else if (a.kind == "password") {
      a.secret = p[2];
      fields.push_back(tui::Input(a.title, "", a.text));
      fields.back().Password = true;
      fields.back().Validate = [&a](std::string_view v) -> std::optional<std::string> {
        if (v.empty()) return "type your password";
        if (v != a.secret) return "that password did not work";
        return std::nullopt;
      };
    } else {
      std::fprintf(stderr, "form-driver: bad field %s\n", argv[i]);
      return 2;
    }
  }

  auto r = nexil::installer::runForm(std::move(form));
  if (!r) {
    std::printf("error: %s%s\n", r.error().text.c_str(), r.error().aborted ? " (aborted)" : "");
    return 1;
  }
  for (const Answer& a : answers) {
    std::string value;
    if (a.kind == "confirm") {
      value = a.yes ? "yes" : "no";
    } else if (a.kind == "multi") {
      for (const std::string& v : a.picked) value += (value.empty() ? "" : ",") + v;
    } else if (a.kind == "password") {
      value = a.text == a.secret ? "accepted" : "wrong";
    } else {
      value = a.text;
    }
    std::printf("%s: %s\n", a.title.c_str(), value.c_str());
  }
  return 0;
}
