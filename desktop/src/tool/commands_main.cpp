// orvane-desktop-commands D: the desktop's commands over standard input and
// output, so tests (and chromium running the page's desktop backend) use
// the real commands on a real folder without a window. Test-only, never
// installed.
//
// In: one JSON object a line, {"id", "cmd", "args"}; or {"open": [urls]}
// (a deep link) and {"tap": url} (a tapped notification).
// Out: {"id", "ok": true, "value"} or {"id", "ok": false, "error"};
// events {"event", "payload"}; what the window would do {"shell", ...}.
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>

#include "base/text.h"
#include "commands/desktop.h"
#include "commands/info.h"
#include "common/data_dir.h"
#include "common/env.h"

namespace {

using namespace orvane;
using namespace orvane::desktop;

std::mutex out_lock;

void put_text(std::string line) {
  std::lock_guard<std::mutex> hold(out_lock);
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}
void put_line(const json::Value& v) { put_text(json::write(v)); }

json::Value parsed(const std::string& text) {
  auto v = json::parse(text);
  return v.ok() ? std::move(v).value() : json::Value(text);
}

class ToolShell final : public Shell {
 public:
  void emit(std::string_view event, const std::string& payload) override {
    put_line({{"event", std::string(event)}, {"payload", parsed(payload)}});
  }
  void show_main_window() override { put_line({{"shell", "show_main_window"}}); }
  TextResult<> set_tray_labels(const std::string&, const std::string&) override {
    return runner::failure("no tray icon");
  }
  bool ask(const std::string& title, const std::string&, const std::string&, const std::string&) override {
    put_line({{"shell", "ask"}, {"title", title}});
    return runner::env_text("ORVANE_TEST_DIALOG_ANSWER").value_or("") == "yes";
  }
  void notify(const Alarm& a) override {
    put_line({{"shell", "notify"},
              {"key", a.key},
              {"title", a.title},
              {"body", a.body},
              {"url", a.url ? json::Value(*a.url) : json::Value()}});
  }
  TextResult<> window_action(WindowAction action) override {
    put_line({{"shell", "window"}, {"action", std::string(window_action_word(action))}});
    return {};
  }
  // The tool never replaces itself: only a stand-in program named by
  // ORVANE_TEST_UPDATE_EXECUTABLE, started again with the tool's arguments.
  TextResult<> install_update(const PendingUpdate::Update& update) override {
    if (executable.empty()) return runner::failure("the test tool installs no update");
    std::vector<std::string> with = args;
    with[0] = executable.string();
    return install_in_place(update, executable, with);
  }
  std::filesystem::path executable;
  std::vector<std::string> args;
};

}  // namespace

int main(int argc, char** argv) {
  const std::filesystem::path data = argc > 1 ? std::filesystem::path(argv[1]) : runner::data_dir();
  auto opened = open_desktop(data);
  if (!opened.ok()) {
    std::cerr << opened.error().text << "\n";
    return 101;
  }
  Desktop& d = *opened.value();
  d.program = own_executable();
  if (auto to = runner::env_nonempty("ORVANE_TEST_CONNECT_TO"))
    for (std::string_view e : text_words(*to)) d.seams.connect_to.emplace_back(e);
  if (auto ca = runner::env_nonempty("ORVANE_TEST_CA_FILE")) d.seams.ca_file = *ca;
  if (auto opener = runner::env_nonempty("ORVANE_TEST_OPENER")) d.opener = *opener;
  d.update_settings = builtin_update_settings();
  if (d.update_settings.ok()) {
    if (auto url = runner::env_nonempty("ORVANE_TEST_UPDATE_URL")) d.update_settings->feed_url = *url;
    if (auto keys = runner::env_nonempty("ORVANE_TEST_UPDATE_KEYS")) {
      auto k = runner::load_update_keys(*keys);
      if (k.ok()) d.update_settings->keys = std::move(k).value();
    }
    if (auto v = runner::env_nonempty("ORVANE_TEST_RUNNING_VERSION")) d.update_settings->running_version = *v;
  }

  ToolShell shell;
  if (auto exe = runner::env_nonempty("ORVANE_TEST_UPDATE_EXECUTABLE")) shell.executable = *exe;
  shell.args.assign(argv, argv + argc);
  auto stop = std::make_shared<std::atomic<bool>>(false);
  start_alarm_thread(d.clock, shell, stop);

  std::string line;
  while (std::getline(std::cin, line)) {
    if (is_blank(line)) continue;
    auto msg = json::parse(line);
    if (!msg.ok() || !msg.value().is_object()) {
      put_line({{"ok", false}, {"error", "not a JSON object: " + utf8_lossy(line)}});
      continue;
    }
    const json::Value& m = msg.value();
    if (m.contains("open") && m["open"].is_array()) {
      std::vector<std::string> args;
      for (const auto& u : m["open"])
        if (u.is_string()) args.push_back(u.get<std::string>());
      forward_open_urls(d, shell, deep_links(args));
      continue;
    }
    if (m.contains("tap") && m["tap"].is_string()) {
      on_notification_tap(d, shell, m["tap"].get<std::string>());
      continue;
    }
    const json::Value id = m.value("id", json::Value());
    const std::string cmd = m.value("cmd", std::string());
    const std::string args = m.contains("args") ? json::write(m["args"]) : "{}";
    const bool known = dispatch(d, shell, cmd, args, [id](Answer a) {
      // The answer's own text, so its keys keep the order the page reads.
      if (a.ok)
        put_text("{\"id\":" + json::write(id) + ",\"ok\":true,\"value\":" + a.text + "}");
      else
        put_line({{"id", id}, {"ok", false}, {"error", a.text}});
    });
    if (!known) put_line({{"id", id}, {"ok", false}, {"error", "unknown command: " + utf8_lossy(cmd)}});
  }
  // Task threads may still wait (a sign-in, a long poll): nothing of theirs
  // is left to keep.
  std::fflush(stdout);
  ::_exit(0);
}
