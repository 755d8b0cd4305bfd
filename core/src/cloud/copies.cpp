/*
 * Keeps archive copies in memory, alone or as a go-between for a host that does the storing.
 * Without a host, put places the text in held and read answers from there. With one, put queues
 * the text and marks its path pending, drain_new hands the queue out, confirm settles the pending
 * paths, and load brings a stored text back for read. The functions in copies wrap any keeper with
 * the checks on path form and content hash.
 */
#include "cloud/copies.h"

#include <map>
#include <mutex>
#include <algorithm>

#include "cloud/archive_files.h"

namespace orvane {

// Each collection has its own lock. Only put holds several at once: held_lock first, then
// confirmed_lock in a scope of its own, then new_lock and pending_lock. Code that nests them must
// keep this order or it can deadlock with put.
struct MemoryCopies::Shared {
  explicit Shared(bool backed) : host_backed(backed) {}
  const bool host_backed;
  std::mutex held_lock;
  // A path without an entry differs from one whose entry is none: host backed, read answers OnHost
  // for the first and Missing for the second.
  std::map<std::string, std::optional<std::string>, std::less<>> held;  // none: the host has no copy
  std::mutex new_lock;
  std::vector<std::pair<std::string, std::string>> fresh;
  std::mutex pending_lock;
  // Draining does not clear a path from here; confirm does, whether the host stored the copy or
  // failed.
  std::set<std::string, std::less<>> pending;
  std::mutex confirmed_lock;
  std::set<std::string, std::less<>> confirmed;
};

MemoryCopies::MemoryCopies() : MemoryCopies(false) {}
MemoryCopies::MemoryCopies(bool host_backed) : s_(std::make_shared<Shared>(host_backed)) {}
MemoryCopies MemoryCopies::host_backed() { return MemoryCopies(true); }

Result<void> MemoryCopies::put(std::string_view path, std::string_view text) {
  std::lock_guard held(s_->held_lock);
  auto it = s_->held.find(path);
  // A held copy that no longer matches its name gives way to one that does.
  const bool heals = it != s_->held.end() && it->second && !archive::named_after_its_content(path, *it->second) &&
                     archive::named_after_its_content(path, text);
  // An entry that is none does not stop the put, so a copy the host lacked can still be added.
  if (it != s_->held.end() && it->second && !heals) return {};
  if (!s_->host_backed) {
    s_->held.insert_or_assign(std::string(path), std::string(text));
    return {};
  }
  {
    std::lock_guard confirmed(s_->confirmed_lock);
    // A healing put withdraws the confirmation, or state would report Kept for the damaged copy
    // while its replacement waits. Any other put of a confirmed path ends here, as the host has
    // it.
    if (heals) {
      if (auto c = s_->confirmed.find(path); c != s_->confirmed.end()) s_->confirmed.erase(c);
    } else if (s_->confirmed.count(path)) {
      return {};
    }
  }
  // Removes the damaged text or the none marker, so read answers OnHost from now on.
  if (it != s_->held.end()) s_->held.erase(it);
  std::lock_guard fresh(s_->new_lock);
  bool queued = std::any_of(s_->fresh.begin(), s_->fresh.end(), [&](const auto& p) { return p.first == path; });
  if (!queued) s_->fresh.emplace_back(std::string(path), std::string(text));
  std::lock_guard pending(s_->pending_lock);
  // Marked while new_lock is still held: a drain cannot hand the text out, and have it confirmed,
  // before the mark is there to be erased.
  s_->pending.emplace(path);
  return {};
}

Result<CopyRead> MemoryCopies::read(std::string_view path) {
  std::lock_guard held(s_->held_lock);
  auto it = s_->held.find(path);
  if (it == s_->held.end()) return s_->host_backed ? CopyRead::on_host() : CopyRead::missing();
  return it->second ? CopyRead::of(*it->second) : CopyRead::missing();
}

// The first match wins, so a path that is both confirmed and pending counts as Kept. A held none
// is passed over.
CopyState MemoryCopies::state(std::string_view path) {
  {
    std::lock_guard held(s_->held_lock);
    auto it = s_->held.find(path);
    if (it != s_->held.end() && it->second) return CopyState::Kept;
  }
  {
    std::lock_guard confirmed(s_->confirmed_lock);
    if (s_->confirmed.count(path)) return CopyState::Kept;
  }
  std::lock_guard pending(s_->pending_lock);
  return s_->pending.count(path) ? CopyState::Pending : CopyState::Absent;
}

// The text is taken without a hash check, which copies::kept makes on reading. A none is recorded
// too, so that read stops answering OnHost.
void MemoryCopies::load(std::string_view path, std::optional<std::string> text) {
  if (text) {
    std::lock_guard confirmed(s_->confirmed_lock);
    s_->confirmed.emplace(path);
  }
  std::lock_guard held(s_->held_lock);
  s_->held.insert_or_assign(std::string(path), std::move(text));
}

// A failed path just loses its pending mark; since it is not confirmed by this, a later put can
// queue it again.
void MemoryCopies::confirm(const std::vector<std::string>& stored, const std::vector<std::string>& failed) {
  for (const std::string& p : stored) {
    {
      std::lock_guard pending(s_->pending_lock);
      s_->pending.erase(p);
    }
    std::lock_guard confirmed(s_->confirmed_lock);
    s_->confirmed.insert(p);
  }
  std::lock_guard pending(s_->pending_lock);
  for (const std::string& p : failed) s_->pending.erase(p);
}

std::vector<std::pair<std::string, std::string>> MemoryCopies::drain_new() {
  std::lock_guard fresh(s_->new_lock);
  return std::exchange(s_->fresh, {});
}

namespace copies {

namespace {
bool ticket_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}
bool hex_byte(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
}  // namespace

// Both results are views into path and live no longer than its bytes. In "archive/t-1/" plus 38
// bytes, the prefix takes 8, the slash is found at 3, and the name divides into 32 hex digits and
// the 6 of ".jsonl".
std::optional<std::pair<std::string_view, std::string_view>> split_path(std::string_view path) {
  constexpr std::string_view kPrefix = "archive/";
  if (path.substr(0, kPrefix.size()) != kPrefix) return std::nullopt;
  std::string_view rest = path.substr(kPrefix.size());
  auto slash = rest.find('/');
  // The slash's index is also the ticket's length, so 0 is an empty ticket and 129 is one byte too
  // long.
  if (slash == std::string_view::npos || slash == 0 || slash > 128) return std::nullopt;
  std::string_view ticket = rest.substr(0, slash);
  std::string_view name = rest.substr(slash + 1);
  if (!std::all_of(ticket.begin(), ticket.end(), ticket_byte)) return std::nullopt;
  // The length is tested first because substr(32) throws on a name shorter than that.
  if (name.size() != 38 || name.substr(32) != ".jsonl") return std::nullopt;
  std::string_view hash = name.substr(0, 32);
  if (!std::all_of(hash.begin(), hash.end(), hex_byte)) return std::nullopt;
  return std::make_pair(ticket, hash);
}

bool keep(ArchiveCopies& keeper, std::string_view path, std::string_view text) {
  if (!split_path(path) || !archive::named_after_its_content(path, text)) return false;
  return keeper.put(path, text).ok();
}

std::optional<std::string> kept(ArchiveCopies& keeper, std::string_view path) {
  auto r = keeper.read(path);
  if (!r.ok() || r.value().kind != CopyRead::Kind::Text) return std::nullopt;
  if (!archive::named_after_its_content(path, r.value().text)) return std::nullopt;
  return std::move(r.value().text);
}

}  // namespace copies

}  // namespace orvane
