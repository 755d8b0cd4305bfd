// orvane-desktop: a GTK window on the embedded web interface, with the
// tray, notifications, deep links through the single running instance,
// and the commands of the library behind the page's bridge.
//
// Start-up: the data folder (the runner's rule) and its folders first, so
// a folder that cannot be made stops the program (exit 101) before any
// window; then the application, which is one per session bus: a second
// start hands its arguments to the first and ends.
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <libnotify/notify.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <future>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "commands/desktop.h"
#include "commands/info.h"
#include "common/data_dir.h"
#include "context/context.h"

namespace {

using namespace orvane;
using namespace orvane::desktop;

constexpr const char* kPageScheme = "orvane-app";
constexpr const char* kPageOrigin = "orvane-app://main/";

// The page's side of the bridge, `orvaneDesktop`: invoke(command, args)
// and on(event, listener) for the program's events ("open-url", "notified").
constexpr const char* kBridgeScript = R"JS(
(() => {
  const listeners = new Map();
  const bridge = {
    invoke(cmd, args) {
      return window.webkit.messageHandlers.orvane.postMessage(JSON.stringify({ cmd, args: args ?? {} }))
        .then((text) => JSON.parse(text));
    },
    on(event, handler) {
      if (!listeners.has(event)) listeners.set(event, new Set());
      listeners.get(event).add(handler);
      return () => listeners.get(event).delete(handler);
    },
    emit(event, payload) {
      for (const h of listeners.get(event) ?? []) { try { h(payload); } catch (e) { console.error(e); } }
    },
  };
  Object.defineProperty(window, "orvaneDesktop", { value: Object.freeze(bridge) });
})();
)JS";

// Served by serve_asset for the start page when no assets at all are embedded.
constexpr const char* kNoPage =
    "<!doctype html><meta charset=\"utf-8\"><title>Orvane</title><p style=\"font-family:sans-serif\">"
    "This build of Orvane was made without its web interface.</p>\n";

struct App;

// Runs `f` on the window's thread.
void on_main(std::function<void()> f) {
  // The task is moved to the heap because it may run after this call has returned. A caller that
  // already is on the thread running the default main context gets it run at once, inside the
  // call; from other threads it is queued and this returns without waiting. Returning
  // G_SOURCE_REMOVE makes a queued task run once, so the delete happens once too.
  auto* task = new std::function<void()>(std::move(f));
  g_main_context_invoke(
      nullptr,
      [](gpointer p) -> gboolean {
        auto* t = static_cast<std::function<void()>*>(p);
        (*t)();
        delete t;
        return G_SOURCE_REMOVE;
      },
      task);
}

// The library's way to the real window. Most methods hand their work to on_main, since commands
// and the alarm thread may call from threads where GTK must not be touched. It holds a reference
// to the App that owns it, so that App has to outlive every task queued here.
class GtkShell final : public Shell {
 public:
  explicit GtkShell(App& app) : app_(app) {}
  void emit(std::string_view event, const std::string& payload) override;
  void show_main_window() override;
  TextResult<> set_tray_labels(const std::string& open, const std::string& quit) override;
  bool ask(const std::string& title, const std::string& message, const std::string& yes,
           const std::string& no) override;
  void notify(const Alarm& alarm) override;
  TextResult<> install_update(const PendingUpdate::Update& update) override;
  TextResult<> window_action(WindowAction action) override;

 private:
  App& app_;
};

// The state shared by the signal handlers, which get it as their user data pointer. The one
// instance lives on main's stack until the process ends, so it must not be moved once handlers are
// connected. The widget pointers stay null until the first command line has built the window and
// the tray; code that may run earlier checks for that.
struct App {
  GtkApplication* gtk = nullptr;
  std::unique_ptr<Desktop> desktop;
  std::unique_ptr<GtkShell> shell;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  AppIndicator* tray = nullptr;
  GtkWidget* open_item = nullptr;
  GtkWidget* quit_item = nullptr;
  // Set by the first command line, so later ones reuse the window and tray.
  bool started = false;
  bool automation = false;
  std::vector<std::string> args;  // the program's own, to start it again with
  // Shared with the alarm thread, which can then still read the flag however long it outlives the
  // code that set it.
  std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
  // Each entry holds one reference, released in main after the loop has ended.
  std::vector<NotifyNotification*> notifications;
};

TextResult<> GtkShell::install_update(const PendingUpdate::Update& update) {
  // Runs on the caller's thread, as it touches no widget. The arguments include the program's own
  // name in front, as main stored them.
  return install_in_place(update, app_.desktop->program, app_.args);
}

void show_window(App& app) {
  if (app.window == nullptr) return;
  // All three steps count: the window may be minimized, hidden by its close button, or merely
  // behind others. Before the first start has built it, the call does nothing.
  gtk_window_deiconify(GTK_WINDOW(app.window));
  gtk_widget_show_all(app.window);
  gtk_window_present(GTK_WINDOW(app.window));
}

void apply_window_action(App& app, WindowAction action) {
  if (app.window == nullptr) return;
  GtkWindow* w = GTK_WINDOW(app.window);
  switch (action) {
    case WindowAction::Minimize:
      gtk_window_iconify(w);
      return;
    case WindowAction::ToggleMaximize:
      if (gtk_window_is_maximized(w))
        gtk_window_unmaximize(w);
      else
        gtk_window_maximize(w);
      return;
    case WindowAction::Close:
      // Through delete-event, as the window's own close button: hidden.
      gtk_window_close(w);
      return;
    case WindowAction::StartDragging: {
      GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(app.window));
      GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
      if (pointer == nullptr) return;
      // The position is read in root window coordinates, which is what gtk_window_begin_move_drag
      // expects. The button state is read now and not taken from the page's event, because the
      // command arrives some time after the press.
      gint x = 0, y = 0;
      GdkModifierType mask{};
      gdk_window_get_device_position(gdk_get_default_root_window(), pointer, &x, &y, &mask);
      // A press already let go (a click) moves nothing.
      if ((mask & GDK_BUTTON1_MASK) == 0) return;
      gtk_window_begin_move_drag(w, GDK_BUTTON_PRIMARY, x, y, GDK_CURRENT_TIME);
      return;
    }
  }
}

TextResult<> GtkShell::window_action(WindowAction action) {
  // The success returned here means that the action was handed over, not that the window has
  // changed. If there is no window by then, apply_window_action drops it silently.
  on_main([this, action] { apply_window_action(app_, action); });
  return {};
}

void GtkShell::emit(std::string_view event, const std::string& payload) {
  // The event is written as a JSON string, but the payload goes into the script as it stands, so
  // it must already be JSON text. For the event notified with the payload "i@1", quotes included,
  // the script ends in emit("notified","i@1");. The leading test of window.orvaneDesktop makes the
  // call do nothing on a document without the bridge. Events sent before the view exists are
  // dropped.
  std::string script = "window.orvaneDesktop && window.orvaneDesktop.emit(";
  json::write_string(script, event);
  script += "," + payload + ");";
  on_main([this, script] {
    if (app_.view)
      webkit_web_view_evaluate_javascript(app_.view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                          nullptr);
  });
}

void GtkShell::show_main_window() {
  on_main([this] { show_window(app_); });
}

TextResult<> GtkShell::set_tray_labels(const std::string& open, const std::string& quit) {
  if (app_.tray == nullptr) return runner::failure("no tray icon");
  gtk_menu_item_set_label(GTK_MENU_ITEM(app_.open_item), open.c_str());
  gtk_menu_item_set_label(GTK_MENU_ITEM(app_.quit_item), quit.c_str());
  return {};
}

bool GtkShell::ask(const std::string& title, const std::string& message, const std::string& yes,
                   const std::string& no) {
  // The promise is shared because the task holds it as well as this frame. Called from another
  // thread, this blocks until the user has answered. Called on the window's thread, on_main runs
  // the dialog inside the call, so the value is already set when get is reached and nothing
  // deadlocks.
  auto answer = std::make_shared<std::promise<bool>>();
  on_main([this, answer, title, message, yes, no] {
    // The text goes through "%s" because this parameter is a printf format: a message with "100%"
    // in it would otherwise be read as one.
    GtkWidget* d = gtk_message_dialog_new(app_.window ? GTK_WINDOW(app_.window) : nullptr, GTK_DIALOG_MODAL,
                                          GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s", message.c_str());
    gtk_window_set_title(GTK_WINDOW(d), title.c_str());
    gtk_dialog_add_buttons(GTK_DIALOG(d), no.c_str(), GTK_RESPONSE_NO, yes.c_str(), GTK_RESPONSE_YES, nullptr);
    // gtk_dialog_run spins its own main loop, so the page and other queued tasks go on while the
    // question is open. Closing the dialog without choosing gives a response other than
    // GTK_RESPONSE_YES and so counts as no.
    const int r = gtk_dialog_run(GTK_DIALOG(d));
    gtk_widget_destroy(d);
    answer->set_value(r == GTK_RESPONSE_YES);
  });
  return answer->get_future().get();
}

bool server_reads_markup() {
  // The server returns a list of capability names that the caller owns, strings included, hence
  // the full free. An empty list gives false, and the body is then sent unescaped.
  GList* caps = notify_get_server_caps();
  bool markup = false;
  for (GList* c = caps; c; c = c->next) markup |= std::string_view(static_cast<const char*>(c->data)) == "body-markup";
  g_list_free_full(caps, g_free);
  return markup;
}

void GtkShell::notify(const Alarm& alarm) {
  on_main([this, alarm] {
    // The texts are shown as text: a server that reads markup in the body
    // gets it escaped (the summary is never markup).
    std::string body = alarm.body;
    if (server_reads_markup()) {
      char* escaped = g_markup_escape_text(body.c_str(), -1);
      body = escaped;
      g_free(escaped);
    }
    NotifyNotification* n = notify_notification_new(alarm.title.c_str(), body.c_str(), "orvane");
    // The string belongs to the action: libnotify calls the last function given to delete it when
    // the action goes away. An alarm without an address stores an empty string, and a tap on it
    // still reaches on_notification_tap.
    auto* url = new std::string(alarm.url.value_or(""));
    notify_notification_add_action(
        n, "default", "Open",
        [](NotifyNotification*, char*, gpointer p) {
          // The App is found through the application object because the callback's one data
          // pointer already carries the address. main attaches it before the loop runs.
          auto* a = static_cast<App*>(g_object_get_data(G_OBJECT(g_application_get_default()), "orvane-app"));
          const std::string* u = static_cast<std::string*>(p);
          if (a) on_notification_tap(*a->desktop, *a->shell, *u);
        },
        url, [](gpointer p) { delete static_cast<std::string*>(p); });
    GError* err = nullptr;
    // A notification that could not be shown is released at once, and its action string with it,
    // rather than being kept in the list.
    if (!notify_notification_show(n, &err)) {
      g_clear_error(&err);
      g_object_unref(n);
      return;
    }
    app_.notifications.push_back(n);  // kept so its action still answers
  });
}

// ------------------------------------------------------------- the page

void serve_asset(WebKitURISchemeRequest* request, gpointer) {
  // Answers each request for the page's scheme from the assets built into the program. The path
  // alone is looked up, and a request without one counts as "/".
  const char* path = webkit_uri_scheme_request_get_path(request);
  auto asset = find_asset(path ? path : "/");
  // The placeholder page stands in only when the program carries no assets at all and the start
  // page was asked for. With assets present, a missing file is an ordinary not-found error, so it
  // is not hidden behind the placeholder.
  if (!asset && (path == nullptr || std::string_view(path) == "/" || std::string_view(path) == "/index.html") &&
      embedded_assets().empty())
    asset = Asset{kNoPage, "text/html; charset=utf-8"};
  if (!asset) {
    GError* e = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, e);
    g_error_free(e);
    return;
  }
  // The stream reads the bytes without copying them, and WebKit goes on reading after this
  // function has returned, so they must live as long as the stream. The stream's own free function
  // is empty; the string is tied to the stream as object data and deleted when the last reference
  // to the stream goes.
  auto* bytes = new std::string(std::move(asset->bytes));
  GInputStream* in = g_memory_input_stream_new_from_data(bytes->data(), static_cast<gssize>(bytes->size()),
                                                         [](gpointer) {});
  g_object_set_data_full(G_OBJECT(in), "bytes", bytes, [](gpointer p) { delete static_cast<std::string*>(p); });
  WebKitURISchemeResponse* r = webkit_uri_scheme_response_new(in, static_cast<gint64>(bytes->size()));
  webkit_uri_scheme_response_set_content_type(r, asset->content_type.c_str());
  SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(h, "Content-Security-Policy", content_security_policy().c_str());
  // The headers given here replace the response's own, its type too: a
  // script without its type is refused under nosniff.
  soup_message_headers_append(h, "Content-Type", asset->content_type.c_str());
  soup_message_headers_append(h, "X-Content-Type-Options", "nosniff");
  webkit_uri_scheme_response_set_http_headers(r, h);
  webkit_uri_scheme_request_finish_with_response(request, r);
  g_object_unref(r);
  g_object_unref(in);
}

// The commands answer only the main window's own embedded page.
gboolean on_bridge_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                           gpointer data) {
  // Takes one call from the page, checks where it comes from, what shape it has and whether it is
  // permitted, then hands it to dispatch. Each early exit both answers with an error and returns
  // TRUE, so the page's promise is rejected instead of staying open.
  App& app = *static_cast<App*>(data);
  const char* uri = app.view ? webkit_web_view_get_uri(app.view) : nullptr;
  if (uri == nullptr || std::string_view(uri).rfind(kPageOrigin, 0) != 0) {
    webkit_script_message_reply_return_error_message(reply, "this page may not call the desktop's commands");
    return TRUE;
  }
  // The bridge script sends one JSON string. Any other value leaves text null, is parsed as empty
  // input and ends in the same refusal as malformed JSON.
  char* text = jsc_value_is_string(message) ? jsc_value_to_string(message) : nullptr;
  auto parsed = json::parse(text ? text : "");
  g_free(text);
  if (!parsed.ok() || !parsed.value().is_object() || !parsed.value().value("cmd", json::Value()).is_string()) {
    webkit_script_message_reply_return_error_message(reply, "a call is {cmd, args}");
    return TRUE;
  }
  const std::string cmd = parsed.value()["cmd"].get<std::string>();
  // The shell's own commands by the permission table; of those this
  // program serves only the window commands of the page's caption.
  if (cmd.rfind("plugin:", 0) == 0 && !permission_allows(cmd, WindowConfig{}.label, true)) {
    webkit_script_message_reply_return_error_message(reply, (cmd + " not allowed").c_str());
    return TRUE;
  }
  // A call without args is passed on with an empty object, so commands see an object rather than
  // nothing.
  const std::string args = json::write(parsed.value().value("args", json::Value::object()));
  JSCContext* ctx = jsc_value_get_context(message);
  // The answer may come long after this handler has returned and from another thread, so both the
  // context and the reply get a reference of their own. The task that delivers the answer drops
  // them, which means answer must be called exactly once: never would leak them, twice would
  // release them twice.
  g_object_ref(ctx);
  webkit_script_message_reply_ref(reply);
  auto answer = [ctx, reply](Answer a) {
    on_main([ctx, reply, a] {
      if (a.ok) {
        JSCValue* v = jsc_value_new_string(ctx, a.text.c_str());
        webkit_script_message_reply_return_value(reply, v);
        g_object_unref(v);
      } else {
        webkit_script_message_reply_return_error_message(reply, a.text.c_str());
      }
      webkit_script_message_reply_unref(reply);
      g_object_unref(ctx);
    });
  };
  // dispatch returns false for a name it does not know and has then not used the callback, so the
  // error sent here is the single answer.
  if (!dispatch(*app.desktop, *app.shell, cmd, args, answer)) answer(Answer{false, "unknown command: " + cmd});
  return TRUE;
}

// The window stays on its own page: other addresses are never loaded in it.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  // Decisions of other kinds, such as those about responses, return FALSE and get WebKit's default
  // treatment.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  auto* nav = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(nav));
  // An ordinary navigation within the page's own origin goes through. A request for a new window
  // is refused even for that origin, because the bridge and its checks are tied to this one view.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && uri && std::string_view(uri).rfind(kPageOrigin, 0) == 0)
    return FALSE;
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// The page speaks the session's language (LANGUAGE, LC_ALL, LC_MESSAGES,
// LANG), whether or not that locale is installed: "fr_FR.UTF-8" reaches
// it as "fr-FR".
void set_page_languages(WebKitWebContext* ctx) {
  std::vector<std::string> langs;
  // GLib gives the names from most to least specific, with variants. For "fr_FR.UTF-8" it yields
  // "fr_FR.UTF-8", "fr_FR", "fr.UTF-8", "fr" and "C"; those with a codeset or modifier and the "C"
  // entry are skipped, which leaves "fr-FR" and "fr" in that order.
  for (const gchar* const* n = g_get_language_names(); *n; ++n) {
    std::string l = *n;
    if (l == "C" || l == "POSIX" || l.find_first_of(".@") != std::string::npos) continue;
    std::replace(l.begin(), l.end(), '_', '-');
    if (std::find(langs.begin(), langs.end(), l) == langs.end()) langs.push_back(l);
  }
  // A session in the plain "C" locale names no language, so WebKit keeps its own choice.
  if (langs.empty()) return;
  std::vector<const gchar*> list;
  for (const auto& l : langs) list.push_back(l.c_str());
  // The array borrows the strings in langs and must end in a null pointer.
  list.push_back(nullptr);
  webkit_web_context_set_preferred_languages(ctx, list.data());
}

void build_window(App& app) {
  WebKitWebContext* ctx = webkit_web_context_get_default();
  // The scheme has to be known to the context before the load at the end of this function asks for
  // an address under it.
  webkit_web_context_register_uri_scheme(ctx, kPageScheme, serve_asset, nullptr, nullptr);
  WebKitSecurityManager* sec = webkit_web_context_get_security_manager(ctx);
  webkit_security_manager_register_uri_scheme_as_secure(sec, kPageScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(sec, kPageScheme);
  set_page_languages(ctx);
  if (app.automation) {
    // Only under --automation: the WebDriver then drives this window.
    webkit_web_context_set_automation_allowed(ctx, TRUE);
    g_signal_connect(ctx, "automation-started", G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* s, gpointer p) {
                       g_signal_connect(s, "create-web-view", G_CALLBACK(+[](WebKitAutomationSession*, gpointer q) {
                                          return GTK_WIDGET(static_cast<App*>(q)->view);
                                        }),
                                        p);
                     }),
                     &app);
  }

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // The bridge is put in only on pages of this origin, in the top frame, and at document start so
  // that it exists before the page's own scripts look for it. on_bridge_message checks the origin
  // again by itself.
  const char* allow[] = {"orvane-app://main/*", nullptr};
  WebKitUserScript* script = webkit_user_script_new(kBridgeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  // Connected before the handler is registered, so that no message can arrive while nobody
  // listens. The name after "::" must equal the registered one and the one used in the bridge
  // script.
  g_signal_connect(content, "script-message-with-reply-received::orvane", G_CALLBACK(on_bridge_message), &app);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "orvane", nullptr);

  app.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, "is-controlled-by-automation",
                                          app.automation, nullptr));
  g_signal_connect(app.view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);

  const WindowConfig w;
  // The window is built here but not shown; on_command_line decides that, so an automatic start
  // can stay in the tray.
  app.window = gtk_application_window_new(app.gtk);
  gtk_window_set_title(GTK_WINDOW(app.window), w.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(app.window), w.width, w.height);
  GdkGeometry min{};
  min.min_width = w.min_width;
  min.min_height = w.min_height;
  gtk_window_set_geometry_hints(GTK_WINDOW(app.window), nullptr, &min, GDK_HINT_MIN_SIZE);
  gtk_widget_set_name(app.window, w.label.c_str());
  gtk_container_add(GTK_CONTAINER(app.window), GTK_WIDGET(app.view));
  // Closing hides the window; the program goes on in the tray.
  g_signal_connect(app.window, "delete-event", G_CALLBACK(+[](GtkWidget* wdg, GdkEvent*, gpointer) -> gboolean {
                     gtk_widget_hide(wdg);
                     return TRUE;
                   }),
                   nullptr);
  webkit_web_view_load_uri(app.view, "orvane-app://main/index.html");
}

void build_tray(App& app) {
  app.tray = app_indicator_new("orvane", "orvane", APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  app_indicator_set_title(app.tray, "Orvane");
  GtkWidget* menu = gtk_menu_new();
  app.open_item = gtk_menu_item_new_with_label("Open Orvane");
  app.quit_item = gtk_menu_item_new_with_label("Quit Orvane");
  g_signal_connect(app.open_item, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer p) {
                     show_window(*static_cast<App*>(p));
                   }),
                   &app);
  g_signal_connect(app.quit_item, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer p) {
                     g_application_quit(G_APPLICATION(static_cast<App*>(p)->gtk));
                   }),
                   &app);
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), app.open_item);
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), app.quit_item);
  gtk_widget_show_all(menu);
  app_indicator_set_menu(app.tray, GTK_MENU(menu));
  // A middle click on the icon then acts like this item. The target has to be an item of the menu
  // set above.
  app_indicator_set_secondary_activate_target(app.tray, app.open_item);
  app_indicator_set_status(app.tray, APP_INDICATOR_STATUS_ACTIVE);
}

// Every start, the first and each later one, comes through here: the first
// builds the window, the tray and the alarm thread; every start's
// "orvane://" arguments reach the page.
int on_command_line(GApplication*, GApplicationCommandLine* cl, gpointer data) {
  App& app = *static_cast<App*>(data);
  int argc = 0;
  char** argv = g_application_command_line_get_arguments(cl, &argc);
  // The first element is the program's name and is left out.
  std::vector<std::string> args(argv + 1, argv + argc);
  g_strfreev(argv);
  bool autostart = false;
  for (const auto& a : args) autostart |= a == "--autostart";
  const bool first = !app.started;
  if (first) {
    app.started = true;
    // Keeps the application running on its own account, whether or not a window is on screen. The
    // Quit item still ends it, as g_application_quit does not wait for holds.
    g_application_hold(G_APPLICATION(app.gtk));
    build_window(app);
    build_tray(app);
    start_alarm_thread(app.desktop->clock, *app.shell, app.stop);
  }
  // Links win over the other cases and are forwarded, which also brings the window up. Without
  // links, only a first start with --autostart stays hidden. A later start shows the window even
  // if it carries --autostart.
  const auto links = deep_links(args);
  if (!links.empty())
    forward_open_urls(*app.desktop, *app.shell, links);
  else if (!first || !autostart)
    show_window(app);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  bool automation = false;
  // Read here, before GTK sees the arguments, because the view must be created with the setting
  // and cannot gain it later.
  for (int i = 1; i < argc; ++i) automation |= std::string_view(argv[i]) == "--automation";
  auto opened = open_desktop(runner::data_dir());
  if (!opened.ok()) {
    std::cerr << opened.error().text << "\n";
    return 101;
  }
  App app;
  app.automation = automation;
  app.args.assign(argv, argv + argc);
  app.desktop = std::move(opened).value();
  app.desktop->program = own_executable();
  app.desktop->update_settings = builtin_update_settings();
  app.shell = std::make_unique<GtkShell>(app);

  notify_init("Orvane");
  app.gtk = gtk_application_new(std::string(kIdentifier).c_str(), G_APPLICATION_HANDLES_COMMAND_LINE);
  // Must be in place before the loop runs, since a tap on a notification finds the App through
  // this name.
  g_object_set_data(G_OBJECT(app.gtk), "orvane-app", &app);
  g_signal_connect(app.gtk, "command-line", G_CALLBACK(on_command_line), &app);
  const int status = g_application_run(G_APPLICATION(app.gtk), argc, argv);
  // Asks the alarm thread to end but does not wait for it. The process then leaves through _exit,
  // which runs no destructors, so threads still at work do not find App or static objects
  // destroyed under them. _exit does not flush stdio either, hence the explicit flush before it.
  app.stop->store(true);
  for (auto* n : app.notifications) g_object_unref(n);
  notify_uninit();
  // Task threads may still wait on the network: nothing of theirs to keep.
  std::fflush(nullptr);
  _exit(status);
}
