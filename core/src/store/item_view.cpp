// The item view: one Item built from an entity's facts and the read-model
// snapshot, and the small item reads it is made of.
#include <algorithm>
#include <cstdio>
#include <iostream>
#include <tuple>

#include "model/links.h"
#include "store/isolate.h"
#include "store/queries.h"
#include "store/time_internal.h"
#include "store/statuses.h"
#include "store/store.h"
#include "base/text.h"

namespace orvane {
namespace {

using View = std::string_view;

bool starts_with(View s, View p) { return s.substr(0, p.size()) == p; }

using json::as_i64;

std::optional<std::uint64_t> as_u64(const json::Value& v) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v.get<std::int64_t>());
  return std::nullopt;
}

template <class T>
std::optional<T> read_as(const json::Value* v) {
  if (!v) return std::nullopt;
  auto r = json::read<T>(json::In(*v));
  if (!r.ok()) return std::nullopt;
  return std::move(r).value();
}

template <class E>
std::optional<E> word_of(View text) {
  const auto& words = json::EnumWords<E>::words;
  for (std::size_t i = 0; i < words.size(); ++i)
    if (words[i] == text) return static_cast<E>(i);
  return std::nullopt;
}

std::optional<std::string> present(std::optional<std::string> s) {
  if (s && s->empty()) return std::nullopt;
  return s;
}

}  // namespace

// ------------------------------------------------------------- item reads

std::optional<time::When> Store::when_raw(std::string_view id, time::Output output) const {
  const char* attr = output == time::Output::Due ? "due" : output == time::Output::Available ? "available" : nullptr;
  if (!attr) return std::nullopt;
  return read_as<time::When>(value_of(id, attr));
}

time::Resolution Store::resolve_time(std::string_view id, time::Output output) const {
  return store::time_detail::resolve(*this, id, output);
}

std::optional<Recurrence> Store::recurrence_of(std::string_view id) const {
  const json::Value* v = value_of(id, "recurrence");
  if (!v) return std::nullopt;
  return Recurrence::from_stored(*v);
}

std::optional<std::uint64_t> Store::occurrence_rank(std::string_view id) const {
  const json::Value* v = value_of(id, "occurrence");
  return v ? as_u64(*v) : std::nullopt;
}

std::optional<std::int64_t> Store::instance_occurrence_start(std::string_view id) const {
  const json::Value* v = value_of(id, "occurrence_start");
  if (!v) return std::nullopt;
  auto u = as_u64(*v);
  if (!u || *u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
  return static_cast<std::int64_t>(*u);
}

std::vector<Completion> Store::completions_of(std::string_view id) const {
  std::vector<Completion> out;
  for (const auto& af : log_.attrs_with_prefix(id, "completion/")) {
    if (!starts_with(af.attr, "completion/")) break;
    auto occ = queries::occurrence_number(af.attr.substr(11));
    if (!occ || !af.fact.v.is_object()) continue;
    auto d = af.fact.v.find("done_at");
    if (d == af.fact.v.end()) continue;
    auto done = as_i64(*d);
    if (!done) continue;
    out.push_back(Completion{*occ, *done});
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const Completion& a, const Completion& b) { return a.occurrence < b.occurrence; });
  return out;
}

std::pair<std::vector<Completion>, std::uint64_t> Store::series_completions(std::string_view id) const {
  std::vector<Completion> list = completions_of(id);
  const json::Value* p = value_of(id, "series_prior");
  if (p && p->is_object()) {
    auto c = p->find("count");
    auto o = p->find("occurrence");
    auto d = p->find("done_at");
    if (c != p->end() && o != p->end() && d != p->end()) {
      auto count = as_u64(*c);
      auto occ = as_i64(*o);
      auto done = as_i64(*d);
      if (count && *count > 0 && occ && done) {
        list.insert(list.begin(), Completion{*occ, *done});
        return {std::move(list), *count - 1};
      }
    }
  }
  return {std::move(list), 0};
}

std::optional<Interval> Store::occurrence_to_complete(std::string_view id) const {
  auto rule = recurrence_of(id);
  if (!rule) return std::nullopt;
  auto [completions, extra] = series_completions(id);
  return occurrence_with(id, *rule, completions, extra);
}

std::map<std::string, std::string> Store::served_occurrences() const {
  auto idx = index();
  std::map<std::string, std::tuple<std::uint64_t, std::int64_t, std::string>> best;
  for (const IndexedItem& e : idx->live()) {
    if (e.group == StatusGroup::Closed || !recurrence_of(e.id)) continue;
    auto key = series_key(e.id);
    if (!key) continue;
    auto rank = std::make_tuple(occurrence_rank(e.id).value_or(0), created_at(e.id), e.id);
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

bool Store::served_in_series(std::string_view id, const std::map<std::string, std::string>& served) const {
  auto key = series_key(id);
  if (!key) return true;
  if (is_archived(id)) return false;
  auto it = served.find(*key);
  return it != served.end() && it->second == id;
}

std::optional<std::string> Store::live_list_of(std::string_view id) const {
  auto l = str_view(id, "list");
  if (!l || l->empty()) return std::nullopt;
  if (!is_kind(*l, "list") || is_deleted(*l)) return std::nullopt;
  return std::string(*l);
}

bool Store::in_inbox(std::string_view id) const {
  const ItemType t = type_of(id);
  if (t == ItemType::Project || t == ItemType::Triage) return false;
  if (live_list_of(id)) return false;
  for (const std::string& p : members(id, "project/"))
    if (is_item(p) && !is_deleted(p) && type_of(p) == ItemType::Project) return false;
  return true;
}

std::vector<WebLink> Store::web_links_of(std::string_view id) const {
  std::vector<WebLink> out;
  for (const auto& af : log_.attrs_with_prefix(id, "web_link/")) {
    if (!starts_with(af.attr, "web_link/")) break;
    auto r = json::read<WebLink>(json::In(af.fact.v));
    if (r.ok()) out.push_back(std::move(r).value());
  }
  return out;
}

Executor Store::executor_of(std::string_view id) const {
  const json::Value* v = value_of(id, "executor");
  if (!v || !v->is_object()) return Executor::human();
  auto t = v->find("type");
  if (t != v->end() && t->is_string() && (*t == "agent" || *t == "prompt")) return Executor::agent();
  return Executor::human();
}

std::string Store::prefix_of(std::string_view id) const {
  auto own = [this](View p) -> std::optional<std::string> {
    if (type_of(p) != ItemType::Project) return std::nullopt;
    auto x = str_view(p, "prefix");
    if (!x || x->empty()) return std::nullopt;
    return std::string(*x);
  };
  if (auto p = own(id)) return *p;
  for (const std::string& p : members(id, "project/"))
    if (is_item(p) && !is_deleted(p))
      if (auto x = own(p)) return *x;
  return "TD";
}

BlockKind Store::blocked_by_kind(std::string_view item, std::string_view blocker) const {
  auto k = str_view(item, "blocked_by_kind/" + std::string(blocker));
  return k && *k == "implementation" ? BlockKind::Implementation : BlockKind::Release;
}

bool Store::still_blocks(std::string_view item, std::string_view blocker) const {
  if (!is_item(blocker) || is_deleted(blocker)) return false;
  if (status_group(blocker) == StatusGroup::Closed) return false;
  if (blocked_by_kind(item, blocker) == BlockKind::Release) return true;
  const ItemType t = type_of(blocker);
  const auto& table = statuses::table(t);
  auto deploy = std::find_if(table.begin(), table.end(), [](const auto& s) { return s.id == "to_deploy"; });
  if (deploy == table.end()) return true;
  auto res = statuses::resolve(t, status_of(blocker));
  if (!res.ok()) return true;
  return *res < &*deploy;
}

std::optional<StepSpec> Store::release_step_of(std::string_view id) const {
  return read_as<StepSpec>(value_of(id, "release_step"));
}

std::optional<FlagState> Store::flag_state(std::string_view id) const {
  if (type_of(id) != ItemType::Feature) return std::nullopt;
  auto flag = str_view(id, "flag");
  if (!flag || flag->empty()) return std::nullopt;
  auto st = read_as<FlagState>(value_of(id, "flag_state"));
  if (!st || st->key != *flag) return std::nullopt;
  return st;
}

bool Store::is_available(std::string_view id, std::int64_t now) const {
  const time::Resolution a = resolve_time(id, time::Output::Available);
  if (a.state == time::Resolution::State::Known && a.start > now) return false;
  if (snooze_of(id, now)) return false;
  if (auto goal = goal_progress(id, now); goal && goal->remaining == 0) return false;
  return true;
}

std::int64_t Store::updated_at(std::string_view entity) const {
  std::int64_t out = 0;
  for (const Fact& f : log_.facts_of(entity)) out = std::max(out, f.ts);
  return out;
}

std::vector<std::string> Store::items_with_code(std::string_view code) const {
  auto idx = index();
  std::vector<std::string> out;
  for (std::string& id : idx->ids_with_code(code))
    if (!is_deleted(id)) out.push_back(std::move(id));
  std::sort(out.begin(), out.end());
  return out;
}

// ------------------------------------------------------------- building

std::optional<Item> Store::build_item(std::string_view id, const Index& index) const {
  std::optional<Item> out(std::in_place);
  if (!build_item_into(id, index, *out)) out.reset();
  return out;
}

bool Store::build_item_into(std::string_view id, const Index& index, Item& out, ItemParts parts) const {
  bool built = false;
  const bool ok = isolate::isolated([&] { return "reading the item " + std::string(id); },
                                    [&] { built = fill_item(id, index, out, parts); });
  return ok && built;
}

Result<Item> Store::get_item(std::string_view id) const {
  std::optional<Item> item;
  {
    auto idx = index();
    item = build_item(id, *idx);
  }
  if (!item) return Error::item_not_found(std::string(id));
  return std::move(*item);
}

std::optional<Item> Store::build_item_unguarded(std::string_view id, const Index& index) const {
  std::optional<Item> out(std::in_place);
  if (!fill_item(id, index, *out, kAllItemParts)) out.reset();
  return out;
}

bool Store::fill_item(std::string_view id_in, const Index& index, Item& it, ItemParts parts) const {
  if (!is_item(id_in) || is_deleted(id_in)) return false;
  const std::string id(id_in);
  const std::int64_t now = clock_->now_ms();
  const bool rest = has_part(parts, ItemPart::Rest);
  it.id = id;
  it.type = type_of(id);
  it.title = str_attr(id, "title").value_or("");
  it.list = present(str_attr(id, "list"));
  it.status = status_with(id, index.children());
  it.priority.reset();
  if (auto p = str_view(id, "priority")) it.priority = word_of<Priority>(*p);
  it.order.clear();
  for (const auto& af : log_.attrs_with_prefix(id, "order/")) {
    if (!starts_with(af.attr, "order/")) break;
    if (af.fact.v.is_string() && !af.fact.v.get_ref<const std::string&>().empty())
      it.order[std::string(af.attr.substr(6))] = af.fact.v.get<std::string>();
  }
  it.created_at = created_at(id);
  if (has_part(parts, ItemPart::Tags)) it.tags = members(id, "tag/");
  if (has_part(parts, ItemPart::Contexts)) {
    // Its own and inherited contexts, kept in the snapshot.
    const ItemContexts& contexts = index.context_for(id);
    it.contexts = contexts.own;
    it.inherited_contexts = contexts.inherited;
  }
  if (has_part(parts, ItemPart::Assignee)) {
    it.assignee = present(str_attr(id, "assignee"));
    it.executor = executor_of(id);
  }
  if (has_part(parts, ItemPart::Parent)) it.relations.parent = present(str_attr(id, "parent"));
  if (has_part(parts, ItemPart::Decisions)) {
    it.comments = index.comments(id);
    it.open_decisions.clear();
    for (const Comment& c : it.comments) {
      if (c.kind != CommentKind::DecisionRequest || c.withdrawn) continue;
      bool answered = false;
      for (const Comment& r : it.comments) answered = answered || (r.resolves && *r.resolves == c.id);
      if (!answered) it.open_decisions.push_back(c.id);
    }
  }
  if (has_part(parts, ItemPart::Snooze)) it.snooze = snooze_of(id, now);
  if (has_part(parts, ItemPart::CustomScript)) it.custom_script = present(str_attr(id, "custom_script"));
  if (has_part(parts, ItemPart::SmartNext)) it.smart_next = smart_score(id);
  if (!rest) return true;

  it.description = str_attr(id, "description").value_or("");
  it.projects = members(id, "project/");
  it.when.due = when_raw(id, time::Output::Due);
  it.when.available = when_raw(id, time::Output::Available);
  it.recurrence = recurrence_of(id);
  it.completions = completions_of(id);
  for (const std::string& key : members(id, "alert/")) {
    // "due:<minutes>" or the minutes alone.
    View k = key;
    if (starts_with(k, "due:")) k = k.substr(4);
    std::uint64_t n = 0;
    bool ok = !k.empty() && k.size() <= 10;
    for (char c : k) ok = ok && c >= '0' && c <= '9';
    if (!ok) continue;
    for (char c : k) n = n * 10 + static_cast<std::uint64_t>(c - '0');
    if (n > 0xffffffffu) continue;
    it.alerts.push_back(Alert{AlertAnchor::Due, static_cast<std::uint32_t>(n)});
  }

  // Relations, both sides.
  Relations& rel = it.relations;
  rel.blocked_by = members(id, "blocked_by/");
  for (const std::string& b : rel.blocked_by)
    if (blocked_by_kind(id, b) == BlockKind::Implementation) rel.blocked_by_implementation.push_back(b);
  rel.blocks = index.blocked_items(id);
  rel.blocks_implementation = index.implementation_blocks(id);
  rel.children = index.children_of(id);
  rel.related_to = members(id, "related_to/");
  for (const std::string& r : index.related_from(id))
    if (std::find(rel.related_to.begin(), rel.related_to.end(), r) == rel.related_to.end()) rel.related_to.push_back(r);
  std::sort(rel.related_to.begin(), rel.related_to.end());
  rel.duplicate_of = present(str_attr(id, "duplicate_of"));
  rel.duplicates = index.duplicates(id);
  rel.merged_into = present(str_attr(id, "merged_into"));
  rel.merged_from = members(id, "merged_from/");

  for (const auto& af : log_.attrs_with_prefix(id, "attachment/")) {
    if (!starts_with(af.attr, "attachment/")) break;
    if (!af.fact.v.is_object()) continue;
    auto a = json::read<Attachment>(json::In(af.fact.v));
    if (a.ok()) it.attachments.push_back(std::move(a).value());
  }
  it.web_links = grouped_web_links(id);
  it.legacy_ids = members(id, "legacy_id/");
  it.deleted = false;
  it.archived = is_archived(id);
  it.archive_loaded = archive_loaded(id);
  if (const json::Value* v = value_of(id, "estimated_minutes"))
    if (auto n = as_u64(*v); n && *n <= 0xffffffffu) it.estimated_minutes = static_cast<std::uint32_t>(*n);
  it.prompt = str_attr(id, "prompt");
  it.script = read_as<Script>(value_of(id, "script"));
  it.instance_of = present(str_attr(id, "instance_of"));
  if (auto r = occurrence_rank(id); r && *r <= 0xffffffffu) it.occurrence = static_cast<std::uint32_t>(*r);
  if (const json::Value* v = value_of(id, "template")) it.template_ = v->is_boolean() && v->get<bool>();
  it.frequency = read_as<frequency::Frequency>(value_of(id, "frequency"));
  it.goal = goal_progress(id, now);
  it.goal_of = present(str_attr(id, "goal_of"));
  if (const json::Value* v = value_of(id, "result"); v && !v->is_null()) it.result = *v;
  if (const Fact* f = log_.winner(id, "last_run"); f && !f->v.is_null()) {
    it.last_run = f->v;
    it.last_run_at = f->ts;
  }
  if (const json::Value* v = value_of(id, "next_run_at")) it.next_run_at = as_i64(*v);
  it.waiting_for = event_waits(id);

  const RunState runs = run_state(id, now);
  it.failures_in_a_row = runs.failures;
  if (runs.last_failure_at) it.retry_at = *runs.last_failure_at + 30 * 60 * 1000;
  it.lock = lock_of(id, now);
  it.inbox = in_inbox(id);
  it.short_id = prefix_of(id) + "-" + std::string(index.short_code(id));
  it.url = links::item_url(it.type, id, it.title);
  it.color = present(str_attr(id, "color"));
  it.prefix = present(str_attr(id, "prefix"));
  it.github_repo = present(str_attr(id, "github_repo"));
  it.sentry_project = present(str_attr(id, "sentry_project"));
  it.flag = present(str_attr(id, "flag"));
  it.flag_removal = present(str_attr(id, "flag_removal"));
  it.release_step = release_step_of(id);
  it.posthog_project = present(str_attr(id, "posthog_project"));
  it.flag_state = flag_state(id);
  it.flag_request = read_as<FlagRequest>(value_of(id, "flag_request"));

  for (const std::string& b : rel.blocked_by)
    if (still_blocks(id, b)) it.blockers.push_back(b);
  it.blocked = !it.blockers.empty();
  it.available = is_available(id, now);
  it.next_occurrence = occurrence_to_complete(id);
  it.source = present(str_attr(id, "source"));
  it.source_url = present(str_attr(id, "source_url"));
  it.triage_reason = present(str_attr(id, "triage_reason"));
  if (auto c = str_view(id, "triage_reason_code")) it.triage_reason_code = word_of<RejectReason>(*c);
  it.updated_at = updated_at(id);
  return true;
}

}  // namespace orvane
