#include "nexil/installer/sudo.h"

#include <string.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <vector>

#include "base/proc.h"
#include "base/read_file.h"
#include "nexil/installer/forms.h"
#include "nexil/installer/internal/query.h"
#include "nexil/session/launch.h"
#include "nexil/ui/form.h"
#include "nexil/ui/terminal.h"

namespace nexil::installer {

namespace {

using namespace std::chrono_literals;

// A check that runs out counts as a failed one.
constexpr auto kValidateLimit = 60s;
// Shorter than the tick, so that one refresh never overlaps the next.
constexpr auto kRefreshLimit = 30s;

constexpr std::string_view kDescription = "For the package manager and system services. Asked once, for the whole install.";

void wipe(std::string& s) {
  explicit_bzero(s.data(), s.size());
  s.clear();
}

}  // namespace

namespace detail {

// The login name of the real user id. nexil is linked statically, where the
// C library's user lookup would load the system's name-service modules of
// another build at run time; so the local user file is read directly, and
// for users that only a directory service knows, `id` answers.
std::string loginName() {
  const std::string uid = std::to_string(getuid());
  if (auto passwd = base::read_file(session::systemPath("/etc/passwd"),
                                    {.regular_only = true, .follow_link = true, .max_bytes = 16 << 20})) {
    for (std::string_view rest = *passwd; !rest.empty();) {
      auto nl = rest.find('\n');
      std::string_view line = rest.substr(0, nl);
      rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
      // name:password:uid:...
      auto c1 = line.find(':');
      if (c1 == std::string_view::npos || c1 == 0) continue;
      auto c2 = line.find(':', c1 + 1);
      if (c2 == std::string_view::npos) continue;
      auto c3 = line.find(':', c2 + 1);
      if (line.substr(c2 + 1, c3 == std::string_view::npos ? std::string_view::npos : c3 - c2 - 1) == uid) {
        return std::string(line.substr(0, c1));
      }
    }
  }
  auto id = base::proc::LookPath("id", base::proc::PathVar());
  if (!id) return "";
  base::proc::Spec spec{.path = *id, .argv = {"id", "-un"}, .in = base::proc::Input::Null,
                        .err = base::proc::Output::Discard, .timeout = std::chrono::seconds(10)};
  auto run = base::proc::Run(spec);
  if (!run.exited || run.code != 0) return "";
  std::string name = run.out;
  while (!name.empty() && (name.back() == '\n' || name.back() == ' ')) name.pop_back();
  return name;
}

std::string passwordTitle() {
  const std::string name = loginName();
  return "Password for " + (name.empty() ? std::string("your user") : name);
}

std::expected<void, Error> authenticate(bool accessible, const PasswordPrompt& prompt) {
  // Without sudo every password would "not work"; say what is wrong instead.
  if (!internal::lookPath("sudo")) return std::unexpected(Error{"sudo is not installed"});
  if (internal::sudoWithoutPassword()) return {};

  // The form puts the entry here only when it ends; with room reserved the
  // string never reallocates and leaves no copy behind.
  std::string entry;
  entry.reserve(4096);
  tui::FormField field = tui::Input(passwordTitle(), std::string(kDescription), entry);
  field.Password = true;
  field.Validate = [](std::string_view typed) -> std::optional<std::string> {
    if (typed.empty()) return "type your password";
    if (auto ok = sudoValidate(typed); !ok) return ok.error();
    return std::nullopt;
  };
  tui::Form form;
  form.Groups.push_back(tui::FormGroup{.Title = "", .Description = "", .Fields = {std::move(field)}});
  form.Accessible = accessible;
  auto ran = prompt(std::move(form));
  wipe(entry);
  if (!ran) {
    if (ran.error().aborted) return std::unexpected(Cancelled());
    return std::unexpected(Error{ran.error().text});
  }
  return {};
}

void keepSudo(std::stop_token stop, const Tick& tick) {
  // Failures are left for the setup script's own sudo to report.
  while (tick(stop)) internal::sudoQuietly({"-n", "-v"}, kRefreshLimit);
}

}  // namespace detail

std::expected<void, Error> Authenticate(bool accessible, const ui::Theme& theme) {
  // The installer's look, with the caller's accessible flag and theme
  // rather than what runForm would read for itself.
  return detail::authenticate(accessible, [&](tui::Form form) -> std::expected<void, tui::FormError> {
    styleForm(form, ui::Width(), accessible ? "1" : "");
    form.Theme = ui::FormTheme(theme);
    return tui::RunForm(form);
  });
}

std::expected<void, std::string> sudoValidate(std::string_view password) {
  base::proc::Spec spec;
  spec.in = base::proc::Input::Text;
  spec.in_text.reserve(password.size() + 1);
  spec.in_text.append(password);
  spec.in_text.push_back('\n');
  spec.out = base::proc::Output::Capture;
  spec.err = base::proc::Output::ToOut;
  base::proc::Result r = internal::sudo({"-S", "-p", "", "-v"}, kValidateLimit, spec);
  wipe(spec.in_text);
  if (internal::succeeded(r)) return {};
  if (r.out.find("not in the sudoers") != std::string::npos || r.out.find("not allowed") != std::string::npos) {
    return std::unexpected("this user cannot use sudo");
  }
  return std::unexpected("that password did not work");
}

void KeepSudo(std::stop_token stop) {
  detail::keepSudo(stop, [](std::stop_token st) {
    std::mutex mu;
    std::condition_variable_any cv;
    std::unique_lock lock(mu);
    cv.wait_for(lock, st, detail::kKeepSudoEvery, [] { return false; });
    return !st.stop_requested();
  });
}

}  // namespace nexil::installer
