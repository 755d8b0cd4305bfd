// Row steps of the listings: see listing_rows.h.
#include "store/listing_rows.h"

#include <algorithm>

#include "store/people/agent_keys.h"
#include "store/reads.h"
#include "store/time/series.h"
#include "store/store.h"

namespace orvane::listing {

namespace {

// An absent attribute and an empty text both come back as nullopt, so callers have one case for
// "none". The result is a copy and does not depend on the view that was read.
std::optional<std::string> non_empty_text(const Store& s, std::string_view entity, const std::string& attr) {
  auto v = reads::str_view(s, entity, attr);
  if (!v || v->empty()) return std::nullopt;
  return std::string(*v);
}

bool is_empty_container(const json::Value& v) { return (v.is_array() || v.is_object()) && v.empty(); }

}  // namespace

std::vector<ExternalCalendar> distinct_calendars(const std::vector<ExternalCalendar>& calendars) {
  // With source "cal" and account "ann", only the id "cal:ann" is the own form; a calendar without
  // an account never has it.
  auto own_form = [](const ExternalCalendar& c) { return c.account && c.id == c.source + ":" + *c.account; };
  // The own-form ids are gathered in a pass of their own, because an own-form calendar may stand
  // after another one with the same id, which the second pass must already know to skip.
  std::set<std::string> owned;
  for (const ExternalCalendar& c : calendars)
    if (own_form(c)) owned.insert(c.id);
  std::set<std::string> seen;
  std::vector<ExternalCalendar> out;
  for (const ExternalCalendar& c : calendars) {
    if (!own_form(c) && owned.count(c.id)) continue;
    if (seen.insert(c.id).second) out.push_back(c);
  }
  return out;
}

std::vector<WebLink> links_with_pr_state(const Store& s, std::string_view entity) {
  constexpr std::string_view kPrefix = "web_link/";
  std::vector<WebLink> out;
  for (const auto& af : s.log().attrs_with_prefix(entity, kPrefix)) {
    // Stops at the first attribute outside the prefix, so the links must lie next to each other in
    // the log's order.
    if (!af.attr.starts_with(kPrefix)) break;
    auto link = json::read<WebLink>(json::In(af.fact.v));
    if (!link.ok()) continue;
    // The key ties a link to its state: "web_link/42" gives "42", which is then looked up as
    // "pr_status/42".
    const std::string key(af.attr.substr(kPrefix.size()));
    WebLink l = std::move(link).value();
    // These three assignments replace whatever the stored link value carried, also with none when
    // the attribute is absent or empty.
    l.pr_status = non_empty_text(s, entity, "pr_status/" + key);
    l.pr_reviews = non_empty_text(s, entity, "pr_reviews/" + key);
    l.branch_pr = non_empty_text(s, entity, "branch_pr/" + key);
    out.push_back(std::move(l));
  }
  return out;
}

std::vector<Write> web_link_removals(const std::set<std::string>& keys) {
  std::vector<Write> out;
  for (const std::string& k : keys) out.emplace_back("web_link/" + k, json::Value());
  return out;
}

std::vector<NodeKey> node_records(const Store& s, const std::vector<std::string>& ids,
                                  const std::vector<std::string>& catalogue) {
  std::vector<NodeKey> out;
  for (const std::string& id : ids) {
    NodeState state = agent_keys::node_state(s, id, catalogue);
    for (NodeKey& k : state.keys) out.push_back(std::move(k));
  }
  return out;
}

std::vector<Write> shown_marks(const std::vector<std::string>& rows, const std::set<std::string>& shown,
                               std::string_view session) {
  std::vector<Write> out;
  // `shown` is not updated here, so an id that is twice in `rows` gives two equal writes.
  for (const std::string& id : rows)
    if (!shown.count(id)) out.emplace_back("shown/" + id, json::Value(std::string(session)));
  return out;
}

std::vector<std::pair<std::uint64_t, std::string>> non_instance_ranks(
    const Store& s, const std::vector<std::vector<std::string>>& lists) {
  std::vector<std::pair<std::uint64_t, std::string>> out;
  // An id without a rank gets 0 and stays in the result; an id found in two lists appears twice.
  for (const auto& list : lists)
    for (const std::string& id : list)
      if (!reads::str_view(s, id, "instance_of")) out.emplace_back(series::occurrence_rank(s, id).value_or(0), id);
  return out;
}

std::vector<std::string> flag_projects(const Store& s, const std::vector<std::string>& entities) {
  std::vector<std::string> out;
  for (const std::string& e : entities)
    if (auto p = reads::str_view(s, e, "posthog_project")) out.emplace_back(*p);
  return out;
}

std::vector<Write> changed_settings(std::vector<Write> writes, const json::Value& settings, bool only_changes) {
  if (!only_changes) return writes;
  const json::Value null;
  std::vector<Write> out;
  for (Write& w : writes) {
    const json::Value& given = w.second;
    const bool given_null = (given.is_boolean() && !given.get<bool>()) || is_empty_container(given);
    // Stays null when `settings` is no object or lacks the name; both cases then compare as null.
    const json::Value* stored = nullptr;
    if (settings.is_object()) {
      auto it = settings.find(w.first);
      if (it != settings.end()) stored = &*it;
    }
    const bool stored_null = !stored || is_empty_container(*stored) ||
                             (w.first == "stavel_enabled" && stored->is_boolean() && !stored->get<bool>());
    // The null forms serve only this comparison. Writing false to a missing setting compares null
    // with null and is dropped; writing false over a stored true is kept, and goes out as false,
    // not as null.
    const bool same = json::equal(given_null ? null : given, stored_null ? null : *stored);
    if (!same) out.push_back(std::move(w));
  }
  return out;
}

std::vector<std::string> blob_paths(const std::vector<std::string>& first, const std::vector<std::string>& second,
                                    std::size_t limit) {
  std::vector<std::string> out;
  for (const auto* names : {&first, &second})
    for (const std::string& n : *names) {
      // The limit spans both lists: with three names in `first` and a limit of 4, one name of
      // `second` is taken. Tested before the push, so a limit of 0 gives nothing.
      if (out.size() >= limit) return out;
      out.push_back("blobs/" + n);
    }
  return out;
}

}  // namespace orvane::listing
