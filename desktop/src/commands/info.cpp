/*
 * Tells the page about its host as JSON, hands https addresses to an outside opener program, and
 * keeps the login entry on disk. The login entry has no state beyond its file: being enabled means
 * the file exists, so set_autostart and autostart_enabled agree through autostart_file alone.
 * Failures come back as text results.
 */
#include "commands/info.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "base/text.h"
#include "common/env.h"
#include "common/secrets.h"

extern char** environ;

namespace orvane::desktop {

namespace fsys = std::filesystem;
using runner::failure;

// The error-code form gives an empty path when the link cannot be read, which desktop_info tests
// for.
fsys::path own_executable() {
  std::error_code ec;
  return fsys::read_symlink("/proc/self/exe", ec);
}

std::string desktop_info(const fsys::path& data) {
  // Stays JSON null unless a regular file is found below.
  json::Value runner;
  const fsys::path self = own_executable();
  if (!self.empty() && self.has_parent_path()) {
    const fsys::path candidate = self.parent_path() / "orvane-runner";
    std::error_code ec;
    if (fsys::is_regular_file(candidate, ec)) runner = utf8_lossy(candidate.string());
  }
  // The keys in the order the interface reads them.
  std::string out = "{\"data_dir\":";
  json::write_string(out, utf8_lossy(data.string()));
  out += ",\"os\":\"linux\",\"runner\":";
  json::write_to(out, runner);
  out += '}';
  return out;
}

bool is_external_address(std::string_view url) {
  if (!url.starts_with("https://")) return false;
  for (std::size_t i = 0; i < url.size();) {
    const std::size_t at = i;
    char32_t c = next_scalar(url, i);
    // A position that did not move means nothing could be decoded; without this exit the loop
    // would never end.
    if (i == at) return false;
    // Refuses C0 controls, DEL with the C1 range, and Unicode white space, not just the ASCII
    // space.
    if (c < 0x20 || (c >= 0x7f && c <= 0x9f) || is_white_space(c)) return false;
  }
  return true;
}

TextResult<> open_external(const std::string& url, const std::string& opener) {
  if (!is_external_address(url)) return failure("only an https address can be opened");
  // The address is one argument of its own: no shell ever reads it.
  std::vector<char*> argv = {const_cast<char*>(opener.c_str()), const_cast<char*>(url.c_str()), nullptr};
  pid_t pid = 0;
  // posix_spawnp returns the error number instead of setting errno, so rc goes to strerror.
  int rc = ::posix_spawnp(&pid, opener.c_str(), nullptr, nullptr, argv.data(), environ);
  if (rc != 0) return failure("the browser could not be opened: " + std::string(std::strerror(rc)));
  int status = 0;
  // A signal can interrupt the wait, so EINTR retries. Waiting also reaps the child, and blocks
  // the caller until the opener exits.
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return failure("the browser could not be opened: " + std::string(std::strerror(errno)));
  }
  // Death by a signal is reported the shell's way: signal 15 gives 143.
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  if (code != 0) return failure("the browser could not be opened (exit " + std::to_string(code) + ")");
  return {};
}

fsys::path autostart_file() {
  fsys::path base;
  if (auto x = runner::env_nonempty("XDG_CONFIG_HOME"))
    base = *x;
  else if (auto home = runner::env_nonempty("HOME"))
    base = fsys::path(*home) / ".config";
  else
    base = ".config";
  return base / "autostart" / "orvane-desktop.desktop";
}

namespace {

// An Exec argument in double quotes, with the characters that still act
// inside them escaped (the entry format's rule), "%" doubled.
std::string exec_argument(std::string_view arg) {
  std::string out = "\"";
  for (char c : arg) {
    if (c == '\\') {
      // The entry is unescaped twice, as a string value and then as a quoted argument, so one
      // backslash becomes four and a quote, backtick or dollar sign gains two.
      out += "\\\\\\\\";
      continue;
    }
    if (c == '"' || c == '`' || c == '$') out += "\\\\";
    if (c == '%') out += '%';
    out += c;
  }
  out += '"';
  return out;
}

}  // namespace

std::string autostart_entry(const fsys::path& program) {
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Orvane\n"
         "Comment=Starts Orvane in the tray at login\n"
         "Exec=" +
         exec_argument(program.string()) +
         " --autostart\n"
         "Icon=orvane\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

bool autostart_enabled() {
  std::error_code ec;
  return fsys::is_regular_file(autostart_file(), ec);
}

TextResult<> set_autostart(bool on, const fsys::path& program) {
  const fsys::path file = autostart_file();
  std::error_code ec;
  if (!on) {
    // Removing a file that is not there sets no error, so switching off twice succeeds.
    fsys::remove(file, ec);
    if (ec) return failure(ec.message());
    return {};
  }
  return runner::write_file_through_tmp(file.parent_path(), file.filename().string(), autostart_entry(program));
}

}  // namespace orvane::desktop
