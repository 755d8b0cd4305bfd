// The project lists the runner's periodic jobs are made from: the projects
// that run the delivery process and those linked to the flag service, and
// the short-id prefix that names each job.
#include <algorithm>
#include <limits>
#include <utility>

#include "store/queries.h"
#include "store/store.h"

namespace orvane {

// Tries the entity's own prefix when it is a project, then those of the projects it joined, then
// falls back to "TD".
std::string Store::short_id_prefix(std::string_view entity) const {
  auto own = [this](std::string_view p) -> std::optional<std::string_view> {
    auto x = str_view(p, "prefix");
    // An empty prefix counts as none, so the search goes on.
    if (!x || x->empty()) return std::nullopt;
    return x;
  };
  if (is_item(entity) && type_of(entity) == ItemType::Project)
    if (auto p = own(entity)) return std::string(*p);
  // The project joined first comes first.
  std::vector<std::pair<std::int64_t, std::string>> joined;
  for (std::string& p : members(entity, "project/")) {
    const Fact* f = log_.winner(entity, "project/" + p);
    // A membership without a winning fact gets the greatest time and sorts last. Equal times are
    // ordered by project id.
    joined.emplace_back(f ? f->ts : std::numeric_limits<std::int64_t>::max(), std::move(p));
  }
  std::sort(joined.begin(), joined.end());
  // Joined to A at 100 and B at 200, an entity takes B's prefix when A has none or is no longer
  // live.
  for (const auto& [ts, p] : joined)
    if (is_live_project(p))
      if (auto x = own(p)) return std::string(*x);
  return "TD";
}

std::vector<std::string> Store::stavel_projects() const {
  const std::vector<std::string_view> ids = log_.entities_with_prefix("");
  std::vector<std::pair<std::string, std::string>> keyed;
  // pos carries the scan from call to call, so the ids are walked once in total.
  std::size_t pos = 0;
  while (auto id = queries::delivery_repository(*this, ids, pos)) {
    std::string prefix = short_id_prefix(*id);
    keyed.emplace_back(std::move(prefix), std::move(*id));
  }
  // Ordered by prefix, then id, which settles projects sharing a prefix such as the "TD" fallback.
  std::sort(keyed.begin(), keyed.end());
  std::vector<std::string> out;
  out.reserve(keyed.size());
  for (auto& [prefix, id] : keyed) out.push_back(std::move(id));
  return out;
}

std::vector<std::pair<std::string, std::string>> Store::posthog_projects() const {
  const std::vector<std::string_view> ids = log_.entities_with_prefix("");
  std::vector<queries::FlagProject> rows;
  std::size_t pos = 0;
  while (auto row = queries::flag_project(*this, ids, pos)) rows.push_back(std::move(*row));
  // Oldest project first; the project id settles equal creation times.
  std::sort(rows.begin(), rows.end(), [](const queries::FlagProject& a, const queries::FlagProject& b) {
    return a.created_at != b.created_at ? a.created_at < b.created_at : a.project < b.project;
  });
  std::vector<std::pair<std::string, std::string>> out;
  out.reserve(rows.size());
  for (auto& r : rows) out.emplace_back(std::move(r.project), std::move(r.posthog_project));
  return out;
}

}  // namespace orvane
