/*
 * Works out what can follow on a partly typed command line. completeWords looks at the first word
 * and passes the rest to command, bind or ipcCall; bind strips its keys and sends the remaining
 * words through completeWords again, as a command line of their own. The word under completion is
 * kept apart from the finished words before it, and mostly decides only whether flags are wanted:
 * candidates are not filtered by its prefix here. One Reg travels through the calls, so the
 * registry is fetched late and at most once.
 */
#include "nexil/complete/complete.h"

#include <algorithm>
#include <array>
#include <unordered_set>

#include "nexil/cli/table.h"
#include "nexil/complete/format.h"

namespace nexil::complete {

namespace {

using Words = std::span<const std::string>;

bool dashed(std::string_view w) { return !w.empty() && w.front() == '-'; }

// The registry is read only when an answer needs targets or functions, so a
// Tab on a command's flags never pays for parsing it.
class Reg {
 public:
  // Keeps a reference, so the source must outlive this object; Complete holds both for the length
  // of one call.
  explicit Reg(const RegistrySource& src) : src_(src) {}
  const ipc::Registry* get() {
    if (!asked_) {
      // Set apart from the pointer so that a null answer is remembered too and the source is not
      // asked again.
      asked_ = true;
      if (src_) reg_ = src_();
    }
    return reg_;
  }

 private:
  const RegistrySource& src_;
  bool asked_ = false;
  const ipc::Registry* reg_ = nullptr;
};

Result candidates(std::vector<Candidate> c) {
  Result r;
  r.Candidates = std::move(c);
  return r;
}

Result hint(std::string h) {
  Result r;
  r.Hint = std::move(h);
  return r;
}

Result values(const std::vector<std::string>& vals) {
  Result r;
  for (const auto& v : vals) r.Candidates.push_back({v, "", KindValue});
  return r;
}

// Fixed values win over a directory, and a directory over the placeholder, which is shown in small
// letters: a flag whose value is named N gives the hint "n".
Result flagValue(const cli::Flag& f) {
  if (!f.Values.empty()) return values(f.Values);
  if (f.Dir) {
    Result r;
    r.Dirs = true;
    return r;
  }
  std::string h = f.Value;
  for (char& ch : h) {
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  }
  return hint(std::move(h));
}

// Each name once, the first occurrence winning.
Result flagList(std::initializer_list<const std::vector<cli::Flag>*> lists) {
  Result r;
  std::unordered_set<std::string_view> seen;
  for (const auto* l : lists) {
    if (!l) continue;
    for (const auto& f : *l) {
      if (seen.insert(f.Name).second) r.Candidates.push_back({f.Name, f.Desc, KindFlag});
    }
  }
  return r;
}

void targets(const ipc::Registry* reg, bool skipCommands, std::vector<Candidate>& out) {
  if (!reg) return;
  const auto& visible = cli::CommandIndex();
  for (const auto& t : reg->Targets) {
    if (skipCommands && visible.contains(t.Name)) continue;
    out.push_back({t.Name, Summary(t.Description), KindTarget});
  }
  // Sorted through pointers to avoid copying the names, so that the answer does not depend on the
  // order in which the alias container is walked.
  std::vector<const std::string*> aliases;
  aliases.reserve(reg->Aliases.size());
  for (const auto& [alias, _] : reg->Aliases) aliases.push_back(&alias);
  std::sort(aliases.begin(), aliases.end(), [](const std::string* a, const std::string* b) { return *a < *b; });
  for (const std::string* alias : aliases) {
    if (skipCommands && visible.contains(*alias)) continue;
    const ipc::Target* t = reg->Resolve(*alias);
    // An alias that resolves to no target is left out, as nothing could follow it.
    if (!t) continue;
    out.push_back({*alias, Summary(t->Description), KindAlias});
  }
}

void functions(const ipc::Target& t, const std::vector<cli::Sub>* skip, std::vector<Candidate>& out) {
  for (const auto& f : t.Functions) {
    if (skip && std::any_of(skip->begin(), skip->end(), [&](const cli::Sub& s) { return s.Name == f.Name; })) continue;
    out.push_back({f.Name, Summary(f.Description), KindFunction});
  }
}

// The words are the finished ones only: target, function, then arguments. The word under
// completion is not among them, so their count says which position is being completed.
Result ipcCall(const std::vector<std::string_view>& words, Reg& regs) {
  const ipc::Registry* reg = regs.get();
  if (!reg) return {};
  std::vector<Candidate> out;
  if (words.empty()) {
    targets(reg, false, out);
    return candidates(std::move(out));
  }
  const ipc::Target* t = reg->Resolve(words[0]);
  if (!t) return {};
  if (words.size() == 1) {
    functions(*t, nullptr, out);
    return candidates(std::move(out));
  }
  auto f = std::find_if(t->Functions.begin(), t->Functions.end(),
                        [&](const ipc::Function& fn) { return fn.Name == words[1]; });
  if (f == t->Functions.end()) return {};
  // Counts the arguments already given. After `overview move x` it is 1, which selects the second
  // argument's name as the hint; after `overview move x y` it is 2, past the end, and nothing is
  // offered.
  size_t n = words.size() - 2;
  if (n >= f->Args.size()) return {};
  if (!f->Values.empty()) return values(f->Values);
  return hint(f->Args[n]);
}

Result completeWords(Words words, Reg& regs);

Result command(const cli::Command& row, Words middle, std::string_view cur, Reg& regs) {
  const cli::Sub* chosen = nullptr;
  std::vector<std::string_view> positional;
  // The chosen sub-command's flags come before the row's.
  auto inForce = [&] {
    return std::array<const std::vector<cli::Flag>*, 2>{chosen ? &chosen->Flags : &row.Flags,
                                                        chosen ? &row.Flags : nullptr};
  };
  for (size_t i = 0; i < middle.size(); ++i) {
    const std::string& w = middle[i];
    if (dashed(w)) {
      const cli::Flag* found = nullptr;
      // The lists are built anew for each flag because they depend on the sub-command met so far.
      // In `hub --json list --kind`, --json is looked up in the row's flags and --kind in those of
      // `list` first.
      for (const auto* list : inForce()) {
        if (!list) continue;
        for (const auto& f : *list) {
          if (f.Name == w) {
            found = &f;
            break;
          }
        }
        if (found) break;
      }
      if (found && !found->Value.empty()) {
        // The flag is the last finished word, so the cursor is on its value: `logs -n ""`
        // completes the number. In `logs -n 5 ""` the 5 is stepped over instead, and does not
        // count as a positional word.
        if (i + 1 == middle.size()) return flagValue(*found);
        ++i;  // its value
      }
      continue;
    }
    // Only the first word that is neither a flag nor a flag's value can choose a sub-command; a
    // later word of the same name is an argument.
    if (!chosen && positional.empty()) {
      auto s = std::find_if(row.Subs.begin(), row.Subs.end(), [&](const cli::Sub& sub) { return sub.Name == w; });
      if (s != row.Subs.end()) {
        chosen = &*s;
        continue;
      }
    }
    positional.push_back(w);
  }

  if (dashed(cur)) {
    auto lists = inForce();
    return flagList({lists[0], lists[1]});
  }
  auto subs = [&] {
    std::vector<Candidate> out;
    for (const auto& s : row.Subs) out.push_back({s.Name, s.Desc, KindCommand});
    return out;
  };
  // A row tied to a target offers its sub-commands and the target's functions together. If the
  // registry or the target is absent, control falls through to the sub-commands alone.
  if (!chosen && !row.Target.empty()) {
    if (const ipc::Registry* reg = regs.get()) {
      if (const ipc::Target* t = reg->Resolve(row.Target)) {
        if (positional.empty()) {
          std::vector<Candidate> out = subs();
          functions(*t, &row.Subs, out);
          return candidates(std::move(out));
        }
        bool isFunction = std::any_of(t->Functions.begin(), t->Functions.end(),
                                      [&](const ipc::Function& f) { return f.Name == positional[0]; });
        if (!isFunction) return {};
        // The call starts with the target's own name in place of the row's, so ipcCall sees the
        // same shape as for a typed `ipc` line.
        std::vector<std::string_view> call{t->Name};
        call.insert(call.end(), positional.begin(), positional.end());
        return ipcCall(call, regs);
      }
    }
  }
  if (!chosen && positional.empty() && !row.Subs.empty()) return candidates(subs());
  if (row.Name == "completions" && chosen && chosen->Name == "install" && positional.empty()) {
    return values({"bash", "zsh", "fish"});
  }
  return {};
}

// The first word without a dash is taken as the keys. Until it appears, flags or a hint for the
// keys are offered.
Result bind(Words middle, const std::string& cur, Reg& regs) {
  auto keys = std::find_if(middle.begin(), middle.end(), [](const std::string& w) { return !dashed(w); });
  if (keys == middle.end()) {
    if (!middle.empty() && middle.back() == "--examples") {
      for (const auto& f : cli::BindFlags()) {
        if (f.Name == "--examples") return flagValue(f);
      }
    }
    if (!dashed(cur)) return hint("keys, e.g. Mod+O");
    return flagList({&cli::BindFlags()});
  }
  // The words after the keys are the bind's action: a command line of
  // their own.
  std::vector<std::string> action(keys + 1, middle.end());
  // Puts the unfinished word back at the end, where completeWords expects it: `bind Mod+O logs -n
  // ""` becomes "logs", "-n", "". Each round drops at least `bind` and the keys, so nested binds
  // come to an end.
  action.push_back(cur);
  return completeWords(action, regs);
}

Result completeWords(Words words, Reg& regs) {
  static const std::string kEmpty;
  const std::string& cur = words.empty() ? kEmpty : words.back();
  if (words.size() <= 1) {
    if (dashed(cur)) return candidates({{"--help", "Show help", KindFlag}});
    std::vector<Candidate> out;
    for (const auto* table : {&cli::Commands(), &cli::Extra()}) {
      for (const auto& row : *table) {
        if (!row.Hidden) out.push_back({row.Name, row.Desc, KindCommand});
      }
    }
    targets(regs.get(), true, out);
    return candidates(std::move(out));
  }
  const std::string& first = words[0];
  // Leaves out the command and the word under completion. The subtraction cannot wrap, since lines
  // of fewer than two words have returned above.
  Words middle = words.subspan(1, words.size() - 2);
  if (first == "ipc") {
    std::vector<std::string_view> call;
    for (size_t i = 0; i < middle.size(); ++i) {
      const std::string& w = middle[i];
      if (w == "--") continue;
      if (w == "-c" || w == "--config") {
        ++i;
        continue;
      }
      call.push_back(w);
    }
    return ipcCall(call, regs);
  }
  if (first == "bind") return bind(middle, cur, regs);
  if (const cli::Command* row = cli::Find(first)) return command(*row, middle, cur, regs);
  // A first word that is no command is tried as a target or alias, so `ov set` completes like `ipc
  // ov set`.
  std::vector<std::string_view> call(words.begin(), words.end() - 1);
  return ipcCall(call, regs);
}

}  // namespace

bool Candidate::NoSpace() const { return !Value.empty() && (Value.back() == ':' || Value.back() == '/'); }

Result Complete(std::span<const std::string> words, const RegistrySource& src) {
  Reg regs(src);
  return completeWords(words, regs);
}

// Wraps a registry already at hand as a source, so both forms take the same path; a null pointer
// stands for no registry.
Result Complete(std::span<const std::string> words, const ipc::Registry* reg) {
  return Complete(words, RegistrySource([reg] { return reg; }));
}

}  // namespace nexil::complete
