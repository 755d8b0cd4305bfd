// The desktop program's shared states and the host around its commands.
// The commands are a plain library: the window program hosts them in its
// web view, the test tool orvane-desktop-commands over standard input and
// output. What needs the window (events to the page, the window itself,
// the tray, dialogs, notifications) goes through `Shell`.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "commands/alarms.h"
#include "commands/files.h"
#include "commands/google_signin.h"
#include "commands/http_worker.h"
#include "commands/sync_lock.h"
#include "commands/updates.h"
#include "common/failure.h"

namespace orvane::desktop {

// What the page's own caption buttons and drag region ask of the window.
enum class WindowAction { Minimize, ToggleMaximize, Close, StartDragging };

// The shell's window commands the page may call ("plugin:window|minimize",
// …), each with its action.
struct WindowCommand {
  std::string_view name;
  WindowAction action;
};
const std::vector<WindowCommand>& window_commands();
// The command's word after "plugin:window|" ("minimize", …).
std::string_view window_action_word(WindowAction action);

class Shell {
 public:
  virtual ~Shell() = default;
  // An event to the page; the payload is JSON text.
  virtual void emit(std::string_view event, const std::string& payload) = 0;
  virtual void show_main_window() = 0;
  virtual TextResult<> set_tray_labels(const std::string& open, const std::string& quit) = 0;
  // Asks the person; blocks the calling thread (never the window's) until
  // answered. True for the `yes` button only.
  virtual bool ask(const std::string& title, const std::string& message, const std::string& yes,
                   const std::string& no) = 0;
  // Shows a due alarm; its "url", when there is one, comes back on a tap.
  virtual void notify(const Alarm& alarm) = 0;
  // Installs a verified update; returns only on a failure.
  virtual TextResult<> install_update(const PendingUpdate::Update& update) = 0;
  // Minimises, toggles maximised, closes as the window's own close button
  // does, or moves the window with the pointer while its button is held.
  virtual TextResult<> window_action(WindowAction action) = 0;
  // Runs a command that blocks on a thread of its own.
  virtual void run_task(std::function<void()> task);
};

// Deep links not yet collected by the page.
struct Pending {
  std::mutex lock;
  std::vector<std::string> urls;
};

struct Desktop {
  std::unique_ptr<Files> files;
  Pending pending;
  std::unique_ptr<Lock> lock;
  std::shared_ptr<Clock> clock = std::make_shared<Clock>();
  PendingUpdate update;
  GoogleSignIn google;

  // Settings: the program's own, or the test tool's.
  TextResult<UpdateSettings> update_settings = runner::failure("no update settings");
  WorkerSeams seams;
  std::string opener = "xdg-open";
  std::filesystem::path program;  // what the autostart entry starts
};

// The data folder (the runner's rule) and its three folders: the start-up
// failure text ("fact folder: …", …) otherwise.
TextResult<std::unique_ptr<Desktop>> open_desktop(const std::filesystem::path& data);

// Every "orvane://" address, whatever its source: kept for launch_urls,
// announced as "open-url", then the window comes forward.
void forward_open_urls(Desktop& d, Shell& shell, const std::vector<std::string>& urls);
// The addresses of a second start's arguments or the system's handler:
// those of the "orvane" scheme.
std::vector<std::string> deep_links(const std::vector<std::string>& args);
// A tapped notification: its address when it has one, else the window.
void on_notification_tap(Desktop& d, Shell& shell, const std::string& url);

// One tick of the alarm thread: each due alarm shown, then "notified".
void alarm_tick(Clock& clock, Shell& shell, std::int64_t now_ms);
// The alarm thread, a tick a second until `stop` rises.
void start_alarm_thread(std::shared_ptr<Clock> clock, Shell& shell, std::shared_ptr<std::atomic<bool>> stop);

// A command's answer: JSON text on success, else the error text.
struct Answer {
  bool ok = false;
  std::string text;
};
using Reply = std::function<void(Answer)>;

// Runs one command of the table with its JSON arguments; false (and no
// reply) for a name outside it, which the host refuses itself.
bool dispatch(Desktop& d, Shell& shell, std::string_view name, std::string_view args, Reply reply);

}  // namespace orvane::desktop
