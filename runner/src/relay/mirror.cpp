#include "relay/mirror.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <istream>
#include <iterator>
#include <optional>
#include <system_error>
#include <thread>

#include "base/json.h"
#include "base/json_read.h"
#include "base/text.h"
#include "common/build_settings.h"
#include "common/data_dir.h"
#include "common/env.h"
#include "common/secrets.h"
#include "log/fs.h"
#include "mirror/mirror.h"
#include "model/relay.h"

namespace orvane::runner {

namespace fsys = std::filesystem;

namespace {

constexpr std::string_view kMarker = ".orvane-mirror";
constexpr std::string_view kUsage = "usage: orvane-runner mirror hook <Event> | mirror install [--data <dir>]";
constexpr std::string_view kHookUsage = "usage: orvane-runner mirror hook <Event> [--data <dir>]";

std::int64_t now_ms() {
  using namespace std::chrono;
  return std::max<std::int64_t>(0, duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
}

bool present(const fsys::path& p) {
  std::error_code ec;
  return fsys::exists(p, ec);
}

void remove_quietly(const fsys::path& p) {
  std::error_code ec;
  fsys::remove(p, ec);
}

// The whole file through its "tmp" sibling and a rename, so a reader sees
// the old or the new file. Not flushed to the disk: the agent gives a hook
// 5 s, and a relay file lost to a crash is only a stale display.
bool write_relay_file(const fsys::path& path, std::string_view text) {
  const fsys::path tmp = atomic_sibling(path);
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    if (!out.flush()) return false;
  }
  std::error_code ec;
  fsys::rename(tmp, path, ec);
  return !ec;
}


// The first folder from `start` up to the root that holds the marker.
bool marked(fsys::path start) {
  std::error_code ec;
  if (start.is_relative()) start = fsys::absolute(start, ec);
  if (ec) return false;
  for (fsys::path p = start;; p = p.parent_path()) {
    if (present(p / kMarker)) return true;
    if (p == p.parent_path() || p.empty()) return false;
  }
}

struct SessionFolder {
  fsys::path dir;

  fsys::path session() const { return dir / "session.json"; }
  fsys::path permission() const { return dir / "permission.json"; }
  fsys::path answer() const { return dir / "permission-answer.json"; }
  fsys::path reply() const { return dir / "reply.json"; }
  fsys::path listen() const { return dir / "listen"; }

  void write(const MirrorSession& s) const { write_relay_file(session(), mirror::pretty_text(s)); }

  // Re-read, so a field another hook wrote in the meantime stays.
  void set_state(MirrorState state) const {
    auto s = read_json_file<MirrorSession>(session());
    if (!s) return;
    s->state = state;
    s->updated_at = now_ms();
    write(*s);
  }
};

void print_line(std::ostream& out, const json::Value& v) {
  out << json::write(v) << "\n";
  out.flush();
}

void wait_for_reply(const SessionFolder& f, std::ostream& out, const MirrorWaits& waits) {
  if (!present(f.listen())) {
    remove_quietly(f.permission());
    return;
  }
  f.set_state(MirrorState::Waiting);
  const auto deadline = std::chrono::steady_clock::now() + waits.reply;
  while (std::chrono::steady_clock::now() < deadline) {
    if (!present(f.listen())) break;
    if (auto reply = read_json_file<MirrorReply>(f.reply())) {
      remove_quietly(f.reply());
      f.set_state(MirrorState::Working);
      print_line(out, mirror::reply_output(reply->text));
      return;
    }
    std::this_thread::sleep_for(waits.poll);
  }
  f.set_state(MirrorState::Idle);
}

void wait_for_permission(const SessionFolder& f, const json::Value& input, std::ostream& out,
                         const MirrorWaits& waits) {
  if (!present(f.listen())) return;  // the agent asks in its own terminal
  PermissionAsk ask;
  ask.id = "p" + std::to_string(now_ms());
  if (auto it = input.find("tool_name"); it != input.end() && it->is_string()) ask.tool_name = it->get<std::string>();
  if (auto it = input.find("tool_input"); it != input.end()) ask.tool_input = *it;
  ask.at = now_ms();
  remove_quietly(f.answer());  // left over from an earlier question
  if (!write_relay_file(f.permission(), mirror::pretty_text(ask))) return;
  const auto deadline = std::chrono::steady_clock::now() + waits.permission;
  while (std::chrono::steady_clock::now() < deadline) {
    if (!present(f.permission())) return;  // another event ended the question
    if (auto answer = read_json_file<PermissionAnswer>(f.answer()); answer && answer->id == ask.id) {
      remove_quietly(f.answer());
      remove_quietly(f.permission());
      f.set_state(MirrorState::Working);
      print_line(out, mirror::permission_output(answer->allow));
      return;
    }
    std::this_thread::sleep_for(waits.poll);
  }
  remove_quietly(f.permission());
}

// "--data <dir>" anywhere; without it, or as the last word, the default.
fsys::path data_of(const std::vector<std::string>& words) {
  for (std::size_t i = 0; i + 1 < words.size(); ++i)
    if (words[i] == "--data") return fsys::path(words[i + 1]);
  return data_dir();
}

void escape_into(std::string& out, const std::string& text) {
  for (char c : text) {
    if (c == '"' || c == '\\' || c == '$' || c == '`') out += '\\';
    out += c;
  }
}

}  // namespace

MirrorWaits mirror_waits() {
  MirrorWaits w;
  if (auto t = env_nonempty("ORVANE_TEST_MIRROR_WAIT_MS")) {
    char* end = nullptr;
    long long ms = std::strtoll(t->c_str(), &end, 10);
    if (end && *end == '\0' && ms >= 0) w.reply = w.permission = std::chrono::milliseconds(ms);
  }
  return w;
}

std::string hook_command(const fsys::path& program, std::string_view event, const fsys::path& data) {
  std::string k = "\"";
  escape_into(k, program.string());
  k += "\" mirror hook ";
  k += event;
  k += " --data \"";
  escape_into(k, data.string());
  k += '"';
  return k;
}

TextResult<> mirror_install(const fsys::path& data, const fsys::path& program, std::ostream& out) {
  const fsys::path root = data / "claude-plugin";
  const fsys::path plugin = root / "orvane-mirror";

  json::Value marketplace = {
      {"name", "orvane"},
      {"owner", {{"name", "Orvane"}}},
      {"plugins", json::Value::array({{{"name", "orvane-mirror"},
                                       {"source", "./orvane-mirror"},
                                       {"description",
                                        "Mirrors this device's Claude Code sessions in Orvane. Acts only in a folder "
                                        "that holds a .orvane-mirror file."}}})}};
  json::Value manifest = {{"name", "orvane-mirror"},
                          {"version", std::string(runner_version())},
                          {"description", "Orvane session mirror (KVT-956)."}};

  struct Hook {
    std::string_view event;
    int timeout;
    bool matcher;
  };
  constexpr Hook kHooks[] = {{"SessionStart", 5, false},      {"UserPromptSubmit", 5, false},
                             {"PreToolUse", 5, true},         {"PostToolUse", 5, true},
                             {"Notification", 5, false},      {"PermissionRequest", 130, true},
                             {"Stop", 610, false},            {"SessionEnd", 5, false}};
  json::Value hooks = json::Value::object();
  for (const Hook& h : kHooks) {
    json::Value command = {{"type", "command"}, {"command", hook_command(program, h.event, data)}, {"timeout", h.timeout}};
    json::Value entry = {{"hooks", json::Value::array({command})}};
    if (h.matcher) entry["matcher"] = "*";
    hooks[std::string(h.event)] = json::Value::array({entry});
  }
  json::Value hooks_file = {{"hooks", hooks}};

  const std::pair<fsys::path, const json::Value*> files[] = {
      {root / ".claude-plugin" / "marketplace.json", &marketplace},
      {plugin / ".claude-plugin" / "plugin.json", &manifest},
      {plugin / "hooks" / "hooks.json", &hooks_file}};
  for (const auto& [path, value] : files) {
    std::error_code ec;
    fsys::create_directories(path.parent_path(), ec);
    if (ec) return failure(ec.message());
    ORV_TRY(write_file_atomic(path, json::write_pretty(*value)));
  }

  out << "Orvane's Claude Code plugin is in " << root.string() << ".\n"
      << "Install it for you, on this device only (never in a project's committed settings):\n"
      << "  claude plugin marketplace add \"" << root.string() << "\"\n"
      << "  claude plugin install orvane-mirror@orvane --scope user\n"
      << "Then, in a folder whose sessions Orvane should mirror, create an empty `" << kMarker << "` file.\n";
  return {};
}

void mirror_hook(std::string_view event, const fsys::path& data, std::string_view input, std::ostream& out,
                 const MirrorWaits& waits) {
  auto parsed = json::parse(input);
  if (!parsed.ok()) return;
  const json::Value& in = parsed.value();

  fsys::path start;
  if (auto it = in.is_object() ? in.find("cwd") : in.end(); in.is_object() && it != in.end() && it->is_string()) {
    start = fsys::path(it->get<std::string>());
  } else {
    std::error_code ec;
    start = fsys::current_path(ec);
    if (ec) return;
  }
  if (!marked(start)) return;

  if (!in.is_object()) return;
  auto id = in.find("session_id");
  if (id == in.end() || !id->is_string() || !mirror::valid_session_id(id->get_ref<const std::string&>())) return;

  SessionFolder f{data / "mirror" / id->get<std::string>()};
  std::error_code ec;
  fsys::create_directories(f.dir, ec);
  if (ec) return;

  f.write(mirror::apply_hook_event(read_json_file<MirrorSession>(f.session()), event, in, now_ms()));

  if (event == "Stop") {
    wait_for_reply(f, out, waits);
  } else if (event == "PermissionRequest") {
    wait_for_permission(f, in, out, waits);
  } else if (event == "SessionEnd" || event == "PostToolUse" || event == "UserPromptSubmit") {
    remove_quietly(f.permission());
  }
}

TextResult<> run_mirror(const std::vector<std::string>& words, std::istream& input, std::ostream& out) {
  if (words.empty()) return failure(std::string(kUsage));
  if (words[0] == "install") {
    // "--data" and its folder are the only words install takes.
    const bool data_option = words.size() >= 2 && words[1] == "--data";
    if (words.size() > 3 || (words.size() >= 2 && !data_option)) return failure(std::string(kUsage));
    std::error_code ec;
    fsys::path program = fsys::read_symlink("/proc/self/exe", ec);
    if (ec) return failure(ec.message());
    // The hooks run from the agent's folder, not this one: a relative
    // folder is made absolute here, once.
    const fsys::path given = data_of(words);
    fsys::path data = given.empty() ? fsys::current_path(ec) : fsys::absolute(given, ec);
    if (ec) return failure(ec.message());
    return mirror_install(data.lexically_normal(), program, out);
  }
  if (words[0] == "hook") {
    if (words.size() < 2) return failure(std::string(kHookUsage));
    std::string text(std::istreambuf_iterator<char>(input), {});
    if (!valid_utf8(text)) text.clear();
    mirror_hook(words[1], data_of(words), text, out, mirror_waits());
    return {};
  }
  return failure(std::string(kUsage));
}

}  // namespace orvane::runner
