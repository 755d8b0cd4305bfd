/*
 * Answers narrow questions about the fact log by plain scans: values under an attribute prefix,
 * facts of one entity, the first match in a list of ids, and small folds over rows. Some functions
 * read the winning fact of an attribute, while others walk the facts of an entity and pick by
 * order, time or beats, so the choice of function decides which fact counts. The scans that take
 * `pos` give one match per call and leave pos just past it; callers loop with the same list and
 * pos until none comes back. Returned Fact pointers refer to the log's own facts, not to copies.
 */
#include "store/queries.h"

#include <algorithm>
#include <array>

#include "base/text.h"
#include "log/short_id.h"
#include "store/people/contexts.h"
#include "store/delivery/delivery_settings.h"
#include "store/items/projects.h"
#include "store/reads.h"
#include "store/statuses.h"
#include "store/store.h"
#include "time/civil.h"
#include "store/entities.h"

namespace orvane::queries {
namespace {

using View = std::string_view;

using json::as_i64;

// The type is tested before the read, so the number 1 or the text "true" counts as false.
bool is_true(const json::Value& v) { return v.is_boolean() && v.get<bool>(); }

template <class Test>
std::vector<AttrFact> keep(const FactLog& log, View e, View prefix, Test test) {
  // The shared walk behind the value filters above the completion scans: the test sees the value
  // alone, and matches keep the order each_under visits them in.
  std::vector<AttrFact> out;
  each_under(log, e, prefix, [&](const AttrFact& af) {
    if (test(af.fact.v)) out.push_back(af);
  });
  return out;
}

// Compared as whole names by item_content_find, unlike the prefixes below, which stand for
// families of attributes with a varying tail.
constexpr std::array<View, 15> kItemFields = {"kind",     "type",     "title",        "status", "deleted",
                                              "archived", "parent",   "list",         "assignee", "priority",
                                              "duplicate_of", "source", "source_url", "triage_reason",
                                              "triage_reason_code"};
// Keep the count equal to the entries: a larger one would leave empty views at the end, and an
// empty prefix matches every attribute.
constexpr std::array<View, 8> kItemPrefixes = {"project/",     "tag/",       "legacy_id/",       "web_link/",
                                               "attachment/", "blocked_by/", "blocked_by_kind/", "related_to/"};
// settings_fact_find compares whole names with this list, so a change to a setting goes unnoticed
// there until the setting is listed.
constexpr std::array<View, 20> kSettingsAttrs = {
    "stavel_enabled",          "stavel_product",
    "stavel_test_command",     "stavel_owner",
    "stavel_co_owners",        "stavel_owner_github",
    "stavel_coordinator",      "stavel_coordinators_github",
    "stavel_coordinator_assignees", "stavel_fix_assignee",
    "stavel_automation_assignee", "stavel_automation_workflow_assignee",
    "stavel_escalation_assignee", "stavel_release_note_writer",
    "stavel_release_note_reviewer", "stavel_human_reviewer",
    "stavel_review_angles",    "stavel_release_angles",
    "stavel_release_angle_reviewers", "stavel_authorization"};

// The fact that beats every other of the list (the later one on a tie).
template <class Test>
const Fact* greatest(const FactLog& log, View e, Test test) {
  const Fact* best = nullptr;
  for (const Fact& f : log.facts_of(e))
    if (test(f) && (!best || !best->beats(f))) best = &f;
  return best;
}

}  // namespace

// ------------------------------------------------------------- keyed scans

std::vector<AttrFact> non_null_values(const FactLog& log, std::string_view e, std::string_view prefix) {
  return keep(log, e, prefix, [](const json::Value& v) { return !v.is_null(); });
}

std::vector<AttrFact> object_values(const FactLog& log, std::string_view e, std::string_view prefix) {
  return keep(log, e, prefix, [](const json::Value& v) { return v.is_object(); });
}

std::vector<AttrFact> values_equal_to(const FactLog& log, std::string_view e, std::string_view prefix,
                                      std::string_view text) {
  return keep(log, e, prefix,
              [&](const json::Value& v) { return v.is_string() && v.get_ref<const std::string&>() == text; });
}

std::vector<AttrFact> true_values(const FactLog& log, std::string_view e, std::string_view prefix) {
  return keep(log, e, prefix, is_true);
}

// Gives the values without their attribute names; empty texts and repeated values stay in.
std::vector<std::string> prefixed_text_values(const FactLog& log, std::string_view e, std::string_view prefix) {
  std::vector<std::string> out;
  each_under(log, e, prefix, [&](const AttrFact& af) {
    if (af.fact.v.is_string()) out.push_back(af.fact.v.get<std::string>());
  });
  return out;
}

std::optional<AttrFact> attribute_named(const FactLog& log, std::string_view e, std::string_view prefix,
                                        std::string_view name) {
  std::optional<AttrFact> out;
  each_under(log, e, prefix, [&](const AttrFact& af) {
    // `name` is the full attribute, prefix included. The walk runs to its end, and testing `out`
    // keeps the first match.
    if (!out && af.attr == name) out.emplace(af);
  });
  return out;
}

std::optional<std::int64_t> later_non_null(const FactLog& log, std::string_view e, std::string_view prefix,
                                           const Fact& than) {
  std::optional<std::int64_t> out;
  each_under(log, e, prefix, [&](const AttrFact& af) {
    // Gives the time of the first match in walk order, which need not be the earliest or the
    // latest one. A fact at exactly the same time as `than` does not count.
    if (!out && !af.fact.v.is_null() && af.fact.ts > than.ts) out = af.fact.ts;
  });
  return out;
}

// Reads a whole text as a signed decimal: "+7" and "007" give 7, while an empty text, a lone sign
// or any other character gives none.
std::optional<std::int64_t> occurrence_number(std::string_view k) {
  if (k.empty()) return std::nullopt;
  std::size_t i = 0;
  const bool neg = k[0] == '-';
  if (k[0] == '+' || k[0] == '-') i = 1;
  if (i == k.size()) return std::nullopt;
  // Accumulated as a negative number so the whole range fits.
  std::int64_t acc = 0;
  for (; i < k.size(); ++i) {
    if (k[i] < '0' || k[i] > '9') return std::nullopt;
    const int d = k[i] - '0';
    // Refuses the digit before the multiplication could overflow. With acc at -922337203685477580,
    // an 8 passes and lands exactly on the minimum, while a 9 makes the bound -922337203685477579
    // and is refused.
    if (acc < (std::numeric_limits<std::int64_t>::min() + d) / 10) return std::nullopt;
    acc = acc * 10 - d;
  }
  if (neg) return acc;
  // The minimum has no positive counterpart, so it is valid only with a minus sign. Otherwise the
  // sign is turned here: "42" runs through -4 and -42 and comes back as 42.
  if (acc == std::numeric_limits<std::int64_t>::min()) return std::nullopt;
  return -acc;
}

std::vector<std::pair<std::int64_t, std::int64_t>> completions_since(const FactLog& log, std::string_view e,
                                                                     std::int64_t since) {
  std::vector<std::pair<std::int64_t, std::int64_t>> out;
  each_under(log, e, "completion/", [&](const AttrFact& af) {
    // `since` is inclusive. It is enough that done_at is present, whereas completion_keys also
    // needs it to read as an integer.
    if (!af.fact.v.is_object() || !af.fact.v.contains("done_at") || af.fact.ts < since) return;
    // 11 is the length of "completion/". The pair is fact time, then occurrence, so comparing
    // pairs ranks by time first.
    if (auto occ = occurrence_number(af.attr.substr(11))) out.emplace_back(af.fact.ts, *occ);
  });
  return out;
}

std::pair<std::int64_t, std::int64_t> latest_completion_since(const FactLog& log, std::string_view e,
                                                              std::int64_t since,
                                                              std::pair<std::int64_t, std::int64_t> start) {
  // `start` is a floor and comes back when nothing reaches it. From (100, 3), completions (90, 9)
  // and (100, 5) give (100, 5): the time decides, then the occurrence.
  for (const auto& p : completions_since(log, e, since))
    if (!(p < start)) start = p;
  return start;
}

std::vector<std::pair<std::int64_t, std::int64_t>> completion_keys(const FactLog& log, std::string_view e) {
  std::vector<std::pair<std::int64_t, std::int64_t>> out;
  each_under(log, e, "completion/", [&](const AttrFact& af) {
    if (!af.fact.v.is_object()) return;
    auto d = af.fact.v.find("done_at");
    if (d == af.fact.v.end()) return;
    auto done = as_i64(*d);
    auto occ = occurrence_number(af.attr.substr(11));
    // The occurrence comes first here, followed by the done_at value rather than the fact's time,
    // so these pairs must not be mixed with those of completions_since.
    if (done && occ) out.emplace_back(*occ, *done);
  });
  return out;
}

std::vector<Attachment> attachments(const FactLog& log, std::string_view e) {
  std::vector<Attachment> out;
  each_under(log, e, "attachment/", [&](const AttrFact& af) {
    if (!af.fact.v.is_object()) return;  // an object only, matched key by key
    auto a = json::read<Attachment>(json::In(af.fact.v));
    // An attachment that does not read is skipped, so one bad value does not cost the others.
    if (a.ok()) out.push_back(std::move(a).value());
  });
  return out;
}

std::vector<WebLink> web_links(const FactLog& log, std::string_view e) {
  std::vector<WebLink> out;
  each_under(log, e, "web_link/", [&](const AttrFact& af) {
    auto l = json::read<WebLink>(json::In(af.fact.v));
    if (l.ok()) out.push_back(std::move(l).value());
  });
  return out;
}

std::vector<std::pair<std::string, std::string>> ordering_keys(const FactLog& log, std::string_view e) {
  std::vector<std::pair<std::string, std::string>> out;
  each_under(log, e, "order/", [&](const AttrFact& af) {
    // 6 is the length of "order/". The string test must come first, as the reference is taken from
    // a string value; an empty key counts as no key.
    if (af.fact.v.is_string() && !af.fact.v.get_ref<const std::string&>().empty())
      out.emplace_back(std::string(af.attr.substr(6)), af.fact.v.get<std::string>());
  });
  return out;
}

std::vector<std::pair<std::string, DocumentAccess>> access_rights(const FactLog& log, std::string_view e) {
  std::vector<std::pair<std::string, DocumentAccess>> out;
  each_under(log, e, "access/", [&](const AttrFact& af) {
    if (!af.fact.v.is_string()) return;
    const std::string& t = af.fact.v.get_ref<const std::string&>();
    const auto& words = json::EnumWords<DocumentAccess>::words;
    // A text that is no access word adds nothing, so the entry is missing from the result rather
    // than given a default right. The index is cast to the enum, which ties the words to its
    // order.
    for (std::size_t i = 0; i < words.size(); ++i)
      if (words[i] == t) out.emplace_back(std::string(af.attr.substr(7)), static_cast<DocumentAccess>(i));
  });
  return out;
}

void current_context_values(const Store& store, std::string_view e, std::map<std::string, std::string>& into) {
  each_under(store.log(), e, "current_context/", [&](const AttrFact& af) {
    if (!af.fact.v.is_string()) return;
    const std::string ctx(af.attr.substr(16));
    const std::string& v = af.fact.v.get_ref<const std::string&>();
    // The value counts only if it belongs to the very context its attribute names; a value filed
    // under another context is ignored. A match replaces what `into` holds for that context, and
    // its other entries stay.
    auto of = contexts::context_of_value(store, v);
    if (of && *of == ctx) into[ctx] = v;
  });
}

// ------------------------------------------------------------- facts of one entity

std::int64_t latest_fact_time(const FactLog& log, std::string_view e, std::int64_t start) {
  // `start` is a floor: an entity without facts, or with only older ones, gives it back.
  for (const Fact& f : log.facts_of(e)) start = std::max(start, f.ts);
  return start;
}

const Fact* latest_instance_of_fact(const FactLog& log, std::string_view e) {
  return greatest(log, e, [](const Fact& f) { return f.a == "instance_of" && f.v.is_string(); });
}

std::vector<const Fact*> instance_of_facts(const FactLog& log, std::string_view e) {
  std::vector<const Fact*> out;
  for (const Fact& f : log.facts_of(e))
    if (f.a == "instance_of" && f.v.is_string()) out.push_back(&f);
  return out;
}

const Fact* latest_archived_fact(const FactLog& log, std::string_view e) {
  return greatest(log, e, [](const Fact& f) { return f.a == "archived" && f.v.is_boolean(); });
}

const Fact* first_archived_fact(const FactLog& log, std::string_view e) {
  // The first in the log's order for the entity, where latest_archived_fact lets beats decide.
  for (const Fact& f : log.facts_of(e))
    if (f.a == "archived" && f.v.is_boolean()) return &f;
  return nullptr;
}

std::vector<const Fact*> text_facts(const FactLog& log, std::string_view e) {
  std::vector<const Fact*> out;
  for (const Fact& f : log.facts_of(e))
    if (f.a == "text") out.push_back(&f);
  return out;
}

const Fact* result_by_find(const FactLog& log, std::string_view e, std::int64_t ts, std::string_view by) {
  for (const Fact& f : log.facts_of(e))
    if (f.a == "result_by" && f.ts == ts && f.by == by) return &f;
  return nullptr;
}

const Fact* triage_type_find(const FactList& facts) {
  for (const Fact* f : facts)
    if (f->a == "type" && f->v.is_text("triage")) return f;
  return nullptr;
}

const Fact* result_find(const FactList& facts) {
  for (const Fact* f : facts)
    if (f->a == "result") return f;
  return nullptr;
}

// Gives the first listed fact about a setting, not the newest.
const Fact* settings_fact_find(const FactList& facts) {
  for (const Fact* f : facts)
    if (std::find(kSettingsAttrs.begin(), kSettingsAttrs.end(), View(f->a)) != kSettingsAttrs.end()) return f;
  return nullptr;
}

bool any_after(const FactList& facts, std::int64_t ts) {
  // Strictly later: a fact at exactly `ts` does not count, and an empty list gives false.
  return std::any_of(facts.begin(), facts.end(), [&](const Fact* f) { return f->ts > ts; });
}

const Fact* facts_of_find_unsealed(const FactLog& log, const std::vector<std::string>& entities,
                                   std::string_view own_device, const std::function<bool(const Fact&)>& covered,
                                   const std::function<bool(const Fact&)>& held) {
  constexpr std::uint64_t kAgainFrom = std::uint64_t{1} << 52;
  for (const std::string& e : entities)
    for (const Fact& f : log.facts_of(e)) {
      if (covered(f)) continue;
      // `held` is asked only about the own device's facts numbered below kAgainFrom. Facts of
      // other devices, and own ones from that number on, are passed over only when `covered`
      // accepts them.
      if (f.dev == own_device && f.seq < kAgainFrom && held(f)) continue;
      return &f;
    }
  return nullptr;
}

bool any_newer(const FactList& facts, const Fact& than, std::string_view entity) {
  return std::any_of(facts.begin(), facts.end(), [&](const Fact* f) {
    // The entity's own "archived" fact is left out, but the same attribute on another entity still
    // counts as newer.
    return f->beats(than) && !(f->e == entity && f->a == "archived");
  });
}

bool any_unmatched(const FactList& facts, const std::function<bool(const Fact&)>& seen) {
  return std::any_of(facts.begin(), facts.end(), [&](const Fact* f) { return !seen(*f); });
}

std::optional<std::pair<int, const Fact*>> closing_change_since(const Store& store, std::string_view e,
                                                                std::int64_t ts, const std::set<std::string>& attrs) {
  // The type is needed because a status word is looked up among the statuses of that item type.
  const ItemType type = entities::type_of(store, e);
  std::optional<std::pair<int, const Fact*>> best;
  for (const Fact& f : store.log().facts_of(e)) {
    if (f.ts <= ts) continue;
    int cls = -1;
    // The order of the tests decides the class. A true "deleted" gives 2 even if `attrs` lists it,
    // and a status change gives 0 rather than 1 when `attrs` contains "status". A status unknown
    // for the type does not count.
    if (f.a == "deleted" && is_true(f.v)) {
      cls = 2;
    } else if (attrs.count(f.a)) {
      cls = 0;
    } else if (f.a == "status" && f.v.is_string()) {
      const auto* s = statuses::find(type, f.v.get_ref<const std::string&>());
      if (s && s->group == StatusGroup::Closed) cls = 1;
    }
    if (cls < 0) continue;
    // beats alone picks among the matches; the class does not rank them, so an attribute change
    // that beats a deletion is the one returned.
    if (!best || !best->second->beats(f)) best = std::make_pair(cls, &f);
  }
  return best;
}

std::optional<AttrFact> item_content_find(const FactLog& log, std::string_view e) {
  // Only the attribute's name is tested, not its value, and the first match in the log's order is
  // returned.
  for (const auto& af : log.attrs(e)) {
    if (std::find(kItemFields.begin(), kItemFields.end(), af.attr) != kItemFields.end()) return af;
    for (View p : kItemPrefixes)
      if (af.attr.starts_with(p)) return af;
  }
  return std::nullopt;
}

// ------------------------------------------------------------- scans over ids

bool is_live_item(const FactLog& log, std::string_view id) {
  // An entity without a textual kind is not an item. A "deleted" fact that is not true leaves it
  // live, so a restored item counts again.
  const Fact* k = log.winner(id, "kind");
  if (!k || !k->v.is_string() || k->v.get_ref<const std::string&>() != "item") return false;
  const Fact* d = log.winner(id, "deleted");
  return !(d && is_true(d->v));
}

std::optional<std::string> item_code_match(const FactLog& log, const std::vector<std::string>& ids,
                                           std::string_view code) {
  // `code` may be any leading part of the full code, compared with case, and the first id in the
  // list wins when several fit. An empty code fits the first live item, and one longer than 16
  // characters fits none.
  for (const std::string& id : ids)
    if (is_live_item(log, id) && short_id::full_code(id).compare(0, code.size(), code) == 0 &&
        code.size() <= 16)
      return id;
  return std::nullopt;
}

std::optional<std::string> flagged_keyed(const FactLog& log, const std::vector<std::string>& ids,
                                         std::string_view attr) {
  for (const std::string& id : ids) {
    if (!is_live_item(log, id)) continue;
    const Fact* f = log.winner(id, attr);
    if (f && is_true(f->v)) return id;
  }
  return std::nullopt;
}

std::optional<std::string> goal_instance(const FactLog& log, const std::vector<std::string>& ids,
                                         std::string_view goal) {
  // The kind is not tested: whatever is not deleted and points at the goal through goal_of
  // qualifies.
  for (const std::string& id : ids) {
    const Fact* d = log.winner(id, "deleted");
    if (d && is_true(d->v)) continue;
    const Fact* g = log.winner(id, "goal_of");
    if (g && g->v.is_text(goal)) return id;
  }
  return std::nullopt;
}

std::optional<std::string> avatar_digest(const FactLog& log, const std::vector<std::string>& ids) {
  for (const std::string& id : ids) {
    const Fact* k = log.winner(id, "kind");
    if (!k || !k->v.is_string() || k->v.get_ref<const std::string&>() != "participant") continue;
    const Fact* d = log.winner(id, "deleted");
    if (d && is_true(d->v)) continue;
    const Fact* a = log.winner(id, "avatar");
    // Only the length is tested, not the characters; an avatar text of another length is passed
    // over and the search goes on.
    if (a && a->v.is_string() && a->v.get_ref<const std::string&>().size() == 64) return a->v.get<std::string>();
  }
  return std::nullopt;
}

std::optional<std::string> first_of_kind(const FactLog& log, const std::vector<std::string>& ids,
                                         std::string_view kind, bool live_only) {
  for (const std::string& id : ids) {
    const Fact* k = log.winner(id, "kind");
    if (!k || !k->v.is_string() || k->v.get_ref<const std::string&>() != kind) continue;
    // Without live_only a deleted entity of the kind is returned too.
    if (live_only) {
      const Fact* d = log.winner(id, "deleted");
      if (d && is_true(d->v)) continue;
    }
    return id;
  }
  return std::nullopt;
}

std::optional<std::string> delivery_repository(const Store& store, const IdRun& ids, std::size_t& pos) {
  while (pos < ids.size()) {
    // pos moves before the tests, so rejected ids are not looked at again and the next call starts
    // after the match.
    const View id = ids[pos++];
    if (!projects::is_live_project(store, id)) continue;
    auto repo = reads::str_view(store, id, "github_repo");
    if (!repo || repo->empty()) continue;
    // The switch is read from the values this call returns, not from the attribute's plain winner,
    // so a stavel_enabled missing from them leaves the project out. It comes after the two simpler
    // tests, which spare the lookup for projects without a repository.
    const delivery_settings::StavelSealed sealed = delivery_settings::trusted_stavel_sealed(store, id);
    auto on = sealed.values.find("stavel_enabled");
    if (on != sealed.values.end() && is_true(on->second)) return std::string(id);
  }
  return std::nullopt;
}

std::optional<FlagProject> flag_project(const Store& store, const IdRun& ids, std::size_t& pos) {
  while (pos < ids.size()) {
    const View id = ids[pos++];
    if (!projects::is_live_project(store, id)) continue;
    auto text = reads::str_view(store, id, "posthog_project");
    // An empty text links to nothing: a job for it would fail at every pass.
    if (!text || text->empty()) continue;
    // The creation time travels with the row because Store::posthog_projects sorts by it.
    return FlagProject{entities::created_at(store, id), std::string(id), std::string(*text)};
  }
  return std::nullopt;
}

namespace {

std::optional<std::string> text_of(const FactLog& log, View e, View a) {
  const Fact* f = log.winner(e, a);
  // None means no fact or a value that is not text; an empty text is returned as it is.
  if (!f || !f->v.is_string()) return std::nullopt;
  return f->v.get<std::string>();
}

}  // namespace

std::optional<SuggestionRow> change_suggestion(const FactLog& log, const IdRun& ids, std::size_t& pos,
                                               std::optional<std::string_view> item) {
  while (pos < ids.size()) {
    const View id = ids[pos++];
    const Fact* kind = log.winner(id, "kind");
    if (!kind || !kind->v.is_string() || kind->v.get_ref<const std::string&>() != "change_suggestion") continue;
    auto on = text_of(log, id, "item");
    // A suggestion without a textual item is skipped even when the caller asks for no particular
    // item.
    if (!on) continue;
    // Made anew for each candidate, so a rejected one leaves nothing behind. Field and value are
    // filled before the item filter because the merge case below reads them.
    SuggestionRow row;
    row.field = text_of(log, id, "field");
    if (const Fact* v = log.winner(id, "value")) row.value = v->v;
    if (item && *on != *item) {
      // A merge suggestion also belongs to the item it would fold in.
      if (row.field != "merge" || !row.value.is_object()) continue;
      // A merge suggestion on item A whose value has "merged" set to B is found when asking for A
      // and for B, but not for C.
      auto merged = row.value.find("merged");
      if (merged == row.value.end() || !merged->is_string() || merged->get_ref<const std::string&>() != *item)
        continue;
    }
    row.id = std::string(id);
    row.item = std::move(*on);
    row.reason = text_of(log, id, "reason");
    row.author = text_of(log, id, "author");
    // Points at the log's own fact rather than a copy, so the row must not be kept beyond the log.
    row.kind = kind;
    row.replaces = text_of(log, id, "replaces");
    // An outcome that is not an object is left unset, as if there were none.
    if (const Fact* o = log.winner(id, "outcome"); o && o->v.is_object()) row.outcome = o->v;
    return row;
  }
  return std::nullopt;
}

std::optional<std::string> node_id(const IdRun& ids, std::size_t& pos) {
  constexpr View kNode = "node:";
  while (pos < ids.size()) {
    const View id = ids[pos++];
    // The id is returned without its "node:" prefix, and ids of other entities are passed over.
    if (id.starts_with(kNode)) return std::string(id.substr(kNode.size()));
  }
  return std::nullopt;
}

std::optional<std::pair<std::string, std::uint64_t>> device_with_rows(
    const std::vector<std::string>& devices, const std::map<std::string, std::uint64_t>& a,
    const std::map<std::string, std::uint64_t>& b) {
  for (const std::string& d : devices) {
    // Counts from both maps are added, with a device missing from one counting as 0 there: 2 in
    // `a` and 3 in `b` give 5. The order of `devices` decides which one is reported first.
    std::uint64_t total = 0;
    if (auto it = a.find(d); it != a.end()) total += it->second;
    if (auto it = b.find(d); it != b.end()) total += it->second;
    if (total) return std::make_pair(d, total);
  }
  return std::nullopt;
}

std::optional<std::pair<std::string, std::uint64_t>> uncovered_device(
    const std::vector<std::pair<std::string, std::uint64_t>>& tops, const RangeMap& sets) {
  for (const auto& [dev, top] : tops) {
    if (top == 0) continue;
    auto it = sets.find(dev);
    // A device without a range set holds nothing. With top 10 and 7 numbers held between 1 and 10,
    // the result is the device and 3.
    const std::uint64_t held = it == sets.end() ? 0 : it->second.count_in(1, top);
    if (held < top) return std::make_pair(dev, top - held);
  }
  return std::nullopt;
}

// ------------------------------------------------------------- small folds

std::uint64_t greatest_range_end(const std::vector<json::Value>& pairs, std::uint64_t start) {
  constexpr std::uint64_t kLimit = std::uint64_t{1} << 52;
  for (const json::Value& p : pairs) {
    // A malformed pair is passed over rather than failing the fold; a negative or fractional bound
    // makes it malformed.
    if (!p.is_array() || p.size() != 2 || !p[0].is_number_unsigned() || !p[1].is_number_unsigned()) continue;
    const auto first = p[0].get<std::uint64_t>();
    if (first >= kLimit) continue;
    // The end is capped just below kLimit, so a range that starts under the limit and runs past it
    // still counts. From start 4, the pairs [1,5] and [3,9] give 9.
    start = std::max(start, std::min(p[1].get<std::uint64_t>(), kLimit - 1));
  }
  return start;
}

std::int64_t smallest_named(const std::vector<std::pair<std::string, std::int64_t>>& rows, std::string_view name,
                            std::int64_t start) {
  // `start` is a ceiling as well as the answer when no row has the name: from 50, rows a=70, b=10
  // and a=30 give 30 for "a".
  for (const auto& [n, v] : rows)
    if (n == name) start = std::min(start, v);
  return start;
}

std::size_t intern(std::vector<std::string>& table, std::string_view text) {
  // A text already in the table gives back its index. New texts go to the end, so indexes handed
  // out earlier stay valid as long as the table only grows through here.
  for (std::size_t i = 0; i < table.size(); ++i)
    if (table[i] == text) return i;
  table.emplace_back(text);
  return table.size() - 1;
}

// ------------------------------------------------------------- helpers

std::string feed_excerpt(std::string_view text) {
  std::string joined;
  // Joining the words with single spaces collapses line breaks and runs of spaces before the
  // length is measured.
  for (std::string_view w : text_words(text)) {
    if (!joined.empty()) joined.push_back(' ');
    joined.append(w);
  }
  std::size_t i = 0, n = 0;
  // Counts characters by next_scalar while `i` keeps the byte offset, so the cut does not fall
  // inside a multi-byte character.
  while (i < joined.size() && n < 160) {
    next_scalar(joined, i);
    ++n;
  }
  // A text of exactly 160 characters has reached its end and is returned whole; one of 161 is cut
  // to 160 and gets the ellipsis.
  if (i >= joined.size()) return joined;
  return joined.substr(0, i) + "…";
}

std::int64_t season_year(std::int64_t ms, bool calendar) {
  const std::int64_t day = civil::day_of(ms);
  const civil::Date d = civil::civil_from_days(day);
  // Without `calendar` the year runs from July to June and is named by its first half: March 2024
  // gives 2023 and July 2024 gives 2024. With `calendar` both give 2024.
  if (calendar || d.month >= 7) return d.year;
  return d.year - 1;
}

}  // namespace orvane::queries
