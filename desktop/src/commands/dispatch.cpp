// The command table: each command's name, its arguments by key and type,
// the state it works on, and whether it runs inline or as a task.
#include <iostream>
#include <map>
#include <sstream>

#include "commands/desktop.h"
#include "commands/info.h"
#include "commands/mirror_commands.h"

namespace orvane::desktop {

namespace {

using runner::failure;

// The arguments of one call, read from their text so that a key given
// twice is refused like any other malformed argument.
class Args {
 public:
  Args(std::string_view command, json::Node root) : command_(command), root_(std::move(root)) {}

  // Finds the key, then reads its value as T. A missing key, a repeated key and a wrong type all
  // come back as the same kind of refusal, naming the key and the command.
  template <class T>
  TextResult<T> get(std::string_view key) const {
    auto in = member(key);
    if (!in.ok()) return in.failure();
    auto r = json::read<T>(in.value());
    if (!r.ok()) return failure(refusal(key, r.error().message));
    return std::move(r).value();
  }
  // Any JSON value, null included; the key must be there.
  TextResult<json::Value> value(std::string_view key) const {
    auto in = member(key);
    if (!in.ok()) return in.failure();
    return in.value().value();
  }
  TextResult<HttpRequest> request(std::string_view key) const {
    auto in = member(key);
    if (!in.ok()) return in.failure();
    auto r = read_http_request(in.value());
    if (!r.ok()) return failure(refusal(key, r.error().message));
    return std::move(r).value();
  }

  std::string refusal(std::string_view key, std::string_view why) const {
    return "invalid args `" + std::string(key) + "` for command `" + command_ + "`: " + std::string(why);
  }

 private:
  TextResult<json::In> member(std::string_view key) const {
    json::In root(root_);
    std::size_t seen = 0;
    // Counted over the parsed members before the lookup, so that {"on":true,"on":false} is refused
    // instead of one of the two being picked.
    for (const auto& m : root_.members) seen += m.key == key;
    if (seen > 1) return failure(refusal(key, "the key is given twice"));
    auto in = root.member(key);
    if (!in) return failure(refusal(key, "command " + command_ + " missing required key " + std::string(key)));
    return *in;
  }
  std::string command_;
  json::Node root_;
};

// The text must be JSON already: a plain string has to go through text_value first, or the page
// gets text it cannot parse.
Answer ok(std::string json_text) { return {true, std::move(json_text)}; }
Answer null_answer() { return {true, "null"}; }
Answer error(std::string text) { return {false, std::move(text)}; }

// Turns a result into an answer: the error's text as it is, or the value through show. That
// function has to give JSON: as_is for text that is JSON already, text_value for a plain string.
template <class T>
Answer from(const TextResult<T>& r, std::string (*show)(const T&)) {
  if (!r.ok()) return error(r.error().text);
  return ok(show(r.value()));
}
Answer from(const TextResult<>& r) { return r.ok() ? null_answer() : error(r.error().text); }
Answer from_json(const TextResult<json::Value>& r) { return r.ok() ? ok(json::write(r.value())) : error(r.error().text); }
std::string as_is(const std::string& s) { return s; }
std::string text_value(const std::string& s) {
  std::string out;
  json::write_string(out, s);
  return out;
}

using Body = std::function<Answer(Desktop&, Shell&, const Args&)>;
// With task false the body runs on the thread that called dispatch and holds it up until it is
// done. True sends the body through Shell::run_task.
struct Command {
  Body body;
  bool task = false;
};

// A body whose arguments read, or the refusal.
#define ARG(type, name, key)                          \
  auto name##_r = a.get<type>(key);                   \
  if (!name##_r.ok()) return error(name##_r.error().text); \
  type name = std::move(name##_r).value()

// Built once, at the first call; std::less<> lets find take a string_view without building a
// string. Each body reads its arguments first, and a refused one ends it before it touches any
// state.
const std::map<std::string, Command, std::less<>>& table() {
  static const std::map<std::string, Command, std::less<>> t = {
      {"facts_load", {[](Desktop& d, Shell&, const Args&) { return from(facts_load(*d.files), as_is); }}},
      {"facts_new", {[](Desktop& d, Shell&, const Args&) { return from(facts_new(*d.files), as_is); }}},
      {"facts_read", {[](Desktop& d, Shell&, const Args&) { return from(facts_read(*d.files), as_is); }}},
      {"facts_append",
       {[](Desktop& d, Shell&, const Args& a) {
         // ARG returns from the body on a refusal and otherwise leaves a local of the given type.
         // A type written with a bare comma, such as std::map<K, V>, would be split into two macro
         // arguments.
         ARG(std::vector<Fact>, facts, "facts");
         return from(facts_append(*d.files, facts));
       }}},
      {"facts_remove",
       {[](Desktop& d, Shell&, const Args& a) {
         ARG(std::vector<Fact>, facts, "facts");
         auto r = facts_remove(*d.files, facts);
         return r.ok() ? ok(std::to_string(r.value())) : error(r.error().text);
       }}},
      {"blob_put",
       {[](Desktop& d, Shell&, const Args& a) {
         ARG(std::string, hash, "hash");
         ARG(std::string, b64, "base64");
         return from(blob_put(*d.files, hash, b64));
       }}},
      {"blob_get",
       {[](Desktop& d, Shell&, const Args& a) {
         ARG(std::string, hash, "hash");
         auto r = blob_get(*d.files, hash);
         if (!r.ok()) return error(r.error().text);
         // A blob that is not stored is null, not an error; one that is comes back as a JSON
         // string of base64.
         return r.value() ? ok(text_value(*r.value())) : null_answer();
       }}},
      {"blob_list",
       {[](Desktop& d, Shell&, const Args&) {
         json::Value list = json::Value::array();
         for (auto& h : blob_list(*d.files)) list.push_back(h);
         return ok(json::write(list));
       }}},
      {"archive_copy_put",
       {[](Desktop& d, Shell&, const Args& a) {
         ARG(std::string, path, "path");
         ARG(std::string, content, "content");
         return from(archive_copy_put(*d.files, path, content));
       }}},
      {"archive_copies_get",
       {[](Desktop& d, Shell&, const Args& a) {
         ARG(std::vector<std::string>, paths, "paths");
         auto r = archive_copies_get(*d.files, paths);
         if (!r.ok()) return error(r.error().text);
         json::Value list = json::Value::array();
         // Each copy is a [path, content] pair. Paths without a copy are left out, so the list can
         // be shorter than the request and has to be matched by path.
         for (auto& [p, c] : r.value()) list.push_back(json::Value::array({p, c}));
         return ok(json::write(list));
       }}},
      {"meta_get",
       {[](Desktop& d, Shell&, const Args& a) {
         ARG(std::string, key, "key");
         return ok(json::write(meta_get(d.files->data_dir, key)));
       }}},
      {"meta_set",
       {[](Desktop& d, Shell&, const Args& a) {
         ARG(std::string, key, "key");
         // Read as any JSON value instead of a fixed type, and null has a meaning:
         // write_desktop_meta removes the key for it.
         auto value = a.value("value");
         if (!value.ok()) return error(value.error().text);
         return from(write_desktop_meta(*d.files, key, value.value()));
       }}},
      {"sync_lock_acquire",
       {[](Desktop& d, Shell&, const Args&) {
         auto t = d.lock->acquire();
         // Without a token the answer is null; otherwise it is the number that sync_lock_release
         // takes back.
         return t ? ok(std::to_string(*t)) : null_answer();
       }}},
      {"sync_lock_release",
       {[](Desktop& d, Shell&, const Args& a) {
         ARG(std::uint64_t, token, "token");
         d.lock->release(token);
         return null_answer();
       }}},
      {"desktop_info", {[](Desktop& d, Shell&, const Args&) { return ok(desktop_info(d.files->data_dir)); }}},
      {"open_external",
       {[](Desktop& d, Shell&, const Args& a) {
         ARG(std::string, url, "url");
         return from(open_external(url, d.opener));
       }}},
      {"launch_urls",
       {[](Desktop& d, Shell&, const Args&) {
         std::vector<std::string> urls;
         {
           std::lock_guard<std::mutex> hold(d.pending.lock);
           // Swapped out under the lock, so each queued address is handed over once: a link that
           // arrives during the call is either in this answer or left for the next.
           urls.swap(d.pending.urls);
         }
         json::Value list = json::Value::array();
         for (auto& u : urls) list.push_back(u);
         return ok(json::write(list));
       }}},
      {"google_desktop_configured",
       {[](Desktop&, Shell&, const Args&) { return ok(google_desktop_configured() ? "true" : "false"); }}},
      {"google_loopback_start",
       {[](Desktop& d, Shell&, const Args& a) {
         ARG(std::string, state, "state");
         auto port = d.google.start(state);
         return port.ok() ? ok(std::to_string(port.value())) : error(port.error().text);
       }}},
      {"google_loopback_wait",
       {[](Desktop& d, Shell&, const Args&) { return from(d.google.wait(), text_value); }, true}},
      {"google_loopback_cancel",
       {[](Desktop& d, Shell&, const Args&) {
         // The wait is a task and this is not, so the page can cancel while the wait is still
         // running.
         d.google.cancel();
         return null_answer();
       }}},
      {"autostart_get", {[](Desktop&, Shell&, const Args&) { return ok(autostart_enabled() ? "true" : "false"); }}},
      {"autostart_set",
       {[](Desktop& d, Shell&, const Args& a) {
         ARG(bool, on, "on");
         // The entry is changed first and only then is the question marked as asked, so a failure
         // here does not set the mark that silences autostart_ask.
         if (auto r = set_autostart(on, d.program); !r.ok()) return error(r.error().text);
         if (auto r = write_desktop_meta(*d.files, "autostart_asked", true); !r.ok()) return error(r.error().text);
         return ok(autostart_enabled() ? "true" : "false");
       }}},
      {"autostart_ask",
       {[](Desktop& d, Shell& shell, const Args& a) {
         ARG(std::string, title, "title");
         ARG(std::string, message, "message");
         ARG(std::string, yes, "yes");
         ARG(std::string, no, "no");
         // The question is put once: a stored mark of any value, set here or by autostart_set,
         // answers null with no dialog.
         if (read_desktop_meta(d.files->data_dir).count("autostart_asked")) return null_answer();
         // Marked before the dialog opens, so a program closed while it waits does not ask again
         // at the next start. If the mark cannot be written, no dialog is shown.
         if (auto r = write_desktop_meta(*d.files, "autostart_asked", true); !r.ok()) return error(r.error().text);
         // Blocks until the person answers, which is why this command has to be a task.
         const bool answer = shell.ask(title, message, yes, no);
         if (auto r = set_autostart(answer, d.program); !r.ok()) return error(r.error().text);
         return ok(answer ? "true" : "false");
       },
        true}},
      {"tray_labels",
       {[](Desktop&, Shell& shell, const Args& a) {
         ARG(std::string, open, "open");
         ARG(std::string, quit, "quit");
         return from(shell.set_tray_labels(open, quit));
       }}},
      {"notify_schedule",
       {[](Desktop& d, Shell&, const Args& a) {
         ARG(std::string, group, "group");
         ARG(std::vector<Alarm>, alarms, "alarms");
         // Replaces whatever the group had waiting, so the page has to send the group's whole list
         // each time.
         d.clock->schedule(group, std::move(alarms));
         return null_answer();
       }}},
      {"mirror_sessions",
       {[](Desktop& d, Shell&, const Args&) { return ok(json::write(mirror_sessions(d.files->data_dir))); }}},
      {"mirror_read",
       {[](Desktop& d, Shell&, const Args& a) {
         ARG(std::string, session, "session");
         ARG(std::uint64_t, offset, "offset");
         return from_json(mirror_read(d.files->data_dir, session, offset));
       }}},
      {"mirror_listen",
       {[](Desktop& d, Shell&, const Args& a) {
         ARG(std::string, session, "session");
         ARG(bool, on, "on");
         return from(mirror_listen(d.files->data_dir, session, on));
       }}},
      {"mirror_reply",
       {[](Desktop& d, Shell&, const Args& a) {
         ARG(std::string, session, "session");
         ARG(std::string, text, "text");
         return from(mirror_reply(d.files->data_dir, session, text));
       }}},
      {"mirror_answer",
       {[](Desktop& d, Shell&, const Args& a) {
         ARG(std::string, session, "session");
         ARG(std::string, id, "id");
         ARG(bool, allow, "allow");
         return from(mirror_answer(d.files->data_dir, session, id, allow));
       }}},
      {"update_check",
       {[](Desktop& d, Shell&, const Args&) {
         // Without update settings there is nothing to check: null, the same answer as when the
         // check finds nothing.
         if (!d.update_settings.ok()) return null_answer();
         auto r = d.update.check(d.update_settings.value(), std::cerr);
         if (!r.ok()) return error(r.error().text);
         return r.value() ? ok(text_value(*r.value())) : null_answer();
       },
        true}},
      {"update_install",
       {[](Desktop& d, Shell& shell, const Args&) {
         auto u = d.update.take();
         if (!u.ok()) return error(u.error().text);
         // By Shell's contract install_update returns only on a failure, so a reply from here
         // tells the page that the install did not happen.
         return from(shell.install_update(u.value()));
       }}},
      {"http_execute",
       {[](Desktop& d, Shell&, const Args& a) {
         auto request = a.request("request");
         if (!request.ok()) return error(request.error().text);
         auto r = http_execute_worker(std::move(request).value(), d.seams);
         return r.ok() ? ok(r.value().to_json()) : error(r.error().text);
       },
        true}},
  };
  return t;
}

// The window commands of the page's caption, after the table's own.
const std::map<std::string, Command, std::less<>>& with_window_commands() {
  // A copy of the table with the window commands added, built once. emplace keeps an entry that is
  // already there, so a table command would win over a window command of the same name.
  static const std::map<std::string, Command, std::less<>> t = [] {
    auto all = table();
    for (const auto& c : window_commands())
      all.emplace(std::string(c.name), Command{[action = c.action](Desktop&, Shell& shell, const Args&) {
                    return from(shell.window_action(action));
                  }});
    return all;
  }();
  return t;
}

#undef ARG

}  // namespace

// Finds the command, parses the arguments, then runs the body here or hands it to a task. True
// means that the reply was given or is left to the task, possibly after this call returns.
bool dispatch(Desktop& d, Shell& shell, std::string_view name, std::string_view args, Reply reply) {
  const auto& t = with_window_commands();
  auto it = t.find(name);
  if (it == t.end()) return false;
  const std::string command(name);
  // Empty text stands for an object without keys, so a command without arguments can be called
  // with none.
  auto doc = json::parse_doc(args.empty() ? std::string_view("{}") : args);
  if (!doc.ok() || doc.value().kind != json::Kind::Object) {
    reply(error("invalid args for command `" + command + "`: " +
                (doc.ok() ? std::string("the arguments are not a JSON object") : doc.error().message)));
    return true;
  }
  // Shared, because a task can run after this call has returned and std::function must be able to
  // copy what it captures. Args holds its own copy of the command's name, since name is only a
  // view.
  auto a = std::make_shared<Args>(command, std::move(doc).value());
  const Command& c = it->second;
  if (!c.task) {
    reply(c.body(d, shell, *a));
    return true;
  }
  // Only d and shell are captured by reference, and both have to outlive the task. The body is
  // copied and reply moved in.
  shell.run_task([&d, &shell, a, body = c.body, reply = std::move(reply)] { reply(body(d, shell, *a)); });
  return true;
}

}  // namespace orvane::desktop
