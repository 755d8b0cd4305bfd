// tool: one agent tool call on a real data folder (DIR/facts, DIR/blobs).
//   tool DIR [--device D] [--now MS] [--as P] [--session S] [--key-kind agent|person|shared] NAME [JSON]
// --key-kind is the kind of access key the call comes through (absent: the
// product's own app, which uses none).
// The answer on one line (exit 0), or {"code", "message"} (exit 1). --as is
// the host's word for who calls: it is written over any "participant" (and
// "author" of comment) the arguments give. NAME "-" reads {"tool", "args"}
// lines and answers each on a line in one process, so the session and its
// locks carry from call to call; it exits 1 when any call failed.
#include <filesystem>
#include <iostream>
#include <string>

#include "base/json.h"
#include "cloud/folder_blobs.h"
#include "log/file_journal.h"
#include "probe.h"
#include "store/clock.h"
#include "store/store.h"
#include "tools/dispatch.h"
#include "store/cloud/keepers.h"

namespace orvane::probe {
namespace {

constexpr const char* kUsage = "DIR [--device D] [--now MS] [--as P] [--session S] [--key-kind agent|person|shared] NAME [JSON]";

std::string error_line(const tools::ToolError& e) {
  return json::write(json::Value{{"code", e.code}, {"message", e.message}});
}

// Prints the call's answer line; true when it succeeded.
bool answer(Store& store, const Caller& host, const std::string& as, const std::string& name,
            const json::Value& args) {
  auto r = tools::execute_text(store, host, as, name, args);
  std::cout << (r.ok() ? *r : error_line(r.error())) << '\n';
  return r.ok();
}

int tool_verb(const std::vector<std::string>& in) {
  if (in.size() < 2) {
    std::cerr << "usage: orvane-probe tool " << kUsage << "\n";
    return 2;
  }
  const std::string dir = in[0];
  std::string device = "probe";
  std::optional<std::int64_t> now;
  std::string as;
  Caller host;
  std::size_t i = 1;
  while (i + 1 < in.size() && in[i].rfind("--", 0) == 0) {
    const std::string& opt = in[i];
    const std::string& val = in[i + 1];
    if (opt == "--device") {
      device = val;
    } else if (opt == "--now") {
      now = std::stoll(val);
    } else if (opt == "--as") {
      as = val;
    } else if (opt == "--key-kind") {
      // The kind of access key the call comes through; absent: the app.
      auto kind = key_kind_parse(val);
      if (!kind) {
        std::cerr << "error: --key-kind is agent, person or shared\n";
        return 2;
      }
      host.set_key_kind(kind);
    } else if (opt == "--session") {
      host.set_session(val);
      host.set_session_mode(true);
    } else {
      std::cerr << "error: unknown option " << opt << "\n";
      return 2;
    }
    i += 2;
  }
  if (i >= in.size() || in.size() - i > 2) {
    std::cerr << "usage: orvane-probe tool " << kUsage << "\n";
    return 2;
  }
  const std::string name = in[i];
  json::Value args = json::Value::object();
  if (i + 1 < in.size()) {
    auto v = json::parse(in[i + 1]);
    if (!v.ok()) {
      std::cerr << "error: " << v.error().message << "\n";
      return 2;
    }
    args = std::move(v).value();
  }

  std::error_code ec;
  std::filesystem::create_directories(dir + "/facts", ec);
  std::filesystem::create_directories(dir + "/blobs", ec);
  std::unique_ptr<Clock> clock = now ? std::unique_ptr<Clock>(new FixedClock(*now)) : system_clock();
  auto opened = Store::open(device, std::make_unique<FileJournal>(dir + "/facts"), std::move(clock));
  if (!opened.ok()) {
    std::cerr << "error: " << opened.error().code() << ": " << opened.error().message() << "\n";
    return 1;
  }
  Store& store = **opened;
  keepers::with_blobs(store, std::make_shared<FolderBlobs>(dir + "/blobs"));

  if (name != "-") {
    const bool ok = answer(store, host, as, name, args);
    std::cout.flush();
    return ok ? 0 : 1;
  }
  bool all_ok = true;
  std::string line;
  while (std::getline(std::cin, line)) {
    auto v = json::parse(line);
    const json::Value* tool = v.ok() && v->is_object() && v->contains("tool") ? &(*v)["tool"] : nullptr;
    if (!tool || !tool->is_string()) {
      std::cout << error_line(tools::bad_args(v.ok() ? "a line is {\"tool\", \"args\"}" : v.error().message)) << '\n';
      all_ok = false;
      continue;
    }
    const json::Value call_args = v->contains("args") ? (*v)["args"] : json::Value::object();
    all_ok = answer(store, host, as, tool->get<std::string>(), call_args) && all_ok;
  }
  std::cout.flush();
  return all_ok ? 0 : 1;
}

const Verb tool_reg("tool", kUsage, tool_verb);

}  // namespace
}  // namespace orvane::probe
