// Creating items: every new work item enters through create_item_with,
// whose checks and facts item_facts lays down. All checks run before the
// write, so a refused creation leaves no fact.
#include "store/items/create.h"

#include <cctype>

#include <algorithm>

#include "base/text.h"
#include "log/fractional.h"
#include "log/short_id.h"
#include "model/base_fields.h"
#include "store/items/manual_order.h"
#include "store/people/contexts.h"
#include "store/delivery/delivery_settings.h"
#include "store/reads.h"
#include "store/time/events.h"
#include "store/index_state.h"
#include "store/items/lists.h"
#include "store/people/participants.h"
#include "store/items/projects.h"
#include "store/statuses.h"
#include "store/store.h"
#include "store/time/time_zone.h"
#include "time/period.h"
#include "store/entities.h"

namespace orvane {

namespace {

// Counted in bytes after trimming; since accepted characters are all ASCII, that equals the number
// of characters. The field editor holds a constant of the same value for later edits, and the two
// have to agree.
constexpr std::size_t kLegacyIdMax = 64;

// The two types that count as code work: they decide both the automatic agent executor in
// item_facts and the parent rule in code_child_check.
bool is_code_type(ItemType t) { return t == ItemType::Bug || t == ItemType::Ticket; }

bool has_no_estimate(ItemType t) {
  return t == ItemType::Project || t == ItemType::Milestone || t == ItemType::Release || t == ItemType::Feature ||
         t == ItemType::ReleaseStep;
}

// A fixed span that names a period stands for the whole period holding its
// start; when that period cannot be placed, for its start alone.
time::When widen(const time::When& w, const tz::Zone* zone) {
  // A reference, or a fixed time without a period, passes through unchanged. With bounds found,
  // the period is stored beside the new start and end; in the fallback it is dropped and the start
  // also serves as the end.
  const time::When::Fixed* f = w.as_fixed();
  if (!f || !f->period) return w;
  if (auto b = period::bounds(*f->period, f->start, zone)) return time::When::fixed(b->first, b->second, f->period);
  return time::When::fixed(f->start, f->start);
}

// Looks at one case: a reference to another entry's result, whose target must be an item or a live
// event. An absent value, a fixed time and a reference to another output pass without a lookup.
Result<void> check_reference(const Store& s, const std::optional<time::When>& w) {
  if (!w) return {};
  const time::When::Reference* r = w->as_reference();
  if (r && r->output == time::Output::Result) return create::require_when_target(s, r->item);
  return {};
}

// Compares ranges by hand instead of asking the C locale. The bytes of a non-ASCII letter are all
// above 127 and fall outside the ranges, so an identifier holding "é" is refused.
bool legacy_char(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_';
}

// Gives the stored form: " ab-12 " becomes "AB-12". The length and characters are tested on that
// form, while the error quotes the text as it was given, blanks included.
Result<std::string> normalize_legacy_id(std::string_view given) {
  std::string id = ascii_upper(trim_white_space(given));
  bool ok = !id.empty() && id.size() <= kLegacyIdMax;
  for (unsigned char c : id) ok = ok && legacy_char(c);
  if (!ok)
    return store::invalid("legacy_ids", "an old identifier is 1 to " + std::to_string(kLegacyIdMax) +
                                            " letters, digits, - _ or .: " + std::string(given));
  return id;
}

}  // namespace

namespace store {

std::optional<std::string> normalize_color(std::string_view text) {
  std::string c = ascii_lower(trim_white_space(text));
  if (c.size() != 7 || c[0] != '#') return std::nullopt;
  // The size test above fixes seven bytes, so indexes 1 to 6 are in range; "#abc" has already been
  // refused. The cast matters because isxdigit is undefined for a negative char, which a byte
  // above 127 can be.
  for (std::size_t i = 1; i < 7; ++i)
    if (!std::isxdigit(static_cast<unsigned char>(c[i]))) return std::nullopt;
  return c;
}

Result<std::string> normalize_tag(std::string_view text) {
  // Inner blanks and case stay, so "Home" and "home" are two tags. The view points into the
  // caller's text and the result is a copy of it.
  std::string_view t = trim_white_space(text);
  if (t.empty()) return store::invalid("tags", "empty tag");
  return std::string(t);
}
}

Result<void> create::require_when_target(const Store& store, std::string_view id) {
  // Events and items share one id space for this question: either kind satisfies it. The failure
  // reads as a missing item even when an event was meant.
  if (events::is_live_event(store, id) || entities::is_item(store, id)) return {};
  return Error::item_not_found(std::string(id));
}

Result<void> create::code_child_check(const Store& store, ItemType child, ItemType parent) {
  // The author is looked at before the types, so the bridge may put a bug under a ticket, or any
  // other pair, without reaching the error.
  if (participants::is_stavel_bridge(store, store.current_author())) return {};
  if (!is_code_type(child) || !is_code_type(parent)) return {};
  return Error::code_child(std::string(item_type_text(child)), std::string(item_type_text(parent)));
}

// Tells which executor goes with an assignee: agent for an agent, human for a human, and an error
// for a service. Creation, assign and the update check all ask here, so the rule for who may be
// assigned lives in one place.
Result<Executor> create::assignee_executor(const Store& store, std::string_view participant) {
  // Tested before require_participant so that an unknown id is reported as a fault of the assignee
  // field.
  if (!entities::is_participant(store, participant))
    return store::invalid("assignee", "participant " + std::string(participant) + " not found");
  ORV_ASSIGN(Participant p, participants::require_participant(store, participant));
  switch (p.type) {
    case ParticipantType::Service:
      return store::invalid("assignee",
                            "a service signs its writes but is never assigned: assign a human or an agent");
    case ParticipantType::Agent:
      return Executor::agent();
    case ParticipantType::Human:
      break;
  }
  return Executor::human();
}

// Takes a const store and returns rows, so it can refuse at any step without leaving a trace: even
// the checks that come after the first rows drop nothing but a local vector. The caller chooses
// the id and the time and does the write. Callers that need fixed ids, such as the seeding of the
// starter list, use it directly.
Result<Rows> create::item_facts(const Store& store, ItemType type, const BaseFields& f) {
  // 1. An assigned item follows its assignee's kind.
  std::optional<Executor> executor = f.executor;
  if (f.assignee) {
    ORV_ASSIGN(Executor kind, create::assignee_executor(store, *f.assignee));
    // A given executor is accepted beside an assignee only when both say the same: an agent
    // assignee with a human executor is refused, and with no executor given the item becomes the
    // agent's.
    if (executor && *executor != kind)
      return store::invalid("executor", "an assigned item follows its assignee's kind (human or agent)");
    executor = kind;
  }
  // 2.
  for (const std::string& p : f.projects) ORV_TRY(projects::require_project(store, p));
  // 3. Code work in a project that runs the delivery process goes to agents.
  if (!executor && is_code_type(type)) {
    // Reached only when neither the caller nor the assignee settled the executor. The first
    // project with the setting on decides and the rest are not read; a missing value or one that
    // is not a boolean counts as off.
    for (const std::string& p : f.projects) {
      const delivery_settings::StavelSealed sealed = delivery_settings::trusted_stavel_sealed(store, p);
      auto on = sealed.values.find("stavel_enabled");
      if (on != sealed.values.end() && on->second.is_boolean() && on->second.get<bool>()) {
        executor = Executor::agent();
        break;
      }
    }
  }
  // 4.
  if (f.parent) {
    // require_item refuses an unknown parent and answers its type, which the code-child rule needs
    // next.
    ORV_ASSIGN(ItemType parent_type, entities::require_item(store, *f.parent));
    ORV_TRY(create::code_child_check(store, type, parent_type));
  }
  // 5.
  ORV_TRY(check_reference(store, f.due));
  ORV_TRY(check_reference(store, f.available));
  // 6.
  if (f.list) ORV_TRY(lists::require_list(store, *f.list));
  // 7.
  if (f.estimated_minutes && has_no_estimate(type))
    return store::invalid("estimated_minutes", "a project has no estimate");
  // 8.
  if (f.recurrence) {
    // The rule itself is validated first, so a malformed recurrence is reported as such even when
    // the due date is missing too.
    if (auto problem = f.recurrence->validate()) return store::invalid("recurrence", *problem);
    if (!f.due) return store::invalid("recurrence", "a recurring item needs a due date: its first occurrence");
  }
  // 9.
  const std::string_view source = f.source ? trim_white_space(*f.source) : std::string_view();
  // Both views point into the fields, which outlive this call's use of them; step 16 copies them
  // into the rows.
  const std::string_view source_url = f.source_url ? trim_white_space(*f.source_url) : std::string_view();
  // A source of blanks only counts as none. So source "  " with a link is refused just like a link
  // alone, and a triage item cannot get by with blanks.
  if (source.empty()) {
    if (type == ItemType::Triage) return store::invalid("source", "a triage candidate needs its source");
    if (!source_url.empty()) return store::invalid("source", "a source link needs the source's label");
  }
  // 10.
  const std::string list = f.list ? *f.list : std::string("inbox");
  // The new item goes to the end: the key is made between the list's last key and no upper bound.
  // An item without a list is ordered under "inbox", yet step 13 writes no "list" fact for it.
  const std::optional<std::string> last = manual_order::last_order_in(store, list);
  ORV_ASSIGN(std::string order, fractional::key_between(last, std::nullopt));

  // 11.
  Rows rows;
  rows.emplace_back("kind", json::Value("item"));
  rows.emplace_back("type", json::Value(std::string(item_type_text(type))));
  rows.emplace_back("title", json::Value(f.title));
  rows.emplace_back("status", json::Value(std::string(statuses::initial_status(type))));
  // The list's id is part of the fact's name, so a position belongs to one list: an item created
  // without a list gets "order/inbox".
  rows.emplace_back("order/" + list, json::Value(std::move(order)));
  rows.emplace_back("deleted", json::Value(false));
  // 12.
  if (f.prefix) {
    // Even a blank prefix is refused on another type. On a project a blank one is simply left out,
    // while text that cannot be normalized is an error.
    if (type != ItemType::Project) return store::invalid("prefix", "reserved for the project type");
    if (!is_blank(*f.prefix)) {
      auto prefix = short_id::normalize_prefix(*f.prefix);
      if (!prefix) return store::invalid("prefix", "1 to 8 letters or digits");
      rows.emplace_back("prefix", json::Value(std::move(*prefix)));
    }
  }
  // 13.
  if (f.list) rows.emplace_back("list", json::Value(*f.list));
  if (f.priority) rows.emplace_back("priority", json::Value(std::string(json::word(*f.priority))));
  if (f.description) rows.emplace_back("description", json::Value(*f.description));
  if (f.assignee) rows.emplace_back("assignee", json::Value(*f.assignee));
  if (f.parent) rows.emplace_back("parent", json::Value(*f.parent));
  // The due date is widened in the store's time zone, because where a period begins and ends
  // depends on the zone.
  if (f.due) rows.emplace_back("due", widen(*f.due, time_zone::zone_of(store)).to_json());
  if (f.available) rows.emplace_back("available", f.available->to_json());
  // 14.
  for (const std::string& p : f.projects) rows.emplace_back("project/" + p, json::Value(true));
  for (const std::string& t : f.tags) {
    ORV_ASSIGN(std::string tag, store::normalize_tag(t));
    rows.emplace_back("tag/" + tag, json::Value(true));
  }
  for (const std::string& c : f.contexts) {
    ORV_TRY(contexts::require_context_value(store, c));
    rows.emplace_back("context/" + c, json::Value(true));
  }
  // 15. Old identifiers differing only in case or blanks are one.
  std::vector<std::string> kept;
  for (const std::string& given : f.legacy_ids) {
    ORV_ASSIGN(std::string id, normalize_legacy_id(given));
    if (std::find(kept.begin(), kept.end(), id) != kept.end()) continue;
    // The row is built before the move below, which leaves id without its text. Keeping the moved
    // text in a vector preserves the order given.
    rows.emplace_back("legacy_id/" + id, json::Value(true));
    kept.push_back(std::move(id));
  }
  // 16.
  if (!source.empty()) rows.emplace_back("source", json::Value(std::string(source)));
  if (!source_url.empty()) rows.emplace_back("source_url", json::Value(std::string(source_url)));
  if (f.estimated_minutes) rows.emplace_back("estimated_minutes", json::Value(*f.estimated_minutes));
  if (f.recurrence) rows.emplace_back("recurrence", f.recurrence->to_json());
  // The prompt is stored exactly as typed and only tested for blanks, whereas the custom script is
  // stored trimmed. A blank value of either leaves no row.
  if (f.prompt && !is_blank(*f.prompt)) rows.emplace_back("prompt", json::Value(*f.prompt));
  if (f.custom_script && !is_blank(*f.custom_script))
    rows.emplace_back("custom_script", json::Value(std::string(trim_white_space(*f.custom_script))));
  // Present when the caller, the assignee or the project rule gave one. Without the row
  // executor_of answers human.
  if (executor) rows.emplace_back("executor", executor->to_json());
  return rows;
}

Result<std::string> create::create_item_with(Store& store, ItemType type, const BaseFields& fields) {
  // Release steps are turned away before an id is drawn. item_facts has no such test, so a direct
  // caller of it has to know the rule.
  if (type == ItemType::ReleaseStep)
    return store::invalid("type", "a release step is created under its release, with its kind and candidate");
  // One time serves both the id and the facts, so the two agree on when the item was created. The
  // facts are complete before write_at runs.
  const std::int64_t ts = store.write_time();
  std::string id = store.new_id_at(ts);
  ORV_ASSIGN(Rows rows, create::item_facts(store, type, fields));
  ORV_TRY(store.write_at(id, std::move(rows), ts));
  return id;
}

// Defaults to human for whatever it cannot read: no fact, a value that is not an object, a missing
// or non-text type, or an unknown type such as "code". Callers therefore cannot tell "human" from
// "not set" here and must look at the fact itself when that matters.
Executor create::executor_of(const Store& store, std::string_view id) {
  const json::Value* v = reads::value_of(store, id, "executor");
  if (!v || !v->is_object()) return Executor::human();
  auto t = v->find("type");
  if (t == v->end() || !t->is_string()) return Executor::human();
  // Read in place: every listed item asks, and a comparison with a literal
  // would make a value of it each time.
  const std::string& type = t->get_ref<const std::string&>();
  if (type == "agent" || type == "prompt") return Executor::agent();
  return Executor::human();
}

}  // namespace orvane
