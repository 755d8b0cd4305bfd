// store: drives a Store over a real data folder (DIR/facts, created when
// missing), so tests can check what a store writes with real processes.
//   store DIR [--device D] [--now MS] get ID|SHORT-ID   the item's JSON on one line
//   store DIR [--device D] [--now MS] list              one line per live item: its JSON
//   store DIR [--device D] [--now MS] write ENTITY ATTR JSON
//   store DIR [--device D] [--now MS] create TYPE JSON  the new item's id
//   store DIR [--device D] [--now MS] archive ID...     archives tickets by hand
//   store DIR [--device D] [--now MS] auto-archive      one automatic run
//   store DIR [--device D] [--now MS] archive-job [--seal]
//       the next archive job as {"hash","path","ticket"}, or none; sealed,
//       the copy is kept in DIR/archive, the archive settled, and "held"
//       counts the ticket's rows still in the log
//   store DIR [--device D] [--now MS] open-archived ID
//       {"loaded": whether its archive is loaded, "held": its rows in the log}
//   store DIR [--device D] [--now MS] attach ID NAME
//       bytes on standard input: a file on the item, its bytes in DIR/blobs;
//       prints the attachment's JSON
// The device defaults to "probe", the clock to the system's.
#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>

#include "base/json.h"
#include "log/file_journal.h"
#include "model/base_fields.h"
#include "probe.h"
#include "cloud/folder_blobs.h"
#include "cloud/folder_copies.h"
#include "store/cloud/archiving.h"
#include "store/clock.h"
#include "store/items/attachments.h"
#include "store/items/create.h"
#include "store/items/lookups.h"
#include "store/store.h"
#include "store/cloud/keepers.h"

namespace orvane::probe {
namespace {

int bail(const std::string& message) {
  std::cerr << "error: " << message << "\n";
  return 1;
}

int bail(const Error& e) { return bail(std::string(e.code()) + ": " + e.message()); }

constexpr const char* kUsage =
    "usage: store DIR [--device D] [--now MS] get ID | list | write ENTITY ATTR JSON | create TYPE JSON"
    " | archive ID... | auto-archive | archive-job [--seal] | open-archived ID | attach ID NAME";

int store_verb(const std::vector<std::string>& in) {
  if (in.size() < 2) return bail("usage: store DIR [--device D] [--now MS] get|list|write|create ...");
  std::string dir = in[0];
  std::string device = "probe";
  std::optional<std::int64_t> now;
  std::size_t i = 1;
  while (i + 1 < in.size() && in[i].rfind("--", 0) == 0) {
    if (in[i] == "--device") {
      device = in[i + 1];
    } else if (in[i] == "--now") {
      now = std::stoll(in[i + 1]);
    } else {
      return bail("unknown option " + in[i]);
    }
    i += 2;
  }
  if (i >= in.size()) return bail("a verb is needed: get, list, write or create");
  const std::string verb = in[i];
  std::vector<std::string> args(in.begin() + static_cast<std::ptrdiff_t>(i) + 1, in.end());

  std::error_code ec;
  std::filesystem::create_directories(dir + "/facts", ec);
  std::unique_ptr<Clock> clock = now ? std::unique_ptr<Clock>(new FixedClock(*now)) : system_clock();
  auto opened = Store::open(device, std::make_unique<FileJournal>(dir + "/facts"), std::move(clock));
  if (!opened.ok()) return bail(opened.error());
  Store& store = **opened;
  std::filesystem::create_directories(dir + "/blobs", ec);
  std::filesystem::create_directories(dir + "/archive", ec);
  keepers::with_blobs(store, std::make_shared<FolderBlobs>(dir + "/blobs"));
  keepers::with_archive_copies(store, std::make_shared<FolderCopies>(dir + "/archive"));
  auto held_rows = [&store](std::string_view ticket) { return archiving::ticket_rows(store, ticket).size(); };

  if (verb == "get" && args.size() == 1) {
    std::string id = args[0];
    auto found = lookups::find_by_short_id(store, id);
    if (const auto* f = std::get_if<ShortIdLookup::Found>(&found.v)) id = f->id;
    auto item = store.get_item(id);
    if (!item.ok()) return bail(item.error());
    std::cout << json::write(item->to_json()) << "\n";
    return 0;
  }
  if (verb == "list" && args.empty()) {
    auto idx = store.index();
    for (const IndexedItem& e : idx->live())
      if (auto item = store.build_item(e.id, *idx)) std::cout << json::write(item->to_json()) << "\n";
    return 0;
  }
  if (verb == "write" && args.size() == 3) {
    auto v = json::parse(args[2]);
    if (!v.ok()) return bail(v.error().message);
    auto w = store.w1(args[0], args[1], std::move(v).value());
    if (!w.ok()) return bail(w.error());
    return 0;
  }
  if (verb == "create" && args.size() == 2) {
    auto type = item_type_from_str(args[0]);
    if (!type.ok()) return bail(type.error());
    auto v = json::parse(args[1]);
    if (!v.ok()) return bail(v.error().message);
    auto fields = json::read<BaseFields>(json::In(v.value()));
    if (!fields.ok()) return bail(fields.error().message);
    auto id = create::create_item_with(store, *type, *fields);
    if (!id.ok()) return bail(id.error());
    std::cout << *id << "\n";
    return 0;
  }
  if (verb == "archive" && !args.empty()) {
    auto r = archiving::archive_items(store, args);
    if (!r.ok()) return bail(r.error());
    return 0;
  }
  if (verb == "auto-archive" && args.empty()) {
    auto r = archiving::auto_archive(store);
    if (!r.ok()) return bail(r.error());
    return 0;
  }
  if (verb == "archive-job" && (args.empty() || (args.size() == 1 && args[0] == "--seal"))) {
    auto job = archiving::next_archive_job(store);
    if (!job) {
      std::cout << "none\n";
      return 0;
    }
    json::Value out = json::Value::object();
    out["hash"] = job->hash;
    out["path"] = job->path;
    out["ticket"] = job->ticket;
    if (!args.empty()) {
      auto sealed = archiving::seal_archive(store, *job);
      if (!sealed.ok()) return bail(sealed.error());
      archiving::settle_archive(store);
      out["held"] = held_rows(job->ticket);
    }
    std::cout << json::write(out) << "\n";
    return 0;
  }
  if (verb == "open-archived" && args.size() == 1) {
    auto loaded = archiving::open_archived(store, args[0]);
    if (!loaded.ok()) return bail(loaded.error());
    json::Value out = json::Value::object();
    out["held"] = held_rows(args[0]);
    out["loaded"] = *loaded;
    std::cout << json::write(out) << "\n";
    return 0;
  }
  if (verb == "attach" && args.size() == 2) {
    std::ostringstream bytes;
    bytes << std::cin.rdbuf();
    auto a = attachments::add_attachment(store, args[0], args[1], "text/plain", bytes.str());
    if (!a.ok()) return bail(a.error());
    std::cout << json::write(a->to_json()) << "\n";
    return 0;
  }
  return bail(kUsage);
}

const Verb v("store", kUsage + 13, store_verb);

}  // namespace
}  // namespace orvane::probe
