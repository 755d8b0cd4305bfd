// Status changes: one path for every change of an item's status, with the
// rules some types add and the side effects in a fixed order.
#include "store/items/status.h"

#include <array>

#include "base/text.h"
#include "store/items/closing.h"
#include "store/items/create.h"
#include "store/delivery/feature_flags.h"
#include "store/reads.h"
#include "store/time/goals.h"
#include "store/time/series.h"
#include "store/statuses.h"
#include "store/store.h"
#include "store/activity/suggestions.h"
#include "store/entities.h"
#include "store/people/participants.h"

namespace orvane {

namespace {

// The order matters, since feature_transition compares positions in this array. Backlog must stay
// at 0, and the closed steps, done and cancel, must stay at 5 and 6 behind all the open ones.
constexpr std::array<std::string_view, 7> kFeatureSteps = {"backlog", "ready",   "alpha", "beta",
                                                           "production", "done", "cancel"};

std::optional<std::size_t> feature_position(std::string_view status) {
  for (std::size_t i = 0; i < kFeatureSteps.size(); ++i)
    if (kFeatureSteps[i] == status) return i;
  return std::nullopt;
}

// A flagged feature moves one step at a time; a closed one only reopens to
// backlog.
Result<void> feature_transition(std::string_view current, std::string_view next, bool flagged) {
  auto from = feature_position(current);
  auto to = feature_position(next);
  // A word outside the table has no position to compare, so the move is refused before any rule is
  // applied.
  if (!from || !to) return Error::invalid_status("feature", std::string(next));
  if (*from == *to) return {};
  // From done (5) or cancel (6) the only way out is backlog (0). Going from done to cancel is
  // therefore refused too, while staying on the same step has already returned above.
  if (*from >= 5) {
    if (*to == 0) return {};
    return store::invalid("status", "a feature in « " + std::string(current) + " » can only be reopened to backlog");
  }
  // Cancelling, stepping back and any move without a flag are free. With a flag, ready (1) to
  // alpha (2) passes as 2 == 1 + 1, while ready to beta (3) falls through to the error.
  if (next == "cancel" || *to < *from || !flagged || *to == *from + 1) return {};
  return store::invalid("status", "a feature with a flag moves one step at a time: « " + std::string(current) +
                                      " » cannot go to « " + std::string(next) + " »");
}

// "In Progress", "in-progress" and "in_progress" alike.
bool is_in_progress_name(std::string_view text) {
  std::string t = ascii_lower(trim_white_space(text));
  for (char& c : t)
    if (c == ' ' || c == '-') c = '_';
  return t == "in_progress";
}

// An agent that acts through the store's configured author takes an
// unassigned bug or ticket it starts.
bool author_is_agent(const Store& s) {
  const std::string& author = s.caller().author();
  if (author.empty() || !entities::is_participant(s, author) || entities::is_deleted(s, author)) return false;
  const json::Value* archived = reads::value_of(s, author, "archived");
  // Only a stored boolean true counts as archived; a missing attribute or a value of another type
  // leaves the agent active.
  if (archived && archived->is_boolean() && archived->get<bool>()) return false;
  return participants::participant_type(s, author) == ParticipantType::Agent;
}

bool has_assignee(const Store& s, std::string_view id) {
  auto a = reads::str_view(s, id, "assignee");
  return a && !a->empty();
}
}
namespace {
Result<void> set_status_steps(Store& store, std::string_view id, std::string_view status);
}  // namespace

Result<void> status::set_status(Store& store, std::string_view id, std::string_view status) {
  // Called outside an operation, the function opens one and calls itself again inside it. The
  // second call finds in_operation true and goes on, so the status change and the withdrawn
  // suggestions belong to one operation.
  if (!store.in_operation()) return store.atomically([&] { return status::set_status(store, id, status); });
  // Suggestions that the change makes moot go in the same operation.
  json::Value before = json::Value::object();
  // Must be read before the steps run, as the old status is gone afterwards. For a deleted item or
  // an id that is no item, `before` stays empty and set_status_steps is left to return the error.
  if (entities::is_live_item(store, id)) before["status"] = status::status_of(store, id);
  ORV_TRY(set_status_steps(store, id, status));
  return suggestions::withdraw_changed(store, id, before);
}

namespace {

Result<void> set_status_steps(Store& store, std::string_view id, std::string_view status) {
  std::string asked(status);
  // A release restarts once with its own word; the loop ends on the second
  // pass since neither "packaged" nor "abandoned" is mapped again.
  for (;;) {
    ORV_ASSIGN(const ItemType type, entities::require_item(store, id));
    if (type == ItemType::Milestone) {
      ORV_ASSIGN(const statuses::StatusDef* def, statuses::resolve(type, asked));
      const std::string current = status::status_of(store, id);
      // Asking for the status the milestone already shows is a no-op. Cancel is the exception and
      // goes on to be written.
      if (def->id == current && def->id != "cancel") return {};
      // Open is accepted only to undo a cancel. A delivered milestone asked to open is refused,
      // because its status is computed from its work and not from a stored word.
      if (def->id != "cancel" && !(def->id == "open" && current == "cancel"))
        return store::invalid("status",
                              "a milestone's status follows its tickets; only cancel (or open, to undo it) is set by hand");
    } else if (type == ItemType::Release) {
      if (is_in_progress_name(asked)) {
        // A release that is not closed counts as in progress already, so nothing is written. A
        // closed one is reopened by taking "packaged" on the next pass.
        if (status::status_group(store, id) != StatusGroup::Closed) return {};
        asked = "packaged";
        continue;
      }
      // Asking the ticket table lets a release understand whatever word or label means cancel for
      // a ticket, which is then replaced by its own "abandoned".
      auto as_ticket = statuses::resolve(ItemType::Ticket, asked);
      if (as_ticket.ok() && (*as_ticket)->id == "cancel") {
        asked = "abandoned";
        continue;
      }
    }

    // 5.
    ORV_ASSIGN(const statuses::StatusDef* def, statuses::resolve(type, asked));
    const std::string next(def->id);
    const std::string present = status::status_of(store, id);
    const bool closing = def->group == StatusGroup::Closed;

    // 6.
    if (type == ItemType::Feature) {
      ORV_TRY(feature_transition(present, next, feature_flags::feature_flag(store, id).has_value()));
      // Only a real move into done asks whether the flag is gone; repeating done on a finished
      // feature does not. The check comes before the write, so a failure leaves the status as it
      // was.
      if (next == statuses::done_status(type) && present != next)
        ORV_TRY(feature_flags::feature_flag_removed(store, id));
    }

    // 7. and 8.
    bool undo_chain = false;
    if (closing && next != "cancel") {
      // Completing an item with a goal frequency makes a goal instance instead. The item's own
      // status is not written, and the steps below are skipped. A cancel does not enter this
      // branch and is written like any other status.
      if (goals::frequency_of(store, id)) {
        auto made = goals::new_goal_instance(store, id, std::nullopt, true);
        if (!made.ok()) return std::move(made).failure();
        return {};
      }
      // An item with an occurrence to complete closes that occurrence alone, and again this call
      // stands in for the status write below.
      if (auto occ = series::occurrence_to_complete(store, id))
        return series::complete_occurrence(store, id, occ->start, occ->end);
    } else if (!closing && status::status_group(store, id) == StatusGroup::Closed &&
               series::instance_occurrence_start(store, id)) {
      // Reopening an instance of a series takes two halves: permission is asked before the write,
      // and the chain is adjusted after it. The `undo_chain` flag carries the decision across.
      ORV_TRY(series::reopen_allowed(store, id));
      undo_chain = true;
    }

    // 9. and 10.
    const bool takes_it = (type == ItemType::Bug || type == ItemType::Ticket) && next == "in_progress" &&
                          present != "in_progress" && !has_assignee(store, id) && author_is_agent(store);
    // All of the conditions must hold: a bug already in progress is not claimed by a repeated
    // call, and one that has an assignee keeps it.
    if (takes_it) {
      // Status, assignee and executor are written as one set of rows, so the item is not seen
      // started by the agent but still unassigned. The executor row is left out when it names an
      // agent already.
      ORV_TRY(store.in_batch([&]() -> Result<void> {
        Rows rows;
        rows.emplace_back("status", json::Value(next));
        rows.emplace_back("assignee", json::Value(store.caller().author()));
        if (create::executor_of(store, id).kind != Executor::Kind::Agent)
          rows.emplace_back("executor", Executor::agent().to_json());
        return store.write(id, std::move(rows));
      }));
    } else {
      ORV_TRY(store.w1(id, "status", json::Value(next)));
    }

    // 11. to 13.
    if (undo_chain) ORV_TRY(series::chain_reopened(store, id));
    // Both words were taken before the write and are passed along, because reading the status now
    // would give `next` for both.
    if (type == ItemType::Feature) ORV_TRY(feature_flags::feature_status_changed(store, id, present, next));
    return closing::sync_parent_line(store, id);
  }
}

}  // namespace

Result<void> status::change_status(Store& store, std::string_view id, std::string_view status, CloseChoice choice) {
  ORV_ASSIGN(const ItemType type, entities::require_item(store, id));
  // A milestone skips close_item whatever is asked, so set_status can apply its rule that the
  // status follows the work.
  if (type != ItemType::Milestone) {
    // A word that does not resolve is not reported here. It goes on to set_status, which accepts
    // some words for a release that its table may not have, and which returns the error for the
    // rest.
    auto def = statuses::resolve(type, status);
    if (def.ok() && (*def)->id == statuses::done_status(type)) return closing::close_item(store, id, choice);
  }
  return status::set_status(store, id, status);
}

Result<void> status::mark_done(Store& store, std::string_view id) {
  ORV_ASSIGN(const Item item, store.get_item(id));
  return status::set_status(store, id, statuses::done_status(item.type));
}

}  // namespace orvane
