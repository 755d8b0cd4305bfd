/*
 * Keeps learning rules and feedback as facts of ordinary entities, and tracks when each domain's
 * rules are due for consolidation. Rules are read back through rule_of, which hides deleted ones;
 * new texts pass check_rule_text, and author checks separate what agents and people may do.
 * Feedback is only added here, then read for the history and for choosing priority questions.
 * Consolidation state is not stored: state_of derives it from the status history of one task per
 * domain, which ensure_consolidation opens and finish_consolidation closes. Both compute the state
 * afresh after they write.
 */
#include "store/activity/learning.h"

#include <algorithm>
#include <array>
#include <set>
#include <tuple>

#include "base/text.h"
#include "model/base_fields.h"
#include "store/caller_binding.h"
#include "store/items/create.h"
#include "store/reads.h"
#include "store/serving/smart_scores.h"
#include "store/items/status.h"
#include "store/statuses.h"
#include "time/civil.h"
#include "store/entities.h"
#include "store/people/participants.h"
#include "store/system.h"

namespace orvane {
namespace {

// The position of a word is the numeric value of its RuleStatus, because parsing and printing cast
// between the two. Reordering the words or the enum alone would change the meaning of statuses,
// and also the sort order of list_learning_rules.
constexpr std::array<std::string_view, 3> kRuleWords = {"approved", "inferred", "refused"};
// Bound to FeedbackVerdict by position in the same way, so both must change together.
constexpr std::array<std::string_view, 5> kVerdictWords = {"approved", "too_high", "too_low", "disagree",
                                                           "preferred"};
// Compared with scalar_count, not with the byte length, so accented letters do not use up the
// limit faster.
constexpr std::size_t kMaxRule = 500;

std::string quoted(std::string_view s) { return "\xE2\x80\x9C" + std::string(s) + "\xE2\x80\x9D"; }

// The system participant counts as an agent without any lookup, so rules it adds start as inferred
// and it is held to the agents' limits.
bool is_agent(const Store& store, std::string_view p) {
  return p == store::system::kParticipant ||
         (entities::is_participant(store, p) && participants::participant_type(store, p) == ParticipantType::Agent);
}

std::optional<std::string> text_of(const Store& store, std::string_view e, std::string_view a) {
  return reads::str_attr(store, e, a);
}

// The latest fact of the entity: when and by whom it last changed.
std::pair<std::int64_t, std::string> last_change(const Store& store, std::string_view e) {
  // An entity without facts gives time 0 and an empty name. On equal times the fact visited last
  // wins, because of the >= below.
  std::pair<std::int64_t, std::string> out{0, ""};
  for (const auto& af : store.log().attrs(e))
    if (af.fact.ts >= out.first) out = {af.fact.ts, af.fact.by};
  return out;
}

// Gives nothing for an entity of another kind or a deleted rule, so the callers treat both like an
// unknown id. Missing attributes become empty strings, and a status that cannot be parsed leaves
// the default of LearningRule in place.
std::optional<learning::LearningRule> rule_of(const Store& store, std::string_view id) {
  if (!entities::is_kind(store, id, "learning_rule") || entities::is_deleted(store, id)) return std::nullopt;
  learning::LearningRule r;
  r.id = std::string(id);
  r.domain = text_of(store, id, "domain").value_or("");
  r.text = text_of(store, id, "text").value_or("");
  if (auto st = text_of(store, id, "status"); st)
    if (auto p = learning::rule_status_parse(*st); p.ok()) r.status = *p;
  r.author = text_of(store, id, "author").value_or("");
  // The `kind` fact is written with the rule, so its time stands for the creation.
  if (const Fact* k = store.log().winner(id, "kind")) r.created_at = k->ts;
  std::tie(r.updated_at, r.updated_by) = last_change(store, id);
  return r;
}

std::vector<learning::LearningRule> all_rules(const Store& store) {
  std::vector<learning::LearningRule> out;
  const auto index = store.index();
  for (const Sym& id : index->of_kind("learning_rule"))
    if (auto r = rule_of(store, id)) out.push_back(std::move(*r));
  return out;
}

// `except` is the id of the rule being changed, or empty for a new one. Duplicates are looked for
// within the domain and by normalized words, so two spellings that normalize alike count as the
// same rule.
Result<void> check_rule_text(const Store& store, std::string_view domain, std::string_view text,
                             std::string_view author, std::string_view except) {
  if (is_blank(text)) return store::invalid("text", "a rule says one principle: it cannot be empty");
  if (scalar_count(text) > kMaxRule)
    return store::invalid("text", "a rule has at most " + std::to_string(kMaxRule) + " characters");
  const std::string words = normalized_words(text);
  const bool agent = is_agent(store, author);
  for (const auto& r : all_rules(store)) {
    if (r.id == except || r.domain != domain || normalized_words(r.text) != words) continue;
    // A refused match does not end the scan for a person: they may write the rule again, but a
    // later match that is not refused still stops them.
    if (r.status != learning::RuleStatus::Refused)
      return store::invalid("text", "a rule of this domain already says the same");
    // An agent is stopped even by a refused rule, which is why refused rules are kept instead of
    // deleted.
    if (agent) return store::invalid("text", "the user refused this rule: it is not written again");
  }
  return {};
}

Result<learning::LearningRule> require_rule(const Store& store, std::string_view id) {
  auto r = rule_of(store, id);
  if (!r) return store::invalid("rule", "no learning rule " + quoted(id));
  return *r;
}

// The id depends on the domain alone, so the same task is found, reopened and closed again in each
// round, and its status history holds all past completions.
std::string task_id(std::string_view domain) { return std::string(learning::kConsolidationPrefix) + std::string(domain); }

// Any domain other than "smart_next" gets the wording for suggestions, so the domain must have
// passed check_domain before.
std::string_view task_title(std::string_view domain) {
  return domain == "smart_next" ? "Consolidate the Smart next rules" : "Consolidate the suggestion rules";
}

std::string prompt_of(std::string_view domain) {
  if (domain == "smart_next")
    return "Read the feedback since the last consolidation (`feedback`) with the rules in force: write as inferred "
           "rules (add_learning_rule) the principles the feedback keeps showing, adjust or delete the inferred "
           "rules it no longer supports, never write a refused rule again; then call finish_consolidation.";
  return "Read the decided suggestions (`suggestions`) and the triage decisions (`triage_decisions`) since the last "
         "consolidation with the rules in force: write as inferred rules (add_learning_rule) what the user keeps "
         "accepting or refusing, adjust or delete the inferred rules the history no longer supports, never write a "
         "refused rule again; then call finish_consolidation.";
}

// The domain's consolidation task, under its fixed id.
Result<void> create_task(Store& store, std::string_view domain) {
  // Writes under the fixed id, so callers first make sure that no live task is there.
  BaseFields fields;
  fields.title = std::string(task_title(domain));
  fields.description = prompt_of(domain);
  ORV_ASSIGN(Rows rows, create::item_facts(store, ItemType::Task, fields));
  return store.write(task_id(domain), std::move(rows));
}

// The latest time the task's status became its done status.
std::optional<std::int64_t> last_completion(const Store& store, std::string_view task) {
  // Goes through the whole history rather than the current status, so reopening the task does not
  // erase its last completion. Done at 100, reopened at 200, done at 300 and reopened at 400 still
  // gives 300.
  std::optional<std::int64_t> out;
  const std::string done(statuses::done_status(ItemType::Task));
  for (const Fact& f : store.log().facts_of(task))
    if (f.a == "status" && f.v.is_text(done))
      if (!out || f.ts > *out) out = f.ts;
  return out;
}

learning::Consolidation state_of(const Store& store, std::string_view domain) {
  const std::string task = task_id(domain);
  const std::optional<std::int64_t> last = last_completion(store, task);
  std::optional<std::int64_t> due_at;
  // A completion on 15 March makes the next round due on 15 April. Without any completion the
  // round is due at once, while `due_at` stays null.
  if (last) due_at = civil::add_months(*last, 1);
  const bool due = !last || (due_at && store.now() >= *due_at);
  // Stays null until a live task exists, which is how a caller can tell that the round has not
  // been opened yet.
  json::Value short_id;
  if (entities::is_live_item(store, task))
    if (auto item = store.get_item(task); item.ok()) short_id = item->short_id;
  json::Value state = json::Value::object();
  state["domain"] = std::string(domain);
  state["task"] = task;
  state["short_id"] = short_id;
  state["last_at"] = last ? json::Value(*last) : json::Value();
  state["due_at"] = due_at ? json::Value(*due_at) : json::Value();
  state["due"] = due;
  state["prompt"] = prompt_of(domain);
  return {std::move(state), last};
}

// An absent attribute is shown as null, but an item that is named and has no title gives an empty
// title. `by` and `at` come from the `kind` fact, so they tell who gave the feedback and when.
json::Value feedback_row(const Store& store, std::string_view id) {
  auto title_of = [&](const std::optional<std::string>& item) {
    return item ? json::Value(text_of(store, *item, "title").value_or("")) : json::Value();
  };
  auto text_or_null = [](const std::optional<std::string>& t) { return t ? json::Value(*t) : json::Value(); };
  const std::optional<std::string> item = text_of(store, id, "item");
  const std::optional<std::string> other = text_of(store, id, "other");
  json::Value short_id;
  if (item)
    if (auto built = store.get_item(*item); built.ok()) short_id = built->short_id;
  const Fact* kind = store.log().winner(id, "kind");
  json::Value row = json::Value::object();
  row["id"] = std::string(id);
  row["domain"] = text_of(store, id, "domain").value_or("");
  row["verdict"] = text_of(store, id, "verdict").value_or("");
  row["item"] = text_or_null(item);
  row["short_id"] = short_id;
  row["title"] = title_of(item);
  row["other"] = text_or_null(other);
  row["other_title"] = title_of(other);
  row["score_reason"] = text_or_null(text_of(store, id, "score_reason"));
  row["reason"] = text_or_null(text_of(store, id, "reason"));
  row["by"] = kind ? json::Value(kind->by) : json::Value();
  row["at"] = kind ? kind->ts : 0;
  return row;
}

}  // namespace

// The match is exact, so "Approved" with a capital is refused.
Result<learning::RuleStatus> learning::rule_status_parse(std::string_view text) {
  for (std::size_t i = 0; i < kRuleWords.size(); ++i)
    if (kRuleWords[i] == text) return static_cast<RuleStatus>(i);
  return store::invalid("status", quoted(text) + ": approved, inferred or refused");
}

// Indexes the table without a bounds check, so the status must be one of the three that have a
// word.
std::string_view learning::rule_status_word(RuleStatus status) { return kRuleWords[static_cast<std::size_t>(status)]; }

json::Value learning::LearningRule::to_json() const {
  json::Value v = json::Value::object();
  v["id"] = id;
  v["domain"] = domain;
  v["text"] = text;
  v["status"] = std::string(rule_status_word(status));
  v["author"] = author;
  v["created_at"] = created_at;
  v["updated_at"] = updated_at;
  v["updated_by"] = updated_by;
  return v;
}

Result<void> learning::check_domain(std::string_view domain) {
  if (domain == "smart_next" || domain == "suggestions") return {};
  return store::invalid("domain", quoted(domain) + ": smart_next or suggestions");
}

Result<std::string> learning::add_learning_rule(Store& store, std::string_view domain, std::string_view text,
                                                std::string_view author) {
  ORV_TRY(check_domain(domain));
  // Trimmed before the check, so the text that is measured and compared is the very text that is
  // stored.
  const std::string t(trim_white_space(text));
  ORV_TRY(check_rule_text(store, domain, t, author, ""));
  const std::string id = store.new_id_at(store.write_time());
  // An agent's rule waits as inferred until a person decides on it; any other author's rule is
  // approved from the start.
  const RuleStatus status = is_agent(store, author) ? RuleStatus::Inferred : RuleStatus::Approved;
  ORV_TRY(store.write(id, {{"kind", "learning_rule"},
                           {"domain", std::string(domain)},
                           {"text", t},
                           {"status", std::string(rule_status_word(status))},
                           {"author", std::string(author)}}));
  return id;
}

Result<void> learning::update_learning_rule(Store& store, std::string_view rule, std::string_view text,
                                            std::string_view author) {
  ORV_ASSIGN(const LearningRule r, require_rule(store, rule));
  // Once a person has approved or refused a rule, agents can no longer reword it.
  if (is_agent(store, author) && r.status != RuleStatus::Inferred)
    return store::invalid("rule", "an agent adjusts only an inferred rule");
  const std::string t(trim_white_space(text));
  // Returns before any write, so saving the same text again does not move the rule's updated_at or
  // updated_by.
  if (t == r.text) return {};
  // Passes the rule's own id as the exception; otherwise a rewording that normalizes to the same
  // words would be refused as a duplicate of itself.
  ORV_TRY(check_rule_text(store, r.domain, t, author, r.id));
  return store.w1(rule, "text", t);
}

// Only a person decides, and only between approved and refused: a decided rule cannot go back to
// inferred here. Repeating the current status writes nothing.
Result<void> learning::decide_learning_rule(Store& store, std::string_view rule, RuleStatus status,
                                            std::string_view author) {
  ORV_ASSIGN(const LearningRule r, require_rule(store, rule));
  if (!participants::is_person(store, author)) return store::invalid("status", "only a person approves or refuses a rule");
  if (status == RuleStatus::Inferred) return store::invalid("status", "a person approves or refuses a rule");
  if (r.status == status) return {};
  return store.w1(rule, "status", std::string(rule_status_word(status)));
}

// The rule is marked as deleted, not erased. From then on rule_of skips it, so its text no longer
// blocks a new rule, even if it had been refused.
Result<void> learning::delete_learning_rule(Store& store, std::string_view rule, std::string_view author) {
  ORV_ASSIGN(const LearningRule r, require_rule(store, rule));
  if (is_agent(store, author) && r.status != RuleStatus::Inferred)
    return store::invalid("rule", "an agent deletes only an inferred rule");
  return store.w1(rule, "deleted", json::Value(true));
}

Result<learning::LearningRule> learning::get_learning_rule(const Store& store, std::string_view rule) {
  return require_rule(store, rule);
}

std::vector<learning::LearningRule> learning::list_learning_rules(const Store& store,
                                                                  std::optional<std::string_view> domain) {
  std::vector<LearningRule> out;
  for (auto& r : all_rules(store))
    if (!domain || r.domain == *domain) out.push_back(std::move(r));
  std::stable_sort(out.begin(), out.end(), [](const LearningRule& a, const LearningRule& b) {
    // Approved rules come first, then inferred, then refused, following the enum's values; inside
    // a status the oldest comes first, and the id settles equal times.
    return std::tie(a.status, a.created_at, a.id) < std::tie(b.status, b.created_at, b.id);
  });
  return out;
}

// Accepts "preferred" as well, which give_score_feedback then refuses, since that verdict needs a
// second item.
Result<learning::FeedbackVerdict> learning::feedback_verdict_parse(std::string_view text) {
  for (std::size_t i = 0; i < kVerdictWords.size(); ++i)
    if (kVerdictWords[i] == text) return static_cast<FeedbackVerdict>(i);
  return store::invalid("verdict", quoted(text) + ": approved, too_high, too_low, disagree or preferred");
}

// Needs an existing item that has a smart score right now; without one there is nothing to judge,
// and the call fails before anything is written.
Result<std::string> learning::give_score_feedback(Store& store, std::string_view item, FeedbackVerdict verdict,
                                                  std::optional<std::string_view> reason, std::string_view by) {
  ORV_TRY(entities::require_item(store, item));
  if (verdict == FeedbackVerdict::Preferred)
    return store::invalid("verdict", "a preference answers a priority question");
  const auto score = smart_scores::smart_score(store, item);
  if (!score) return store::invalid("item", "this item has no smart score to judge");
  const std::string id = store.new_id_at(store.write_time());
  // The score's reason is copied into the feedback, so the entry still shows what was judged after
  // the score has changed.
  Rows rows{{"kind", "learning_feedback"},
            {"domain", "smart_next"},
            {"verdict", std::string(kVerdictWords[static_cast<std::size_t>(verdict)])},
            {"item", std::string(item)},
            {"score_reason", score->reason}};
  // A blank reason is left out altogether, and feedback_row then shows it as null.
  if (reason && !is_blank(*reason)) rows.emplace_back("reason", std::string(trim_white_space(*reason)));
  // The write runs with `by` as its author because feedback_row takes the giver from the `kind`
  // fact, not from an attribute of its own.
  return store.as(store.caller().as_author(by), [&]() -> Result<std::string> {
    ORV_TRY(store.write(id, std::move(rows)));
    return id;
  });
}

// Keeps the two items in the order given, with the verdict "preferred", and needs no smart score
// on either. An item cannot be compared with itself.
Result<std::string> learning::answer_priority_question(Store& store, std::string_view item, std::string_view other,
                                                       std::string_view by) {
  ORV_TRY(entities::require_item(store, item));
  ORV_TRY(entities::require_item(store, other));
  if (item == other) return store::invalid("other", "a priority question compares two items");
  const std::string id = store.new_id_at(store.write_time());
  return store.as(store.caller().as_author(by), [&]() -> Result<std::string> {
    ORV_TRY(store.write(id, {{"kind", "learning_feedback"},
                             {"domain", "smart_next"},
                             {"verdict", "preferred"},
                             {"item", std::string(item)},
                             {"other", std::string(other)}}));
    return id;
  });
}

namespace {

constexpr std::size_t kPriorityQuestions = 5;

// A missing verdict compares unequal to the word, so such an entry is not a preference.
bool is_preference(const Store& store, std::string_view id) {
  return !entities::is_deleted(store, id) && text_of(store, id, "verdict") == "preferred";
}

}  // namespace

// Pairs neighbours in the score ranking, where the order is least certain. With A, B, C and D
// ranked from high to low the questions are A with B and C with D; if A and B were already
// answered, B with C is asked and D is left over.
std::vector<json::Value> learning::priority_questions(const Store& store) {
  const auto index = store.index();
  std::set<std::pair<std::string, std::string>> answered;
  for (const Sym& id : index->of_kind("learning_feedback")) {
    if (!is_preference(store, id)) continue;
    auto item = text_of(store, id, "item");
    auto other = text_of(store, id, "other");
    if (!item || !other) continue;
    // The smaller id goes first, so an answer counts for the pair whichever way round it was
    // given.
    answered.emplace(std::min(*item, *other), std::max(*item, *other));
  }
  struct Scored {
    std::uint8_t score;
    Item item;
  };
  std::vector<Scored> scored;
  for (const IndexedItem& entry : index->live()) {
    // Closed or deleted items are left out, as are those without a score further down, since none
    // of them can be ranked against open work.
    if (entry.group == StatusGroup::Closed || entities::is_deleted(store, entry.id)) continue;
    const auto score = smart_scores::smart_score(store, entry.id);
    if (!score) continue;
    auto item = store.get_item(entry.id);
    if (item.ok()) scored.push_back(Scored{score->score, std::move(*item)});
  }
  std::sort(scored.begin(), scored.end(), [](const Scored& a, const Scored& b) {
    // The scores are swapped between the two sides and the ids are not, which sorts by falling
    // score and then by rising id.
    return std::tie(b.score, a.item.id) < std::tie(a.score, b.item.id);
  });
  auto row = [](const Item& it) { return json::Value{{"id", it.id}, {"short_id", it.short_id}, {"title", it.title}}; };
  std::vector<json::Value> out;
  // Written as i + 1 < size, because size - 1 would wrap around on an empty list.
  for (std::size_t i = 0; i + 1 < scored.size() && out.size() < kPriorityQuestions;) {
    const Item& a = scored[i].item;
    const Item& b = scored[i + 1].item;
    if (answered.count({std::min(a.id, b.id), std::max(a.id, b.id)})) {
      // Moves on by one, so the second item of an answered pair can still be paired with the next.
      // After a question the step is two, which keeps an item from appearing in two questions.
      ++i;
      continue;
    }
    out.push_back(json::Value{{"item", row(a)}, {"other", row(b)}});
    i += 2;
  }
  return out;
}

// One preference that is not deleted is enough, whatever has become of its items.
bool learning::priority_wizard_answered(const Store& store) {
  const auto index = store.index();
  for (const Sym& id : index->of_kind("learning_feedback"))
    if (is_preference(store, id)) return true;
  return false;
}

std::vector<json::Value> learning::list_learning_feedback(const Store& store, std::optional<std::string_view> domain,
                                                          std::optional<std::int64_t> since) {
  std::vector<std::pair<std::int64_t, json::Value>> rows;
  const auto index = store.index();
  for (const Sym& id : index->of_kind("learning_feedback")) {
    if (entities::is_deleted(store, id)) continue;
    if (domain && text_of(store, id, "domain") != *domain) continue;
    const Fact* kind = store.log().winner(id, "kind");
    const std::int64_t at = kind ? kind->ts : 0;
    // `since` is inclusive: feedback given at exactly that time is kept.
    if (since && at < *since) continue;
    rows.emplace_back(at, feedback_row(store, id));
  }
  // Oldest first; the stable sort leaves entries of equal time in the order of the index.
  std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<json::Value> out;
  for (auto& r : rows) out.push_back(std::move(r.second));
  return out;
}

// Matches the `item` of a row only, so a preference shows for the item named first and not for the
// `other` one.
std::vector<json::Value> learning::score_feedback(const Store& store, std::string_view item) {
  std::vector<json::Value> out;
  for (json::Value& row : list_learning_feedback(store, "smart_next", std::nullopt))
    if (row["item"] == item) out.push_back(std::move(row));
  return out;
}

Result<learning::Consolidation> learning::consolidation(const Store& store, std::string_view domain) {
  ORV_TRY(check_domain(domain));
  return state_of(store, domain);
}

// Can be called repeatedly: it returns without writing when no round is due or when the task is
// already open. Otherwise it reopens the closed task or creates a missing one. The round stays due
// afterwards, since only a completion moves the due time.
Result<learning::Consolidation> learning::ensure_consolidation(Store& store, std::string_view domain) {
  ORV_ASSIGN(Consolidation c, consolidation(store, domain));
  if (!c.state["due"].get<bool>()) return c;
  const std::string task = task_id(domain);
  const bool open = entities::is_live_item(store, task) && status::status_group(store, task) != StatusGroup::Closed;
  if (open) return c;
  ORV_TRY(store.as(store.caller().as_author(store::system::kParticipant), [&]() -> Result<void> {
    // The id is fixed, so a live task that was closed gets its initial status back instead of
    // being created a second time.
    if (entities::is_live_item(store, task))
      return status::set_status(store, task, statuses::initial_status(ItemType::Task));
    return create_task(store, domain);
  }));
  return state_of(store, domain);
}

Result<learning::Consolidation> learning::finish_consolidation(Store& store, std::string_view domain) {
  ORV_ASSIGN(Consolidation c, consolidation(store, domain));
  // A second call right after a successful one fails here, because the new completion puts the due
  // time a month ahead.
  if (!c.state["due"].get<bool>())
    return store::invalid("domain", "no consolidation is due: the next one is due at its due_at");
  const std::string task = task_id(domain);
  ORV_TRY(store.as(store.caller().as_author(store::system::kParticipant), [&]() -> Result<void> {
    // The completion is read from the task's own status history, so a task must exist even if
    // ensure_consolidation was never called or the task was deleted.
    if (!entities::is_live_item(store, task)) ORV_TRY(create_task(store, domain));
    return status::set_status(store, task, statuses::done_status(ItemType::Task));
  }));
  return state_of(store, domain);
}

// Gives null when the participant has no pass recorded for the domain, or when the recorded value
// is not an object.
json::Value learning::last_pass(const Store& store, std::string_view participant, std::string_view domain) {
  const Fact* f = store.log().winner(participant, "last_pass/" + std::string(domain));
  if (!f || !f->v.is_object()) return nullptr;
  json::Value out = json::Value::object();
  auto at = f->v.find("at");
  // Without a whole number in `at`, the time the fact was written stands in; `covered_until` has
  // no such substitute and becomes null.
  out["at"] = (at != f->v.end() && at->is_number_integer()) ? *at : json::Value(f->ts);
  auto covered = f->v.find("covered_until");
  out["covered_until"] = (covered != f->v.end() && covered->is_number_integer()) ? *covered : json::Value();
  return out;
}

}  // namespace orvane
