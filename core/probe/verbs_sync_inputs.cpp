// Files a sync pass reads from outside, taken as the pass takes them:
//   presence-health NOW FILE...   each presence file as another device's:
//                                 the node list at NOW, as JSON
//   first-request PROVIDER TOKENS NOW
//                                 the token file TOKENS as a pass over
//                                 PROVIDER (google-drive or dropbox) starts
//                                 at NOW: the method and address of its
//                                 first request
#include <iostream>
#include <string>

#include "base/json.h"
#include "cloud/dropbox.h"
#include "cloud/google_drive.h"
#include "cloud/presence.h"
#include "log/fs.h"
#include "log/journal.h"
#include "probe.h"
#include "store/clock.h"
#include "sync/cloud_sync.h"

namespace orvane::probe {
namespace {

// The time is read as a JSON value, and text that does not parse gives nullopt. Both verbs answer
// that with their usage and exit code 2.
std::optional<std::int64_t> time_arg(const std::string& text) {
  auto v = json::parse(text);
  if (!v.ok()) return std::nullopt;
  return json::as_i64(v.value());
}

// Every file is read before the list is made, so the first one that cannot be read or parsed ends
// the run with its error and no list.
int presence_health_verb(const std::vector<std::string>& args) {
  auto now = args.empty() ? std::nullopt : time_arg(args[0]);
  if (!now || args.size() < 2) {
    std::cerr << "usage: orvane-probe presence-health NOW FILE...\n";
    return 2;
  }
  // Keyed by the device name inside each file, not by the file's name: of two files for the same
  // device, the later one on the command line wins.
  PresenceMap map;
  for (std::size_t i = 1; i < args.size(); ++i) {
    auto text = fs::read_file(args[i]);
    if (!text.ok()) {
      std::cout << text.error().message() << "\n";
      return 1;
    }
    auto p = Presence::from_json(text.value());
    if (!p.ok()) {
      std::cout << p.error().message << "\n";
      return 1;
    }
    // Copied out first because the next line moves the presence away, and the order in which a
    // call's arguments are evaluated is not fixed.
    std::string device = p.value().device;
    map.insert_or_assign(std::move(device), std::make_pair(std::string("rev"), std::move(p).value()));
  }
  std::cout << presence::node_list_json(presence::node_list(map, {}, "", *now)) << "\n";
  return 0;
}

// Sets up a pass just far enough to learn its first request; the request is printed, not sent.
int first_request_verb(const std::vector<std::string>& args) {
  auto now = args.size() == 3 ? time_arg(args[2]) : std::nullopt;
  if (!now || (args[0] != "google-drive" && args[0] != "dropbox")) {
    std::cerr << "usage: orvane-probe first-request google-drive|dropbox TOKENS NOW\n";
    return 2;
  }
  auto text = fs::read_file(args[1]);
  if (!text.ok()) {
    std::cout << text.error().message() << "\n";
    return 1;
  }
  auto tokens = cloud::Tokens::from_json(text.value());
  if (!tokens.ok()) {
    std::cout << tokens.error().message << "\n";
    return 1;
  }
  // The provider's name was checked above, so whatever is not dropbox is google-drive here. The
  // client ids are fixed placeholders.
  std::unique_ptr<cloud::CloudApi> api;
  if (args[0] == "dropbox") {
    api = std::make_unique<cloud::Dropbox>(cloud::DropboxSettings{"app"});
  } else {
    cloud::GoogleSettings g;
    g.client_id = "client";
    api = std::make_unique<cloud::GoogleDrive>(g);
  }
  // The journal is in memory, so no data folder is needed. The store's clock and the pass get the
  // same NOW, so the two agree on the time.
  auto store = Store::open("probe", std::make_unique<MemoryJournal>(), std::make_unique<FixedClock>(*now));
  if (!store.ok()) {
    std::cout << store.error().message() << "\n";
    return 1;
  }
  sync::CloudSync engine(std::move(api), std::move(tokens).value(), *now);
  auto out = engine.start(*store.value());
  if (!out.ok()) {
    std::cout << out.error().message() << "\n";
    return 1;
  }
  // A pass may start without any request. That is a success, printed as none, and it must be
  // handled before front(), which needs at least one element.
  if (out.value().empty()) {
    std::cout << "none\n";
    return 0;
  }
  const HttpRequest& r = out.value().front().request;
  std::cout << r.method << " " << r.url << "\n";
  return 0;
}

const Verb presence_reg("presence-health", "NOW FILE...  (presence files of other devices)", presence_health_verb);
const Verb first_reg("first-request", "google-drive|dropbox TOKENS NOW  (a token file)", first_request_verb);

}  // namespace
}  // namespace orvane::probe
