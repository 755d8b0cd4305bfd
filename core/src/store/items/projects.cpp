// The project lists the runner's periodic jobs are made from: the projects
// that run the delivery process and those linked to the flag service, and
// the short-id prefix that names each job.
#include "store/items/projects.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "store/index.h"
#include "store/queries.h"
#include "store/reads.h"
#include "store/store.h"
#include "store/entities.h"

namespace orvane {


// Tries three sources in turn and takes the first that gives text, so the result is never empty.
std::string projects::short_id_prefix(const Store& store, std::string_view entity) {
  // An empty `prefix` counts as none, so clearing the field lets the search go on to the next
  // source.
  auto own = [&store](std::string_view p) -> std::optional<std::string_view> {
    auto x = reads::str_view(store, p, "prefix");
    if (!x || x->empty()) return std::nullopt;
    return x;
  };
  // A project without a prefix of its own falls through and is treated like any other item, by the
  // projects it has joined.
  if (entities::is_item(store, entity) && entities::type_of(store, entity) == ItemType::Project)
    if (auto p = own(entity)) return std::string(*p);
  // The project joined first comes first.
  std::vector<std::pair<std::int64_t, std::string>> joined;
  for (std::string& p : entities::members(store, entity, "project/")) {
    // The membership fact's timestamp stands for the time of joining. Without a fact the maximum
    // is used, which sorts that project last.
    const Fact* f = store.log().winner(entity, "project/" + p);
    joined.emplace_back(f ? f->ts : std::numeric_limits<std::int64_t>::max(), std::move(p));
  }
  // Equal timestamps fall back to the id, so the same facts give the same prefix on every run.
  std::sort(joined.begin(), joined.end());
  // With A joined at 100 but deleted, B at 200 without a prefix and C at 300 with "WEB", the loop
  // passes over A and B and gives "WEB".
  for (const auto& [ts, p] : joined)
    if (projects::is_live_project(store, p))
      if (auto x = own(p)) return std::string(*x);
  return "TD";
}

std::string projects::short_id(const Store& store, const Index& index, std::string_view id) {
  return projects::short_id_prefix(store, id) + "-" + std::string(index.short_code(id));
}

std::vector<std::string> projects::stavel_projects(const Store& store) {
  const std::vector<std::string_view> ids = store.log().entities_with_prefix("");
  std::vector<std::pair<std::string, std::string>> keyed;
  std::size_t pos = 0;
  // `pos` carries the place in `ids` from one call to the next, so it must start at 0 and stay
  // outside the loop.
  while (auto id = queries::delivery_repository(store, ids, pos)) {
    // Worked out before the next line moves the id away.
    std::string prefix = projects::short_id_prefix(store, *id);
    keyed.emplace_back(std::move(prefix), std::move(*id));
  }
  // Pairs compare by prefix, then id, so two projects that both fall back to "TD" still come in a
  // fixed order.
  std::sort(keyed.begin(), keyed.end());
  std::vector<std::string> out;
  out.reserve(keyed.size());
  for (auto& [prefix, id] : keyed) out.push_back(std::move(id));
  return out;
}

std::vector<std::pair<std::string, std::string>> projects::posthog_projects(const Store& store) {
  const std::vector<std::string_view> ids = store.log().entities_with_prefix("");
  std::vector<queries::FlagProject> rows;
  std::size_t pos = 0;
  while (auto row = queries::flag_project(store, ids, pos)) rows.push_back(std::move(*row));
  // The id settles equal creation times; without it the order of such projects would be left open,
  // since std::sort is not stable.
  std::sort(rows.begin(), rows.end(), [](const queries::FlagProject& a, const queries::FlagProject& b) {
    return a.created_at != b.created_at ? a.created_at < b.created_at : a.project < b.project;
  });
  std::vector<std::pair<std::string, std::string>> out;
  out.reserve(rows.size());
  for (auto& r : rows) out.emplace_back(std::move(r.project), std::move(r.posthog_project));
  return out;
}

// namespace store

bool projects::is_live_project(const Store& store, std::string_view id) {
  // Liveness is checked first, so the type is read only for a live item.
  return entities::is_live_item(store, id) && entities::type_of(store, id) == ItemType::Project;
}

Result<void> projects::require_project(const Store& store, std::string_view id) {
  // A deleted project and a live item of another type are refused alike, with the same message.
  if (!projects::is_live_project(store, id))
    return store::invalid("projects", std::string(id) + " is not an item of type project");
  return {};
}

}  // namespace orvane
