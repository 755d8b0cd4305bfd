// The items the what's-next feed would serve a participant, for the
// listing's what's-next mode: the plain listing in the common order, then
// the serving tests. No lock is taken and nothing is written.
#include <algorithm>
#include <limits>
#include <map>
#include <tuple>

#include "model/filter.h"
#include "store/listing.h"
#include "store/store.h"

namespace orvane::listing {

namespace {

// A recurring item waits this long after a completion before an agent is
// served it again.
constexpr std::int64_t kAfterCompletionMs = 600'000;

bool is_container_type(ItemType t) {
  return t == ItemType::Project || t == ItemType::Milestone || t == ItemType::Release || t == ItemType::Feature;
}

// Per series, the one open occurrence that is served: the greatest
// (occurrence rank, creation time, id).
std::map<std::string, std::string> served_occurrences(const Store& s, const Index& index) {
  std::map<std::string, std::tuple<std::uint64_t, std::int64_t, std::string>> best;
  for (const IndexedItem& e : index.live()) {
    if (e.group == StatusGroup::Closed || !s.recurrence_of(e.id)) continue;
    auto key = s.series_key(e.id);
    if (!key) continue;
    auto rank = std::make_tuple(s.occurrence_rank(e.id).value_or(0), s.created_at(e.id), e.id);
    auto it = best.find(*key);
    if (it == best.end())
      best.emplace(*key, std::move(rank));
    else if (it->second < rank)
      it->second = std::move(rank);
  }
  std::map<std::string, std::string> out;
  for (auto& [key, rank] : best) out.emplace(key, std::move(std::get<2>(rank)));
  return out;
}

bool served_in_series(const Store& s, const std::string& id, const std::map<std::string, std::string>& served) {
  auto key = s.series_key(id);
  if (!key) return true;
  if (s.is_archived(id)) return false;
  auto it = served.find(*key);
  return it != served.end() && it->second == id;
}

// May the item be handed out now.
bool is_distributable(const Store& s, const Item& item, std::int64_t now) {
  if (is_container_type(item.type)) return false;
  if (s.status_group(item.id) != StatusGroup::Active) return false;
  if (!item.available) return false;
  if (item.template_) return false;
  const bool dated_by_availability = item.when.available.has_value();
  if (item.recurrence && !item.completions.empty() && !dated_by_availability) {
    if (!item.next_occurrence || item.next_occurrence->start > now) return false;
  }
  if (!dated_by_availability && item.occurrence && *item.occurrence != 0) {
    const time::Resolution due = s.resolve_time(item.id, time::Output::Due);
    if (due.state == time::Resolution::State::Known && due.start > now) return false;
  }
  if (item.blocked || !item.open_decisions.empty()) return false;
  if (item.retry_at && now < *item.retry_at) return false;
  return true;
}

std::int64_t add_capped(std::int64_t a, std::int64_t b) {
  if (a > std::numeric_limits<std::int64_t>::max() - b) return std::numeric_limits<std::int64_t>::max();
  return a + b;
}

}  // namespace

std::vector<std::string> served_ids(const Store& s, const std::optional<std::string>& participant) {
  // A service is served nothing; an id that is no participant is served
  // like an agent.
  bool agent = true;
  if (participant && s.is_participant(*participant)) {
    const ParticipantType t = s.participant_type(*participant);
    if (t == ParticipantType::Service) return {};
    agent = t == ParticipantType::Agent;
  }
  const std::string who = participant.value_or(std::string());
  const std::int64_t now = s.now();
  const auto snapshot = s.index();
  const auto served = served_occurrences(s, *snapshot);

  std::vector<std::string> out;
  // Release steps are work for agents: only people are never served them.
  Filter feed;
  feed.release_steps = agent;
  for (const Item& item : s.list_items_filtered(feed, Sort::Next)) {
    if (!is_distributable(s, item, now)) continue;
    if (!served_in_series(s, item.id, served)) continue;
    if (agent && item.refined == false) continue;
    if (item.assignee) {
      if (*item.assignee != who) continue;
    } else if ((item.executor.kind == Executor::Kind::Agent) != agent) {
      continue;
    }
    if (item.lock && (agent || !s.owns_lock(*item.lock))) continue;
    if (agent && item.recurrence) {
      const auto completions = s.series_completions(item.id).first;
      const bool just_done = std::any_of(completions.begin(), completions.end(), [now](const Completion& c) {
        return add_capped(c.done_at, kAfterCompletionMs) > now;
      });
      if (just_done) continue;
    }
    out.push_back(item.id);
  }
  return out;
}

}  // namespace orvane::listing
