/*
 * Runs three admin commands on the files of one data folder: agent keys, enrolled clients and the
 * enrollment window. Each checks its words, calls the store or window functions, and prints the
 * outcome to io.out. Wrong usage and failed operations come back as failures for the caller to
 * show. The key and client commands load their store afresh on each run, so nothing is carried
 * from one command to the next.
 */
#include "auth/mcp_admin.h"

#include <algorithm>
#include <charconv>
#include <ostream>

#include "auth/agent_key_store.h"
#include "auth/connection_rules.h"
#include "auth/enrollment.h"
#include "auth/oauth.h"
#include "common/terminal_text.h"
#include "tools/catalogue.h"
#include "tools/grants.h"

namespace orvane::runner {

namespace fsys = std::filesystem;

namespace {

constexpr std::string_view kKeysUsage =
    "usage: mcp-keys [add <name> [--grant a,b,c | --remove a,b,c] | tools <id> all|--grant a,b,c|--remove a,b,c | "
    "revoke <id>]";

TextResult<> make_folder(const fsys::path& folder) {
  std::error_code ec;
  // An empty path is skipped, and a folder that already exists is no error.
  if (!folder.empty()) fsys::create_directories(folder, ec);
  if (ec) return failure(ec.message());
  return {};
}

std::string last_used(const std::optional<std::int64_t>& ms) { return ms ? std::to_string(*ms) : "never"; }

constexpr std::string_view kEnrollUsage = "usage: mcp-enroll [minutes] | --close";

bool is_tool_option(const std::string& word) { return word == "--grant" || word == "--remove"; }

}  // namespace

// Any option other than --grant is handled as --remove, so callers test the word with
// is_tool_option first.
TextResult<std::vector<std::string>> parse_tool_set(const std::vector<std::string>& catalogue,
                                                    const std::string& option, const std::string& list) {
  std::vector<std::string> names = split_comma_list(list);
  // Returned unchecked: create and set_key_tools both pass the list through normalize_tool_names,
  // which refuses an unknown name.
  if (option == "--grant") return names;
  for (const std::string& n : names)
    if (std::find(catalogue.begin(), catalogue.end(), n) == catalogue.end()) return failure("no MCP tool named " + n);
  std::vector<std::string> out;
  // Removal starts from the catalogue without the release tools, so --remove cannot grant one as a
  // side effect. Naming a release tool is still accepted, since the check above uses the full
  // catalogue.
  for (const std::string& t : tools::without_release_tools(catalogue))
    if (std::find(names.begin(), names.end(), t) == names.end()) out.push_back(t);
  return out;
}

TextResult<> run_mcp_keys(const fsys::path& folder, const std::vector<std::string>& args, AdminIo io,
                          std::int64_t now_ms) {
  ORV_TRY(make_folder(folder));
  auto loaded = AgentKeyStore::load(folder, io.err);
  if (!loaded.ok()) return std::move(loaded).failure();
  AgentKeyStore& keys = loaded.value();
  const std::vector<std::string> catalogue = tools::tool_names();
  const std::size_t n = args.size();

  if (n == 0) {
    if (keys.keys().empty()) io.out << "No agent key.\n";
    for (const AgentKey& k : keys.keys())
      io.out << terminal_text(k.id) << "  " << terminal_text(k.name) << "  ["
             << terminal_text(tool_set_text(catalogue, k.granted_tools.value_or(std::vector<std::string>{})))
             << "]  created " << k.created_ms << "  last used " << last_used(k.last_used_ms) << "\n";
    return {};
  }
  const std::string& sub = args[0];
  if (sub == "add" && n >= 3 && args[2] == "--tools")
    return failure("--tools is gone: mcp-keys add <name> [--grant a,b,c | --remove a,b,c] (ORV-N7WN)");
  // A name that reads as an option ("--help", "-h") is a slip, not a key to make.
  if (sub == "add" && n >= 2 && args[1].rfind('-', 0) == 0) return failure(std::string(kKeysUsage));
  // The name alone gets the default grant, which leaves the release tools out. Three words, such
  // as an option without its list, fall through to the usage text.
  if (sub == "add" && (n == 2 || (n == 4 && is_tool_option(args[2])))) {
    std::vector<std::string> grant = tools::without_release_tools(catalogue);
    if (n == 4) {
      auto set = parse_tool_set(catalogue, args[2], args[3]);
      if (!set.ok()) return std::move(set).failure();
      grant = std::move(set).value();
    }
    auto made = keys.create(args[1], grant, now_ms);
    if (!made.ok()) return std::move(made).failure();
    const NewAgentKey& k = made.value();
    // The secret goes alone to io.out and the explanation to io.err, so redirected output holds
    // just the secret. The flush puts it out before the explanation.
    io.out << k.secret << "\n";
    io.out.flush();
    io.err << "Key " << terminal_text(k.key.id) << " (" << terminal_text(k.key.name)
           << "): " << tool_set_text(catalogue, k.key.granted_tools.value_or(std::vector<std::string>{}))
           << ". Shown once; only its digest is stored.\n";
    return {};
  }
  if (sub == "tools" && ((n == 3 && args[2] == "all") || (n == 4 && is_tool_option(args[2])))) {
    // Unlike the default of add, "all" means the full catalogue with the release tools.
    std::vector<std::string> grant = catalogue;
    if (n == 4) {
      auto set = parse_tool_set(catalogue, args[2], args[3]);
      if (!set.ok()) return std::move(set).failure();
      grant = std::move(set).value();
    }
    // Reloads before it changes the key, and refuses unknown names or an unknown id, so the
    // message below is printed only for a stored grant.
    ORV_TRY(keys.set_key_tools(args[1], grant, io.err));
    io.out << "Key " << terminal_text(args[1]) << ": " << tool_set_text(catalogue, grant)
           << ". Same key, same secret; its next call gets them.\n";
    return {};
  }
  if (sub == "revoke" && n == 2) {
    // An unknown id is a failure, and leaves the file as it was.
    if (!keys.find(args[1])) return failure("No such key.");
    auto removed = keys.revoke(args[1]);
    if (!removed.ok()) return std::move(removed).failure();
    io.out << "Revoked.\n";
    return {};
  }
  return failure(std::string(kKeysUsage));
}

TextResult<> run_mcp_clients(const fsys::path& folder, const std::vector<std::string>& args, AdminIo io) {
  // Checked before anything is loaded. This command does not create the folder, so listing clients
  // leaves no new folder behind.
  if (!(args.empty() || (args.size() == 2 && args[0] == "revoke"))) return failure("usage: mcp-clients [revoke <id>]");
  auto loaded = OAuthStore::load(folder, io.err);
  if (!loaded.ok()) return std::move(loaded).failure();
  OAuthStore& clients = loaded.value();
  if (args.empty()) {
    if (clients.clients().empty()) io.out << "No enrolled client.\n";
    for (const Client& c : clients.clients())
      io.out << terminal_text(c.id) << "  " << terminal_text(c.name) << "  enrolled " << c.created_ms << "  last used "
             << last_used(c.last_used_ms) << "\n";
    return {};
  }
  // Checked before the save, which needs the folder: an id of a folder
  // never made is as unknown as any other.
  if (!clients.find(args[1])) return failure("No such client.");
  auto removed = clients.revoke(args[1]);
  if (!removed.ok()) return std::move(removed).failure();
  io.out << "Revoked.\n";
  return {};
}

TextResult<> run_mcp_enroll(const fsys::path& folder, const std::vector<std::string>& args, AdminIo io,
                            std::int64_t now_ms) {
  if (args.size() > 1) return failure(std::string(kEnrollUsage));
  ORV_TRY(make_folder(folder));
  // Has to come before the number is read, where the leading dash would be taken for a sign and
  // the word refused.
  if (!args.empty() && args[0] == "--close") {
    close_enrollment_window(folder);
    io.out << "Enrollment window closed.\n";
    return {};
  }
  // The length in minutes when no count is given.
  std::int64_t minutes = 5;
  if (!args.empty()) {
    std::string_view t = args[0];
    bool negative = false;
    if (!t.empty() && (t[0] == '+' || t[0] == '-')) {
      negative = t[0] == '-';
      t.remove_prefix(1);
    }
    // Tested after the sign is gone, so a lone "-" or "5m" gets the usage text. "-3" and "0" are
    // numbers and go on to open_enrollment_window, which answers with the allowed range.
    const bool digits = !t.empty() && std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (!digits) return failure(std::string(kEnrollUsage));
    std::uint64_t v = 0;
    auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
    (void)end;
    // A count too large for the window is out of range like any other.
    minutes = ec != std::errc() || v > 1000000 ? (negative ? -1 : 1000000) : static_cast<std::int64_t>(v);
    if (negative) minutes = -minutes;
  }
  // No participant and no kind are passed, so the file written here holds only the end time.
  auto until = open_enrollment_window(folder, minutes, std::nullopt, std::nullopt, now_ms);
  if (!until.ok()) return std::move(until).failure();
  io.out << "Enrollment window open for " << minutes << " min: add or reconnect the connector now.\n";
  return {};
}

}  // namespace orvane::runner
