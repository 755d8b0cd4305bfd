/*
 * Carries outside events to the page through Shell: opened addresses, notification taps and due
 * alarms. Addresses are queued in the Desktop as well as announced. Alarms come from the shared
 * Clock, which a detached thread polls about once a second.
 */
#include "commands/desktop.h"

#include <chrono>
#include <iostream>
#include <thread>

namespace orvane::desktop {

const std::vector<WindowCommand>& window_commands() {
  static const std::vector<WindowCommand> c = {
      {"plugin:window|minimize", WindowAction::Minimize},
      {"plugin:window|toggle_maximize", WindowAction::ToggleMaximize},
      {"plugin:window|close", WindowAction::Close},
      {"plugin:window|start_dragging", WindowAction::StartDragging},
  };
  return c;
}

std::string_view window_action_word(WindowAction action) {
  // "plugin:window|close" gives "close", a view into a string literal that stays valid.
  for (const auto& c : window_commands())
    if (c.action == action) return c.name.substr(c.name.find('|') + 1);
  return {};
}

// Nothing waits for a detached thread, so whatever the task refers to has to outlive it.
void Shell::run_task(std::function<void()> task) { std::thread(std::move(task)).detach(); }

TextResult<std::unique_ptr<Desktop>> open_desktop(const std::filesystem::path& data) {
  ORV_ASSIGN(std::unique_ptr<Files> files, open_files(data));
  auto d = std::make_unique<Desktop>();
  d->files = std::move(files);
  d->lock = std::make_unique<Lock>(data);
  return d;
}

void forward_open_urls(Desktop& d, Shell& shell, const std::vector<std::string>& urls) {
  if (urls.empty()) return;
  {
    std::lock_guard<std::mutex> hold(d.pending.lock);
    // Queued before the event goes out, so a page that answers "open-url" with launch_urls finds
    // them there.
    d.pending.urls.insert(d.pending.urls.end(), urls.begin(), urls.end());
  }
  json::Value payload = json::Value::array();
  for (const auto& u : urls) payload.push_back(u);
  shell.emit("open-url", json::write(payload));
  shell.show_main_window();
}

std::vector<std::string> deep_links(const std::vector<std::string>& args) {
  std::vector<std::string> out;
  for (const auto& a : args)
    if (a.size() > 9 && (a.rfind("orvane://", 0) == 0 || a.rfind("ORVANE://", 0) == 0))
      out.push_back("orvane://" + a.substr(9));
  return out;
}

void on_notification_tap(Desktop& d, Shell& shell, const std::string& url) {
  if (url.size() > 8 && url.rfind("orvane://", 0) == 0)
    forward_open_urls(d, shell, {url});
  else
    shell.show_main_window();
}

void alarm_tick(Clock& clock, Shell& shell, std::int64_t now_ms) {
  for (const Alarm& a : clock.take_due(now_ms)) {
    shell.notify(a);
    json::Value key = a.key;
    shell.emit("notified", json::write(key));
  }
}

void start_alarm_thread(std::shared_ptr<Clock> clock, Shell& shell, std::shared_ptr<std::atomic<bool>> stop) {
  // The thread shares ownership of clock and stop, but holds shell by reference: shell has to
  // outlive it.
  std::thread([clock, &shell, stop] {
    using namespace std::chrono;
    while (!stop->load()) {
      std::this_thread::sleep_for(seconds(1));
      alarm_tick(*clock, shell, duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
    }
  }).detach();
}

}  // namespace orvane::desktop
