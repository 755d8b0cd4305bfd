// Field edits: the per-field editor with each field's rules, and the whole
// update that checks everything first and then writes only what changed.
#include "store/items/field_edits.h"
#include "store/items/relations.h"

#include <algorithm>
#include <cctype>

#include "model/posthog.h"
#include "model/sentry_refs.h"
#include "base/text.h"
#include "log/short_id.h"
#include "model/item.h"
#include "store/people/contexts.h"
#include "store/items/create.h"
#include "store/delivery/feature_flags.h"
#include "store/reads.h"
#include "store/time/goals.h"
#include "store/items/lists.h"
#include "store/people/participants.h"
#include "store/items/projects.h"
#include "store/releases/release_steps.h"
#include "store/items/retype.h"
#include "store/time/series.h"
#include "store/items/status.h"
#include "store/activity/suggestions.h"
#include "store/store.h"
#include "store/time/time_zone.h"
#include "store/time/time_resolve.h"
#include "time/frequency.h"
#include "time/period.h"
#include "store/entities.h"

namespace orvane {

namespace {

// Counted in Unicode scalars by scalar_count, not in bytes, so accented letters do not use up the
// limit faster.
constexpr std::size_t kFlagChars = 200;
// Creation checks old identifiers against its own constant of the same value. If only one of them
// changes, an identifier accepted at creation can be refused when it is sent back in an update.
constexpr std::size_t kLegacyIdMax = 64;
// Upper limit on how many references one check follows, so that a loop among other items cannot
// keep it running.
constexpr std::size_t kReferenceSteps = 10000;

Error text_expected(std::string_view field) { return store::invalid(field, "text expected"); }

bool has_no_estimate(ItemType t) {
  return t == ItemType::Project || t == ItemType::Milestone || t == ItemType::Release || t == ItemType::Feature ||
         t == ItemType::ReleaseStep;
}

// Null or a text of blanks, the two ways of clearing several fields. A number or an object is not
// blank and goes on to the "text expected" error.
bool blank(const json::Value& v) { return v.is_null() || (v.is_string() && is_blank(v.get_ref<const std::string&>())); }

// A cleared field holds a null fact, so "no fact" and "null fact" have to mean the same: not set.
bool present(const json::Value* v) { return v && !v->is_null(); }

bool ascii_name_char(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '.';
}

bool ascii_name(std::string_view s) {
  if (s.empty()) return false;
  for (unsigned char c : s)
    if (!ascii_name_char(c)) return false;
  return true;
}

// Host and path of an http(s) address, the path cut at "?" or "#".
std::optional<std::pair<std::string, std::string_view>> http_parts(std::string_view text) {
  std::string_view rest;
  if (text.substr(0, 8) == "https://")
    rest = text.substr(8);
  else if (text.substr(0, 7) == "http://")
    rest = text.substr(7);
  else
    return std::nullopt;
  rest = rest.substr(0, rest.find_first_of("?#"));
  const std::size_t slash = rest.find('/');
  std::string host = ascii_lower(rest.substr(0, slash));
  // The host is a copy, but the path is a view into the text passed in, which must outlive the
  // result. Without a slash the path is empty.
  return std::make_pair(std::move(host), slash == std::string_view::npos ? std::string_view() : rest.substr(slash));
}

// "owner/name" from a repository name or a GitHub repository address.
std::optional<std::string> github_repo_ref(std::string_view text) {
  std::string_view t = trim_white_space(text);
  std::vector<std::string_view> segs;
  if (auto parts = http_parts(t)) {
    if (parts->first != "github.com" && parts->first != "www.github.com") return std::nullopt;
    segs = path_pieces(parts->second);
    if (segs.size() < 2) return std::nullopt;
    segs.resize(2);
  } else {
    segs = path_pieces(t);
    // The count is tested first, which keeps front() and back() from being called on an empty
    // text. The slash tests refuse "/owner/name" and "owner/name/".
    if (segs.size() != 2 || t.front() == '/' || t.back() == '/') return std::nullopt;
  }
  std::string_view name = segs[1];
  // The length test leaves a name that is just ".git" as it is instead of cutting it to nothing.
  if (name.size() > 4 && name.substr(name.size() - 4) == ".git") name.remove_suffix(4);
  if (!ascii_name(segs[0]) || !ascii_name(name)) return std::nullopt;
  return std::string(segs[0]) + "/" + std::string(name);
}

// A fixed time naming a period stands for the whole period, in the
// store's zone as at creation.
time::When widen(const Store& s, const time::When& w) {
  // set_field_one stores this form and write_update compares with it; if the two differed,
  // repeating an update with a period would write again each time.
  const time::When::Fixed* f = w.as_fixed();
  if (!f || !f->period) return w;
  if (auto b = period::bounds(*f->period, f->start, time_zone::zone_of(s)))
    return time::When::fixed(b->first, b->second, f->period);
  return time::When::fixed(f->start, f->start);
}

// Whether following the references from `when` comes back to the item's
// own field. A reference to the item's own result counts too: the result
// comes after the time that would wait for it.
bool reference_cycles(const Store& s, std::string_view id, time::Output field, const time::When& when) {
  // With A due when B is due, and B's due being set to A's: the walk for B starts at the new
  // value, which names A, reads A's raw due, finds B with the same field and answers true. It ends
  // with false at a fixed time or a field without a value, and also at the step limit, which stops
  // a loop that does not pass through this item.
  std::optional<time::When> at = when;
  for (std::size_t step = 0; at && step < kReferenceSteps; ++step) {
    const time::When::Reference* r = at->as_reference();
    if (!r) return false;
    if (r->item == id && (r->output == field || r->output == time::Output::Result)) return true;
    at = time_resolve::when_raw(s, r->item, r->output);
  }
  return false;
}

// The target of a result reference must exist before the chain is followed. Any field name other
// than "available" is treated as the due date, so callers pass one of those two.
Result<void> check_when(const Store& s, std::string_view id, std::string_view field, const time::When& when) {
  const time::When::Reference* r = when.as_reference();
  if (r && r->output == time::Output::Result) ORV_TRY(create::require_when_target(s, r->item));
  const time::Output out = field == "available" ? time::Output::Available : time::Output::Due;
  if (reference_cycles(s, id, out, when))
    return Error::cycle("the “" + std::string(field) + "” of " + std::string(id) + " would reference itself");
  return {};
}

bool legacy_char(unsigned char c) { return ascii_name_char(c); }

// Answers the stored forms in the order given, duplicates dropped: "ab-1", " AB-1" and "x.2" give
// "AB-1" and "X.2". One bad entry refuses the whole set. Upper-casing has to match creation, since
// the text becomes part of the fact's name.
Result<std::vector<std::string>> legacy_id_set(const std::vector<std::string>& given) {
  std::vector<std::string> out;
  for (const std::string& g : given) {
    std::string id = ascii_upper(trim_white_space(g));
    bool ok = !id.empty() && id.size() <= kLegacyIdMax;
    for (unsigned char c : id) ok = ok && legacy_char(c);
    if (!ok)
      return store::invalid("legacy_ids", "an old identifier is 1 to " + std::to_string(kLegacyIdMax) +
                                              " letters, digits, - _ or .: " + g);
    if (std::find(out.begin(), out.end(), id) == out.end()) out.push_back(std::move(id));
  }
  return out;
}

// The chain of parent projects of an item through its `project/` keys.
std::vector<std::string> project_ancestors(const Store& s, std::string_view id) {
  // Walks upward with a stack of projects still to visit. The seen list stops the walk when stored
  // memberships already form a loop, which syncing can bring about, and keeps a project reached by
  // two paths from being visited twice. The starting id is not included unless such a loop leads
  // back to it.
  std::vector<std::string> seen;
  std::vector<std::string> todo = entities::members(s, id, "project/");
  while (!todo.empty()) {
    std::string p = std::move(todo.back());
    todo.pop_back();
    if (std::find(seen.begin(), seen.end(), p) != seen.end()) continue;
    for (std::string& up : entities::members(s, p, "project/")) todo.push_back(std::move(up));
    seen.push_back(std::move(p));
  }
  return seen;
}

Result<void> write_rows(Store& s, std::string_view id, Rows rows) { return s.write(id, std::move(rows)); }
}

// Turns a requested frequency into the value to store, or refuses it. Both set_field_one and
// write_update call it, the latter to learn whether anything would change. Null is answered before
// the checks, so clearing a goal works whatever the item has become.
Result<json::Value> field_edits::frequency_value(const Store& store, std::string_view id, const json::Value& value) {
  if (value.is_null()) return json::Value();
  auto read = json::read<frequency::Frequency>(json::In(value));
  if (!read.ok()) return store::invalid("frequency", read.error().message);
  frequency::Frequency f = std::move(read).value();
  // An anchor sent by the caller is ignored. It is carried over from the stored goal while unit
  // and interval stay the same, so saving a goal again does not move its start; otherwise the
  // fresh one below applies.
  f.anchor.reset();
  if (auto old = goals::frequency_of(store, id); old && old->unit == f.unit && old->interval == f.interval)
    f.anchor = old->anchor;
  if (auto problem = f.validate()) return store::invalid("frequency", *problem);
  if (entities::type_of(store, id) != ItemType::Task) return store::invalid("frequency", "only a task can be a frequency goal");
  if (series::recurrence_of(store, id))
    return store::invalid("frequency", "a recurring item cannot be a frequency goal");
  // An item that is itself an occurrence, of a goal or of a recurring series, cannot become a goal
  // in its own right.
  if (goals::goal_of(store, id) || series::template_of(store, id))
    return store::invalid("frequency", "an instance cannot be a goal");
  if (!f.anchor) {
    // A new or changed goal counts from the start of the current unit in the store's zone; for a
    // weekly unit that is the start of this week, not the moment of the edit.
    f.anchor = frequency::unit_start(f.unit, store.now(), time_zone::zone_of(store));
  }
  return f.to_json();
}

Result<void> field_edits::move_to_list(Store& store, std::string_view id, std::optional<std::string_view> list) {
  ORV_TRY(entities::require_item(store, id));
  // The list is checked only when one is given; without one the field is set to null.
  if (list) ORV_TRY(lists::require_list(store, *list));
  return store.w1(id, "list", list ? json::Value(std::string(*list)) : json::Value());
}

Result<void> field_edits::assign(Store& store, std::string_view id, std::optional<std::string_view> participant) {
  // Calls itself again inside an atomic operation when none is open, because the assignee and the
  // executor are two writes that must not come apart.
  if (!store.in_operation()) return store.atomically([&] { return field_edits::assign(store, id, participant); });
  ORV_ASSIGN(const ItemType type, entities::require_item(store, id));
  // Release steps have a narrower rule than other items. Removing the assignee is covered too,
  // since the test comes before the participant is looked at.
  if (type == ItemType::ReleaseStep && participants::participant_type(store, store.current_author()) != ParticipantType::Service &&
      !release_steps::owns_step_release(store, id, store.current_author()))
    return store::invalid("assignee",
                          "a release step's assignee is changed only by the bridge or a person who owns the release or "
                          "owns or coordinates its project");
  // Stays empty when the assignee is removed, and the executor then keeps its value.
  std::optional<Executor> kind;
  if (participant) {
    ORV_ASSIGN(Executor k, create::assignee_executor(store, *participant));
    kind = k;
  }
  ORV_TRY(store.w1(id, "assignee", participant ? json::Value(std::string(*participant)) : json::Value()));
  // Written only on a difference as executor_of sees it. An item without an executor fact reads as
  // human, so assigning a human to it adds no second fact.
  if (kind && create::executor_of(store, id) != *kind) return store.w1(id, "executor", kind->to_json());
  return {};
}

Result<void> field_edits::set_field_one(Store& store, std::string_view id, std::string_view field,
                                        const json::Value& value) {
  // Some branches write twice or call this function again, so the whole edit runs in one atomic
  // operation. A call made inside an open operation joins it and skips this step.
  if (!store.in_operation())
    return store.atomically([&] { return field_edits::set_field_one(store, id, field, value); });
  ORV_ASSIGN(const ItemType type, entities::require_item(store, id));
  // This guard and the next keep a field to one item type. Branches run them before looking at the
  // value, so even a null is refused on another type.
  const auto project_only = [&]() -> Result<void> {
    if (type != ItemType::Project) return store::invalid(field, "reserved for the project type");
    return {};
  };
  const auto feature_only = [&]() -> Result<void> {
    if (type != ItemType::Feature) return store::invalid(field, "reserved for the feature type");
    return {};
  };
  const auto text = [&]() -> Result<std::string> {
    if (!value.is_string()) return text_expected(field);
    return value.get<std::string>();
  };
  const json::Value null;

  // Null is not accepted for these two: a description is emptied by sending an empty text.
  if (field == "title" || field == "description") {
    ORV_ASSIGN(std::string t, text());
    return store.w1(id, field, json::Value(std::move(t)));
  }
  if (field == "status") {
    ORV_ASSIGN(std::string t, text());
    return status::set_status(store, id, t);
  }
  if (field == "type") {
    ORV_ASSIGN(std::string t, text());
    ORV_ASSIGN(const ItemType to, item_type_from_str(t));
    return retype::change_type(store, id, to);
  }
  if (field == "list" || field == "assignee") {
    // The text is held here, outside the inner block, because arg is only a view of it and is used
    // after the block ends. Null leaves both empty, which clears the field.
    std::optional<std::string> target;
    if (!value.is_null()) {
      ORV_ASSIGN(std::string t, text());
      target = std::move(t);
    }
    std::optional<std::string_view> arg;
    if (target) arg = *target;
    return field == "list" ? field_edits::move_to_list(store, id, arg) : field_edits::assign(store, id, arg);
  }
  if (field == "priority") {
    // An empty text clears the priority just as null does. The type is tested before get_ref,
    // which needs a string.
    if (value.is_null() || (value.is_string() && value.get_ref<const std::string&>().empty()))
      return store.w1(id, field, null);
    ORV_ASSIGN(std::string t, text());
    ORV_ASSIGN(const Priority p, priority_from_str(t));
    return store.w1(id, field, json::Value(std::string(json::word(p))));
  }
  if (field == "prompt") {
    if (value.is_null()) return store.w1(id, field, null);
    ORV_ASSIGN(std::string t, text());
    // Blanks clear the field, but any other prompt is stored untrimmed, as at creation.
    if (is_blank(t)) return store.w1(id, field, null);
    return store.w1(id, field, json::Value(std::move(t)));
  }
  if (field == "script") {
    if (value.is_null()) return store.w1(id, field, null);
    auto read = json::read<Script>(json::In(value));
    if (!read.ok()) return store::invalid(field, read.error().message);
    if (is_blank(read->function)) return store::invalid(field, "function expected");
    Rows rows;
    rows.emplace_back("script", read->to_json());
    // An item has either a script or a custom script. Setting one clears the other in the same
    // write, and only if it is there, so no needless null is recorded. Clearing one with null does
    // not touch the other.
    if (reads::str_view(store, id, "custom_script")) rows.emplace_back("custom_script", null);
    return write_rows(store, id, std::move(rows));
  }
  if (field == "custom_script") {
    if (value.is_null()) return store.w1(id, field, null);
    ORV_ASSIGN(std::string t, text());
    // Trimmed into its own string, because it is tested for emptiness and then stored in that
    // form.
    const std::string trimmed(trim_white_space(t));
    if (trimmed.empty()) return store.w1(id, field, null);
    Rows rows;
    rows.emplace_back("custom_script", json::Value(trimmed));
    if (present(reads::value_of(store, id, "script"))) rows.emplace_back("script", null);
    return write_rows(store, id, std::move(rows));
  }
  if (field == "executor") {
    // Two object forms carry more than the executor and are split into separate facts. Anything
    // else falls through to the plain reading below.
    if (value.is_object()) {
      auto t = value.find("type");
      const auto member = [&](const char* key) {
        // A missing key answers null and is passed on, so judging it is left to the branch that
        // owns the field.
        auto m = value.find(key);
        return m == value.end() ? json::Value() : *m;
      };
      // For example type "code" with function "f" stores a human executor and a script whose
      // function is "f". The script then goes through its own branch, which also clears a custom
      // script; if that branch refuses, the operation fails as a whole.
      if (t != value.end() && t->is_string() && *t == json::Value("code")) {
        ORV_TRY(store.w1(id, "executor", Executor::human().to_json()));
        json::Value script = json::Value::object();
        script["function"] = member("function");
        script["params"] = member("params");
        return field_edits::set_field_one(store, id, "script", script);
      }
      if (t != value.end() && t->is_string() && *t == json::Value("prompt")) {
        // Stores an agent executor, then the prompt through its own branch; without a prompt in
        // the object the stored one is cleared.
        ORV_TRY(store.w1(id, "executor", Executor::agent().to_json()));
        return field_edits::set_field_one(store, id, "prompt", member("prompt"));
      }
    }
    auto read = json::read<Executor>(json::In(value));
    if (!read.ok()) return store::invalid(field, read.error().message);
    return store.w1(id, field, read->to_json());
  }
  if (field == "result") {
    // A release step's result has rules of its own and is handed over. For other types any JSON
    // value is stored as it comes.
    if (type == ItemType::ReleaseStep) return release_steps::give_step_result(store, id, value);
    return store.w1(id, field, value);
  }
  if (field == "due" || field == "available") {
    if (value.is_null()) return store.w1(id, field, null);
    auto read = json::read<time::When>(json::In(value));
    if (!read.ok()) return store::invalid(field, read.error().message);
    // Widened before the check and the write, so what is stored covers the whole period.
    // References come out of widen unchanged and are what check_when examines.
    const time::When when = widen(store, *read);
    ORV_TRY(check_when(store, id, field, when));
    return store.w1(id, field, when.to_json());
  }
  if (field == "recurrence") {
    if (value.is_null()) return store.w1(id, field, null);
    // Recurrence and frequency exclude each other, and frequency_value refuses the opposite case.
    // Null returns earlier, so a recurrence can be cleared even while a goal is present.
    if (present(reads::value_of(store, id, "frequency"))) return store::invalid(field, "a frequency goal cannot recur");
    auto read = json::read<Recurrence>(json::In(value));
    if (!read.ok()) return store::invalid(field, read.error().message);
    if (auto problem = read->validate()) return store::invalid(field, *problem);
    return store.w1(id, field, read->to_json());
  }
  if (field == "frequency") {
    ORV_ASSIGN(json::Value f, field_edits::frequency_value(store, id, value));
    return store.w1(id, field, std::move(f));
  }
  if (field == "estimated_minutes") {
    if (has_no_estimate(type)) return store::invalid(field, "a project has no estimate");
    if (value.is_null()) return store.w1(id, field, null);
    // The kind test lets through whole numbers from zero up and refuses negatives, fractions and
    // texts; being first, it also keeps get from reading another kind. The bound is the largest
    // unsigned 32-bit number: 4294967295 passes, 4294967296 does not.
    if (json::kind_of(value) != json::Kind::Unsigned || value.get<std::uint64_t>() > 4294967295ULL)
      return store::invalid(field, "whole minutes expected");
    return store.w1(id, field, json::Value(value.get<std::uint64_t>()));
  }
  if (field == "prefix") {
    ORV_TRY(project_only());
    if (value.is_null()) return store.w1(id, field, null);
    ORV_ASSIGN(std::string t, text());
    // The normalized form is what gets stored and what write_update compares with.
    auto p = short_id::normalize_prefix(t);
    if (!p) return store::invalid(field, "1 to 8 letters or digits");
    return store.w1(id, field, json::Value(std::move(*p)));
  }
  if (field == "color") {
    ORV_TRY(project_only());
    if (value.is_null()) return store.w1(id, field, null);
    ORV_ASSIGN(std::string t, text());
    auto c = store::normalize_color(t);
    if (!c) return store::invalid(field, "#rrggbb expected");
    return store.w1(id, field, json::Value(std::move(*c)));
  }
  if (field == "github_repo" || field == "sentry_project" || field == "posthog_project") {
    // Three links to outside services share the project rule and the clearing by null or blanks.
    // After that each has its own normalizer, whose result is stored in place of the text typed.
    ORV_TRY(project_only());
    if (blank(value)) return store.w1(id, field, null);
    ORV_ASSIGN(std::string t, text());
    if (field == "github_repo") {
      auto r = github_repo_ref(t);
      if (!r) return store::invalid(field, "owner/name expected");
      return store.w1(id, field, json::Value(std::move(*r)));
    }
    if (field == "sentry_project") {
      auto r = sentry::normalize_project(t);
      if (!r) return store::invalid(field, "organization/project expected");
      return store.w1(id, field, json::Value(std::move(*r)));
    }
    auto r = flags::posthog::normalize_project(t);
    if (!r) return store::invalid(field, "a PostHog project id expected");
    return store.w1(id, field, json::Value(std::move(*r)));
  }
  if (field == "flag") {
    ORV_TRY(feature_only());
    if (blank(value)) return store.w1(id, field, null);
    ORV_ASSIGN(std::string t, text());
    const std::string_view name = trim_white_space(t);
    bool ok = scalar_count(name) <= kFlagChars;
    // The loop has no increment because next_scalar moves i past the scalar it reads. Going by
    // scalars rather than bytes also finds white space that takes several bytes, and the loop ends
    // at the first one.
    for (std::size_t i = 0; ok && i < name.size();) ok = !is_white_space(next_scalar(name, i));
    if (!ok) return store::invalid(field, "a flag name, without spaces (200 characters at most)");
    return store.w1(id, field, json::Value(std::string(name)));
  }
  if (field == "flag_removal") {
    ORV_TRY(feature_only());
    if (blank(value)) return store.w1(id, field, null);
    ORV_ASSIGN(std::string t, text());
    const std::string ticket(trim_white_space(t));
    // Three conditions in turn: the id names an item, the item is not deleted, and it is the
    // removal ticket of this very feature.
    if (!entities::is_item(store, ticket) || entities::is_deleted(store, ticket) || !feature_flags::is_flag_removal_of(store, ticket, id))
      return store::invalid(field,
                            "the flag-removal ticket is the one Orvane created for this feature (a ticket or a bug, "
                            "child of this feature)");
    return store.w1(id, field, json::Value(ticket));
  }
  // Projects, tags, contexts, old identifiers and the source with its link end here too:
  // update_item writes those by other means.
  return store::invalid(field, "field not editable through this verb");
}

namespace {

// Keyed membership edits: the keys no longer wanted go false first, then
// the new ones go true.
Result<void> replace_keys(Store& s, std::string_view id, std::string_view prefix,
                          const std::vector<std::string>& current, const std::vector<std::string>& wanted) {
  // With a and b stored and b and c wanted, a is set to false, c to true, and b is not written at
  // all. Members are switched off rather than erased, so the change is itself a fact.
  for (const std::string& k : current)
    if (std::find(wanted.begin(), wanted.end(), k) == wanted.end())
      ORV_TRY(s.w1(id, std::string(prefix) + k, json::Value(false)));
  for (const std::string& k : wanted)
    if (std::find(current.begin(), current.end(), k) == current.end())
      ORV_TRY(s.w1(id, std::string(prefix) + k, json::Value(true)));
  return {};
}

// Not given, given as null and given as blanks all answer nothing. A caller that must tell "clear
// it" from "leave it alone" has to look at the edit's given flag as well.
std::optional<std::string> trimmed_text(const FieldEdit<std::string>& e) {
  if (!e.value) return std::nullopt;
  std::string_view t = trim_white_space(*e.value);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

std::optional<time::When> widened(const Store& s, const std::optional<time::When>& w) {
  if (!w) return std::nullopt;
  return widen(s, *w);
}

json::Value text_or_null(const std::optional<std::string>& t) { return t ? json::Value(*t) : json::Value(); }

template <class T>
json::Value json_or_null(const std::optional<T>& v) {
  return v ? v->to_json() : json::Value();
}

// Phase 2 of update_item: writes only what differs.
Result<void> write_update(Store& store, std::string_view id, const ItemUpdate& u, const Item& item,
                          const std::vector<std::string>& tags, const std::vector<std::string>& legacy,
                          const std::optional<std::string>& prefix, const std::optional<std::string>& source,
                          const std::optional<std::string>& source_url, bool source_url_given);

}  // namespace

Result<void> field_edits::delete_item(Store& store, std::string_view id) {
  // Both refusals come before the operation opens. Deleting sets a flag and leaves the item's
  // other facts in place; dealing with its suggestions belongs to the same operation, so neither
  // happens alone.
  ORV_TRY(entities::require_item(store, id));
  ORV_TRY(relations::refuse_step_removal(store, id));
  return store.atomically([&]() -> Result<void> {
    ORV_TRY(store.w1(id, "deleted", json::Value(true)));
    return suggestions::withdraw_changed(store, id, json::Value());
  });
}

namespace {

// What update_item writes once every check passed: the item as it was and
// the values in their stored form.
struct CheckedUpdate {
  Item item;
  std::vector<std::string> tags;
  std::vector<std::string> legacy;
  // Empty both when the prefix was not mentioned and when it is to be cleared; write_update tells
  // them apart by the update's own given flag. The same holds for the source.
  std::optional<std::string> prefix;
  std::optional<std::string> source;
  std::optional<std::string> source_url;
  // True when the update names the link, and also when it clears the source, because the stored
  // link then has to go as well.
  bool source_url_given = false;
};

// Phase 1 of update_item: every check, nothing written. Without `whole`,
// only the checks of each value on its own: none that the item's other
// fields or its type decide.
Result<CheckedUpdate> checked_update(const Store& store, std::string_view id, const ItemUpdate& u, bool whole) {
  CheckedUpdate out;
  ORV_ASSIGN(const ItemType type, entities::require_item(store, id));
  ORV_ASSIGN(Item item, store.get_item(id));
  if (u.title.is_set() && is_blank(*u.title.value)) return store::invalid("title", "a title cannot be emptied");
  std::optional<Executor> assignee_kind;
  if (u.assignee.is_set()) {
    ORV_ASSIGN(Executor k, create::assignee_executor(store, *u.assignee.value));
    assignee_kind = k;
  }
  if (whole && u.executor.is_set()) {
    // The assignee the item will have afterwards: the new one when the update mentions it, even to
    // clear it, else the stored one. So one update may remove an agent and set the executor to
    // human.
    std::optional<std::string> effective = item.assignee;
    if (u.assignee.given) effective = u.assignee.value;
    if (effective) {
      ORV_ASSIGN(const Participant p, participants::require_participant(store, *effective));
      // A service matches either executor. It can only be a stored assignee here, since a new one
      // was refused above.
      const bool follows = p.type == ParticipantType::Service ||
                           (p.type == ParticipantType::Human) == (u.executor.value->kind == Executor::Kind::Human);
      if (!follows)
        return store::invalid("executor", "an assigned item follows its assignee's kind (human or agent)");
    }
  }
  if (u.list.is_set()) ORV_TRY(lists::require_list(store, *u.list.value));
  if (u.projects.is_set()) {
    // With P holding Q and Q holding R, putting P into R is refused: the ancestors of R are Q and
    // P. The project itself is tested separately because project_ancestors leaves out its starting
    // point. Other types skip the walk, as nothing can belong to them.
    for (const std::string& p : *u.projects.value) {
      ORV_TRY(projects::require_project(store, p));
      if (p == id) return Error::cycle("a project cannot belong to itself");
      if (type == ItemType::Project) {
        const std::vector<std::string> up = project_ancestors(store, p);
        if (std::find(up.begin(), up.end(), id) != up.end())
          return Error::cycle("a project cannot go into one of its own sub-projects");
      }
    }
  }
  // Refuses setting an estimate, not clearing one.
  if (whole && u.estimated_minutes.is_set() && has_no_estimate(type))
    return store::invalid("estimated_minutes", "a project has no estimate");
  std::vector<std::string>& tags = out.tags;
  if (u.tags.is_set())
    for (const std::string& t : *u.tags.value) {
      ORV_ASSIGN(std::string tag, store::normalize_tag(t));
      // Compared after trimming, so "home" and " home " are one tag; the first occurrence keeps
      // its place.
      if (std::find(tags.begin(), tags.end(), tag) == tags.end()) tags.push_back(std::move(tag));
    }
  if (u.legacy_ids.is_set()) {
    ORV_ASSIGN(std::vector<std::string> l, legacy_id_set(*u.legacy_ids.value));
    out.legacy = std::move(l);
  }
  if (u.prefix.given) {
    if (whole && type != ItemType::Project) return store::invalid("prefix", "reserved for the project type");
    // A null or blank prefix leaves out.prefix empty, which write_update turns into clearing the
    // field.
    if (u.prefix.value && !is_blank(*u.prefix.value)) {
      out.prefix = short_id::normalize_prefix(*u.prefix.value);
      if (!out.prefix) return store::invalid("prefix", "1 to 8 letters or digits");
    }
  }
  if (u.contexts.is_set())
    for (const std::string& c : *u.contexts.value) ORV_TRY(contexts::require_context_value(store, c));
  // The times are checked as given, not widened: check_when looks at references alone, and
  // widening does not alter those.
  if (u.due.is_set()) ORV_TRY(check_when(store, id, "due", *u.due.value));
  if (u.available.is_set()) ORV_TRY(check_when(store, id, "available", *u.available.value));
  if (u.recurrence.is_set())
    if (auto problem = u.recurrence.value->validate()) return store::invalid("recurrence", *problem);
  // From here on the item is read through out, as the local one has been moved from.
  out.item = std::move(item);
  // The early return leaves the source and link fields at their defaults, so a result obtained
  // without `whole` is no basis for writing.
  if (!whole) return out;
  // A cleared source takes its link with it.
  out.source = trimmed_text(u.source);
  out.source_url = trimmed_text(u.source_url);
  out.source_url_given = u.source_url.given;
  // Clearing the source is refused for triage items and when the same update brings a link.
  // Otherwise the flag is raised while source_url is empty, which makes write_update set the
  // stored link to null.
  if (u.source.given && !out.source) {
    if (type == ItemType::Triage) return store::invalid("source", "a triage candidate keeps its source");
    if (out.source_url) return store::invalid("source", "a source link needs the source's label");
    out.source_url_given = true;
  } else if (out.source_url && !out.source && !out.item.source) {
    return store::invalid("source", "a source link needs the source's label");
  }
  // Both questions are about the item after the update, mixing new values with stored ones.
  // Clearing only the due date of a recurring item is therefore refused although the update does
  // not name the recurrence; clearing both passes.
  const bool recurs = u.recurrence.given ? u.recurrence.is_set() : out.item.recurrence.has_value();
  const bool dated = u.due.given ? u.due.is_set() : out.item.when.due.has_value();
  if (recurs && !dated)
    return store::invalid("recurrence", "a recurring item needs a due date: its first occurrence");
  return out;
}

}  // namespace

Result<void> field_edits::check_update(const Store& store, std::string_view id, const ItemUpdate& update) {
  // The prepared values are dropped; what counts is whether the checks succeed. The item still has
  // to exist.
  ORV_TRY(checked_update(store, id, update, false));
  return {};
}

Result<void> field_edits::update_item(Store& store, std::string_view id, const ItemUpdate& u) {
  ORV_ASSIGN(const CheckedUpdate c, checked_update(store, id, u, true));
  const Item& item = c.item;
  // Phase 2: only what differs, under one batch.
  const json::Value before = suggestions::has_pending(store, id) ? item.to_json() : json::Value();
  return store.in_batch([&]() -> Result<void> {
    ORV_TRY(write_update(store, id, u, item, c.tags, c.legacy, c.prefix, c.source, c.source_url, c.source_url_given));
    return suggestions::withdraw_changed(store, id, before);
  });
}

namespace {

Result<void> write_update(Store& store, std::string_view id, const ItemUpdate& u, const Item& item,
                          const std::vector<std::string>& tags, const std::vector<std::string>& legacy,
                          const std::optional<std::string>& prefix, const std::optional<std::string>& source,
                          const std::optional<std::string>& source_url, bool source_url_given) {
  {
    if (u.title.is_set() && *u.title.value != item.title)
      ORV_TRY(field_edits::set_field_one(store, id, "title", json::Value(*u.title.value)));
    if (u.description.given) {
      // A cleared description becomes an empty text, because the description branch of
      // set_field_one refuses null.
      const std::string d = u.description.value.value_or(std::string());
      if (d != item.description) ORV_TRY(field_edits::set_field_one(store, id, "description", json::Value(d)));
    }
    // Times and goals are compared as they would be stored (a period
    // widened, a goal's anchor carried over), so the same update twice
    // writes nothing the second time.
    if (u.due.given && !(widened(store, u.due.value) == item.when.due))
      ORV_TRY(field_edits::set_field_one(store, id, "due", json_or_null(u.due.value)));
    // The comparison uses the widened value, but the raw one is passed on, since set_field_one
    // widens it itself.
    if (u.available.given && !(widened(store, u.available.value) == item.when.available))
      ORV_TRY(field_edits::set_field_one(store, id, "available", json_or_null(u.available.value)));
    if (u.priority.given && u.priority.value != item.priority)
      ORV_TRY(field_edits::set_field_one(
          store, id, "priority",
          u.priority.value ? json::Value(std::string(json::word(*u.priority.value))) : json::Value()));
    if (u.list.given && u.list.value != item.list) {
      std::optional<std::string_view> l;
      if (u.list.value) l = *u.list.value;
      ORV_TRY(field_edits::move_to_list(store, id, l));
    }
    // A cleared set is treated as an empty one, so every stored membership is switched off. The
    // same goes for contexts.
    if (u.projects.given)
      ORV_TRY(
          replace_keys(store, id, "project/", item.projects, u.projects.value.value_or(std::vector<std::string>())));
    // Tags and old identifiers come from phase 1 in their stored form. Comparing the raw texts
    // would see " home " as a new tag beside "home".
    if (u.tags.given) ORV_TRY(replace_keys(store, id, "tag/", item.tags, tags));
    if (u.legacy_ids.given) ORV_TRY(replace_keys(store, id, "legacy_id/", item.legacy_ids, legacy));
    if (u.contexts.given)
      ORV_TRY(
          replace_keys(store, id, "context/", item.contexts, u.contexts.value.value_or(std::vector<std::string>())));
    // Comes before the executor because assign also writes the executor that follows from the new
    // assignee. An executor sent in the same update was already required to agree with it.
    if (u.assignee.given && u.assignee.value != item.assignee) {
      std::optional<std::string_view> a;
      if (u.assignee.value) a = *u.assignee.value;
      ORV_TRY(field_edits::assign(store, id, a));
    }
    // executor_of reads a missing executor as human, so the comparison alone would drop an
    // explicit choice of human on an item without that fact. Testing for presence makes sure it is
    // recorded.
    if (u.executor.is_set() &&
        (!present(reads::value_of(store, id, "executor")) || create::executor_of(store, id) != *u.executor.value))
      ORV_TRY(field_edits::set_field_one(store, id, "executor", u.executor.value->to_json()));
    if (u.estimated_minutes.given && u.estimated_minutes.value != item.estimated_minutes)
      ORV_TRY(field_edits::set_field_one(
          store, id, "estimated_minutes",
          u.estimated_minutes.value ? json::Value(*u.estimated_minutes.value) : json::Value()));
    if (u.prompt.given) {
      std::optional<std::string> p;
      // Blanks count as no prompt, as in set_field_one, so sending blanks for an item without a
      // prompt writes nothing.
      if (u.prompt.value && !is_blank(*u.prompt.value)) p = *u.prompt.value;
      if (p != item.prompt) ORV_TRY(field_edits::set_field_one(store, id, "prompt", text_or_null(p)));
    }
    if (u.custom_script.given) {
      // Compared trimmed, which is how it is stored; a difference in outer blanks alone is no
      // change.
      const std::optional<std::string> c = trimmed_text(u.custom_script);
      if (c != item.custom_script) ORV_TRY(field_edits::set_field_one(store, id, "custom_script", text_or_null(c)));
    }
    if (u.frequency.given) {
      const json::Value wanted = json_or_null(u.frequency.value);
      // frequency_value gives the form that would be stored, its anchor included, and that is
      // compared with the current fact. set_field_one then gets the request itself and works out
      // the stored form again.
      ORV_ASSIGN(const json::Value stored, field_edits::frequency_value(store, id, wanted));
      // Clearing a goal that was never set writes nothing.
      const bool unset = !store.log().winner(id, "frequency") && stored.is_null();
      if (!unset && changes_winner(store.log(), id, "frequency", stored))
        ORV_TRY(field_edits::set_field_one(store, id, "frequency", wanted));
    }
    if (u.recurrence.given && !(u.recurrence.value == item.recurrence))
      ORV_TRY(field_edits::set_field_one(store, id, "recurrence", json_or_null(u.recurrence.value)));
    // Written directly, as set_field_one has no branch for the source or its link; their checks
    // were made in phase 1.
    if (u.source.given && source != item.source) ORV_TRY(store.w1(id, "source", text_or_null(source)));
    // Uses the flag from phase 1 instead of the update's own: when only the source was cleared the
    // update does not mention the link, yet a stored one is set to null here.
    if (source_url_given && source_url != item.source_url)
      ORV_TRY(store.w1(id, "source_url", text_or_null(source_url)));
    // Compares normalized prefixes, so sending the same prefix in another spelling that normalizes
    // alike writes nothing.
    if (u.prefix.given && prefix != item.prefix)
      ORV_TRY(field_edits::set_field_one(store, id, "prefix", text_or_null(prefix)));
    return {};
  }
}

}  // namespace

}  // namespace orvane
