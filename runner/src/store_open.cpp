/*
 * Opens the store of a data folder in three layers: the bare store, the store together with the
 * device slot it was claimed for, and that pair declared as an access point under a role. Each
 * layer calls the one before it and passes its failure up as text. The slot has to be claimed
 * first because its device id is what the store is opened with.
 */
#include "store_open.h"

#include <iostream>
#include <optional>
#include <system_error>

#include "clock.h"
#include "data_dir.h"
#include "env.h"
#include "fs.h"
#include "text.h"
#include "file_journal.h"

namespace orvane::runner {

namespace fsys = std::filesystem;

std::optional<std::string> time_zone_name() {
  if (auto tz = env_nonempty("TZ")) return tz;
  // Debian names the zone in /etc/timezone; elsewhere /etc/localtime links
  // into the zone database.
  if (auto text = fs::read_file("/etc/timezone"); text.ok()) {
    std::string_view name = trim_white_space(text.value());
    // Just the first line counts: "Europe/Berlin\nold" gives "Europe/Berlin". A file whose first
    // line is blank falls through to the link.
    if (auto nl = name.find('\n'); nl != std::string_view::npos) name = trim_white_space(name.substr(0, nl));
    if (!name.empty()) return std::string(name);
  }
  std::error_code ec;
  std::string target = fsys::read_symlink("/etc/localtime", ec).string();
  if (ec) return std::nullopt;
  constexpr std::string_view kDatabase = "zoneinfo/";
  auto at = target.rfind(kDatabase);
  // The zone is what follows the last "zoneinfo/": "/usr/share/zoneinfo/Europe/Berlin" gives
  // "Europe/Berlin". A target that ends right there names no zone.
  if (at == std::string::npos || at + kDatabase.size() == target.size()) return std::nullopt;
  return target.substr(at + kDatabase.size());
}

TextResult<std::unique_ptr<Store>> open_store(const fsys::path& data_dir, const std::string& device) {
  // A folder that already exists is no error here, so opening a used data folder passes through
  // the same loop.
  for (const char* sub : {"facts", "blobs", "archive"}) {
    std::error_code ec;
    fsys::create_directories(data_dir / sub, ec);
    if (ec) return failure(Error::journal(ec.message()).message());
  }
  auto store = Store::open(device, std::make_unique<FileJournal>((data_dir / "facts").string()), system_clock());
  if (!store.ok()) return failure(store.error().message());
  // A zone the database does not know leaves the store on its default.
  if (auto zone = time_zone_name()) {
    [[maybe_unused]] auto known = store.value()->set_time_zone(*zone);
  }
  // Repairs what older writers left; a store that cannot be repaired still
  // opens.
  if (auto repaired = store.value()->detach_code_children(); !repaired.ok())
    std::cerr << "code children cleanup failed: " << repaired.error().message() << "\n";
  return std::move(store).value();
}

TextResult<RunnerContext> open_device_store(const fsys::path& data_dir) {
  ORV_ASSIGN(DeviceSlot slot, claim_device_slot(data_dir));
  ORV_ASSIGN(std::unique_ptr<Store> store, open_store(data_dir, slot.device_id));  // `slot` unlocks on failure
  return RunnerContext{std::move(store), std::move(slot)};
}

TextResult<RunnerContext> open_device_store() { return open_device_store(data_dir()); }

TextResult<RunnerContext> open_runner_store(const fsys::path& data_dir, std::string_view role) {
  ORV_ASSIGN(RunnerContext ctx, open_device_store(data_dir));
  const std::optional<std::string> host = host_name();
  auto declared = ctx.store->declare_access_point(
      role, host ? std::optional<std::string_view>(*host) : std::nullopt, ctx.slot.number);
  if (!declared.ok()) {
    // The message is copied before the context is released, and the release comes before the
    // return, so a failed declaration hands no open context to the caller.
    std::string why = declared.error().message();
    ctx.release();
    return failure(std::move(why));
  }
  return ctx;
}

TextResult<RunnerContext> open_runner_store(std::string_view role) { return open_runner_store(data_dir(), role); }

}  // namespace orvane::runner
