/*
 * Finds, downloads and verifies a newer release, keeps it in memory, and later writes it over the
 * program and starts it. check fills the single slot, take empties it, and install_in_place works
 * on what take returned. The mutex guards only the slot, not the network work.
 */
#include "commands/updates.h"

#include "base/base64.h"
#include "base/text.h"
#include "common/build_settings.h"
#include "common/http.h"
#include "update/replace.h"

namespace orvane::desktop {

using runner::failure;

namespace {

// 512 MiB, or 536870912 bytes; the whole file is held in memory.
constexpr std::size_t kMostUpdateBytes = 512u << 20;

// Looks only for the presence of a "version:" word, before the signature is verified. Whether it
// fits the release is left to verify_update_file, which is given the version.
bool names_version(std::string_view signature_b64) {
  auto text = base64::decode_strict(trim_white_space(signature_b64));
  if (!text.ok()) return false;
  auto sig = runner::parse_minisign_signature(text.value());
  if (!sig.ok()) return false;
  for (std::string_view word : text_words(sig->trusted_comment))
    if (word.starts_with("version:")) return true;
  return false;
}

}  // namespace

TextResult<UpdateSettings> builtin_update_settings() {
  UpdateSettings s;
  s.feed_url = std::string(runner::default_feed_base()) + "/updates/desktop/latest.json";
  ORV_ASSIGN(s.platform_key, runner::platform_key());
  s.running_version = std::string(runner::runner_version());
  ORV_ASSIGN(s.keys, runner::load_update_keys(runner::builtin_update_keys()));
  return s;
}

TextResult<std::optional<std::string>> PendingUpdate::check(const UpdateSettings& s, std::ostream& log) {
  {
    // Held only for this look: the download may take up to ten minutes, and take must not wait
    // that long.
    std::lock_guard<std::mutex> hold(lock_);
    if (slot_) return std::optional<std::string>(slot_->version);
  }
  runner::HttpExchange feed;
  feed.url = s.feed_url;
  feed.timeout = std::chrono::seconds(60);
  feed.max_body = 1 << 20;
  auto answer = runner::http_exchange(feed);
  // A placeholder: each branch below either replaces it or returns.
  TextResult<runner::FeedRelease> release = failure("");
  if (!answer.ok())
    release = failure(s.feed_url + ": " + answer.error().text);
  else if (answer->status == 204)
    return std::optional<std::string>{};
  else if (answer->status < 200 || answer->status > 299)
    release = failure(s.feed_url + ": HTTP status " + std::to_string(answer->status));
  else
    release = runner::read_feed(answer->body, s.platform_key);
  if (release.ok()) {
    auto decision = runner::decide_version(release->version, s.running_version);
    if (!decision.ok()) release = decision.failure();
    else if (!decision->install) return std::optional<std::string>{};
  }
  // Feed and version-decision failures are logged and answered as "none"; from the download on,
  // failures go back to the caller.
  if (!release.ok()) {
    log << "update check: " << release.error().text << "\n";
    return std::optional<std::string>{};
  }

  runner::HttpExchange get;
  get.url = release->url;
  get.timeout = std::chrono::seconds(600);
  get.max_body = kMostUpdateBytes;
  auto file = runner::http_exchange(get);
  if (!file.ok()) return failure(file.error().text);
  if (file->status < 200 || file->status > 299)
    return failure("Download request failed with status: " + std::to_string(file->status));
  if (!names_version(release->signature))
    return failure("signature: the signed comment names no version, so it cannot vouch for " + release->version);
  ORV_TRY(runner::verify_update_file(file->body, release->signature, s.keys, release->version));

  // Reached only after verification, so the slot holds no unverified bytes.
  std::lock_guard<std::mutex> hold(lock_);
  slot_ = Update{release->version, std::move(file->body)};
  return std::optional<std::string>(slot_->version);
}

TextResult<PendingUpdate::Update> PendingUpdate::take() {
  std::lock_guard<std::mutex> hold(lock_);
  if (!slot_) return failure("no update downloaded");
  Update u = std::move(*slot_);
  // A moved-from optional still counts as filled; without the reset, check would keep offering an
  // emptied update.
  slot_.reset();
  return u;
}

TextResult<> install_in_place(const PendingUpdate::Update& update, const std::filesystem::path& executable,
                              const std::vector<std::string>& args) {
  if (executable.empty()) return failure("the running program's file is not known");
  // Order matters: the new file must be in place before it is started. If the start fails, this
  // process runs on with the new file already on disk.
  ORV_TRY(runner::replace_file(executable, update.bytes));
  return runner::exec_program(executable, args);
}

}  // namespace orvane::desktop
