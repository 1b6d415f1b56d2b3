#include "nexil/installer/sudo.h"

#include <pwd.h>
#include <string.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <vector>

#include "base/proc.h"
#include "nexil/installer/forms.h"
#include "nexil/installer/internal/query.h"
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

std::string passwordTitle() {
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_name &&
      *found->pw_name) {
    return std::string("Password for ") + found->pw_name;
  }
  return "Password for your user";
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
