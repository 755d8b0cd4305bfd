/*
 * Runs a flag pass in three stages. One store access picks the features whose flag is to be
 * deleted and those whose flag is to be linked, and copies what is needed into FeatureWork values.
 * The flag service is then called from those copies with the store released, deletions before
 * links. Each feature's result is written back in its own store step, signed as the service's
 * participant, after checking that the feature still carries the same flag, since the store may
 * have changed meanwhile. A failure on one feature becomes a note and leaves the others to go on,
 * but a pass with notes is reported as failed.
 */
#include "jobs/posthog_job.h"

#include <algorithm>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "store/caller_binding.h"
#include "store/delivery/feature_flags.h"
#include "store/items/comments.h"
#include "store/items/projects.h"
#include "store/people/participants.h"
#include "store/entities.h"
#include "store/items/status.h"
#include "store/reads.h"

namespace orvane::runner {

namespace {

constexpr std::string_view kBudgetNote = "budget reached: the rest at the next pass";

// A snapshot of one feature taken under the store, so that the service calls can run without it.
// An empty state means that the feature was never tied to a flag in the service.
struct FeatureWork {
  std::string id;
  std::string short_id;
  std::string title;
  std::string flag;
  std::optional<FlagState> state;
  std::optional<FlagRequest> request;
  bool created_by_us = false;
};

bool linked_to(const Store& s, std::string_view feature, const std::string& project) {
  const std::vector<std::string> projects = entities::members(s, feature, "project/");
  return std::find(projects.begin(), projects.end(), project) != projects.end();
}

// Live features of the project with a flag, by the time of their kind fact, then id.
std::vector<std::string> flagged_features(const Store& s, const std::string& project,
                                          const std::function<bool(std::string_view)>& keep) {
  std::vector<std::pair<std::int64_t, std::string>> rows;
  for (std::string_view e : s.log().entities_with_prefix("")) {
    if (!entities::is_live_item(s, e) || entities::type_of(s, e) != ItemType::Feature) continue;
    auto flag = feature_flags::feature_flag(s, e);
    // The predicate is asked last, so it sees just live features of this project that carry a
    // flag.
    if (!flag || !linked_to(s, e, project) || !keep(e)) continue;
    // A feature without a kind fact counts as time 0 and sorts first; equal times fall back to the
    // id, which keeps the order the same from pass to pass.
    const Fact* kind = s.log().winner(e, "kind");
    rows.emplace_back(kind ? kind->ts : 0, std::string(e));
  }
  std::sort(rows.begin(), rows.end());
  std::vector<std::string> out;
  for (auto& r : rows) out.push_back(std::move(r.second));
  return out;
}

// Empty when the item cannot be read or has no flag; callers skip such a feature.
std::optional<FeatureWork> work_of(const Store& s, const std::string& id) {
  auto item = s.get_item(id);
  auto flag = feature_flags::feature_flag(s, id);
  if (!item.ok() || !flag) return std::nullopt;
  FeatureWork w;
  w.id = id;
  w.short_id = item->short_id;
  w.title = item->title;
  w.flag = *flag;
  w.state = feature_flags::flag_state(s, id);
  w.request = item->flag_request;
  w.created_by_us = feature_flags::flag_was_created(s, id);
  return w;
}

std::string audience_words(const RequestedAudience& a) {
  if (std::holds_alternative<RequestedAudience::Everyone>(a.v)) return "everyone";
  if (std::holds_alternative<RequestedAudience::Nobody>(a.v)) return "nobody";
  if (const auto* g = std::get_if<RequestedAudience::Group>(&a.v)) return "the group « " + g->name + " »";
  const auto& u = std::get<RequestedAudience::Users>(a.v);
  return std::to_string(u.values.size()) + " user(s) chosen by hand";
}

// Joins the parts that were asked for: active set to true with the group "beta" gives "turned on
// and open to the group « beta »". A part that is absent adds nothing.
std::string request_words(const FlagRequest& r) {
  std::vector<std::string> parts;
  if (r.active) parts.push_back(*r.active ? "turned on" : "turned off");
  if (r.audience) parts.push_back("open to " + audience_words(*r.audience));
  std::string out;
  for (const auto& p : parts) out += (out.empty() ? "" : " and ") + p;
  return out;
}

// Guards the writes that follow a service call: the item must still exist, be a feature and carry
// the very key the call was made for. A flag renamed from "a" to "b" in between is refused. The
// field is the one named in the error.
Result<void> check_flag(const Store& s, const std::string& id, const std::string& key, std::string_view field) {
  ORV_ASSIGN(const ItemType type, entities::require_item(s, id));
  if (type != ItemType::Feature) return store::invalid(field, "reserved for the feature type");
  auto flag = feature_flags::feature_flag(s, id);
  if (!flag || *flag != key) return store::invalid(field, "the feature's flag is not « " + key + " »");
  return {};
}

// The PostHog projects a stored request is meant for, sorted, once each.
std::set<std::string> request_targets(const Store& s, const std::string& id) {
  std::set<std::string> out;
  const json::Value* v = reads::value_of(s, id, "flag_request");
  if (!v || !v->is_object()) return out;
  auto targets = v->find("targets");
  if (targets == v->end() || !targets->is_array()) return out;
  // A target is either a plain string or an object with a "posthog" string; entries of another
  // shape are passed over.
  for (const json::Value& t : *targets) {
    if (t.is_string()) out.insert(t.get<std::string>());
    else if (t.is_object())
      if (auto p = t.find("posthog"); p != t.end() && p->is_string()) out.insert(p->get<std::string>());
  }
  return out;
}

}  // namespace

bool posthog_link_holds(const Store& store, const std::string& project, const std::string& posthog) {
  for (const auto& [p, ph] : projects::posthog_projects(store))
    if (p == project && ph == posthog) return true;
  return false;
}

PostHogJob::PostHogJob(std::string name, std::string project, std::string posthog_project,
                       std::unique_ptr<FlagService> service, FlagLinkCheck link_check)
    : name_(std::move(name)),
      project_(std::move(project)),
      posthog_project_(std::move(posthog_project)),
      service_(std::move(service)),
      link_check_(std::move(link_check)) {}

JobOutcome PostHogJob::run(JobStore& js, std::chrono::milliseconds budget) {
  const auto start = std::chrono::steady_clock::now();
  // Work stops being started at 80% of the budget, 48 s out of 60 s. The limit is tested between
  // features, so a service call already under way is not cut short.
  const auto limit = budget * 8 / 10;
  auto over_budget = [&] { return std::chrono::steady_clock::now() - start > limit; };

  std::vector<FeatureWork> deletions, links;
  // Both lists come from a single store access, so they describe the same moment. The link is
  // checked first, and a project that lost it never reaches the service.
  const bool tied = js.with([&](Store& s) {
    if (!link_check_(s, project_, posthog_project_)) return false;
    auto doomed = flagged_features(s, project_, [&](std::string_view e) {
      const std::string status = status::status_of(s, e);
      if (status != "production" && status != "cancel") return false;
      // flag_deleted holds the key that was deleted, not a yes or no. A feature whose flag "a" was
      // deleted and which now carries "b" is therefore a candidate again, while the same key is
      // not handled twice.
      auto deleted = reads::str_view(s, e, "flag_deleted");
      if (deleted && *deleted == *reads::str_view(s, e, "flag")) return false;
      return feature_flags::feature_flag_removed(s, e).ok() && !feature_flags::flag_shared(s, e);
    });
    for (const auto& id : doomed)
      if (auto w = work_of(s, id)) deletions.push_back(std::move(*w));
    auto open = flagged_features(s, project_,
                                 [&](std::string_view e) { return status::status_group(s, e) != StatusGroup::Closed; });
    for (const auto& id : open) {
      // A feature due for deletion must not also be linked, or its flag would be created again
      // right after it was deleted.
      if (std::find(doomed.begin(), doomed.end(), id) != doomed.end()) continue;
      auto w = work_of(s, id);
      if (!w) continue;
      // A request already carried out for this PostHog project is dropped from the copy, so it is
      // not applied again; the flag's state is still mirrored.
      if (feature_flags::flag_request_done(s, id, posthog_project_)) w->request.reset();
      links.push_back(std::move(*w));
    }
    return true;
  });
  if (!tied) return {"not tied to the flag service any more", true};
  if (deletions.empty() && links.empty()) return {"no feature with a flag", true};

  const std::string service_name = service_->name();
  auto participant = js.with([&](Store& s) {
    return participants::ensure_service_participant(s, ParticipantType::Service, service_name);
  });
  if (!participant.ok()) return {participant.error().message(), false};
  const std::string author = *participant;

  // One store step written as the service.
  auto as_service = [&](auto&& step) {
    // js.with gives the store for the length of one step, and s.as makes the writes inside it
    // carry the service's participant as author.
    return js.with([&](Store& s) { return s.as(js.caller().as_author(author), [&] { return step(s); }); });
  };

  std::vector<std::string> notes;
  std::uint32_t linked = 0, created = 0;
  std::uint64_t changed = 0, deleted = 0;

  // Why the flag is no longer this feature's concern. Each case is recorded as a deletion in the
  // store, but just Deleted has removed something from the service; the others choose the wording
  // of the comment.
  enum class Gone { Deleted, AlreadyGone, NeverTied, ExistedBefore };
  for (const FeatureWork& w : deletions) {
    if (over_budget()) {
      notes.emplace_back(kBudgetNote);
      break;
    }
    Gone gone;
    // The two cases settled from the snapshot come first and need no service call: a flag that was
    // never tied, and one that was there before and so is not ours to delete.
    if (!w.state) {
      gone = Gone::NeverTied;
    } else if (!w.created_by_us) {
      gone = Gone::ExistedBefore;
    } else {
      auto found = service_->find_flag(w.flag);
      const std::string head = w.short_id + " deleting « " + w.flag + " »: ";
      if (!found.ok()) {
        notes.push_back(head + found.error());
        continue;
      }
      if (!*found) {
        // The key alone does not prove identity. If the feature is tied to id 12 and the service
        // now answers id 40 for the same key, someone made another flag under it, and it is left
        // alone with a note.
        gone = Gone::AlreadyGone;
      } else if ((*found)->id != w.state->id) {
        notes.push_back(head + "the flag of this key is " + (*found)->id + " in the service, not " + w.state->id +
                        " the feature is tied to: nothing deleted");
        continue;
      } else if (auto del = service_->delete_flag(w.state->id); !del.ok()) {
        notes.push_back(head + del.error());
        continue;
      } else {
        gone = Gone::Deleted;
      }
    }
    // The conditions that made the feature a candidate are tested again here, because they were
    // read before the service calls and the store was released since.
    auto done = as_service([&](Store& s) -> Result<void> {
      ORV_TRY(check_flag(s, w.id, w.flag, "flag_deleted"));
      ORV_TRY(feature_flags::feature_flag_removed(s, w.id));
      if (feature_flags::flag_shared(s, w.id))
        return store::invalid("flag_deleted", "« " + w.flag + " » is also the flag of another open feature");
      ORV_ASSIGN(const bool to_done, feature_flags::record_flag_deleted(s, w.id, w.flag));
      std::string first;
      switch (gone) {
        case Gone::Deleted: first = "Deleted the flag « " + w.flag + " » in " + service_name; break;
        case Gone::AlreadyGone: first = "The flag « " + w.flag + " » was already gone from " + service_name; break;
        case Gone::NeverTied:
          first = "The flag « " + w.flag + " » was never tied to " + service_name + ", so nothing was deleted there";
          break;
        case Gone::ExistedBefore:
          first = "The flag « " + w.flag + " » existed in " + service_name + " before Orvane linked it, so it was left there";
          break;
      }
      // to_done tells whether recording the deletion moved the feature to Done, and picks the end
      // of the sentence.
      const std::string text = first + ": its flag-removal ticket is delivered, so the flag left the code" +
                               (to_done ? "; the feature is Done" : "; the feature stays Canceled") + ".";
      ORV_TRY(comments::comment(s, w.id, author, text));
      return {};
    });
    if (!done.ok()) notes.push_back(w.short_id + ": " + done.error().message());
    else ++deleted;
  }

  if (!links.empty() && over_budget()) {
    notes.emplace_back(kBudgetNote);
  } else {
    for (const FeatureWork& w : links) {
      if (over_budget()) {
        notes.emplace_back(kBudgetNote);
        break;
      }
      bool made = false;
      auto found = service_->find_flag(w.flag);
      std::optional<FlagState> state;
      if (!found.ok()) {
        notes.push_back(w.short_id + " « " + w.flag + " »: " + found.error());
        continue;
      }
      if (*found) {
        state = std::move(**found);
      } else {
        // No flag has this key yet, so one is created with the feature's title. From here on the
        // new state is treated like a found one, with made remembering the difference.
        auto fresh = service_->create_flag(w.flag, w.title);
        if (!fresh.ok()) {
          notes.push_back(w.short_id + " « " + w.flag + " »: " + fresh.error());
          continue;
        }
        state = std::move(fresh).value();
        made = true;
      }
      std::optional<FlagChange> change;
      // Three outcomes: applied replaces the state with the one after the change, refused keeps
      // the state and is answered with its reason, failed is handled below.
      if (w.request) {
        change = service_->change_flag(*state, *w.request);
        if (auto* applied = std::get_if<FlagChangeApplied>(&*change)) {
          state = applied->state;
        } else if (auto* failed = std::get_if<FlagChangeFailed>(&*change)) {
          notes.push_back(w.short_id + " applying the ask on « " + w.flag + " »: " + failed->error);
          // Dropping the failed change keeps the request from being recorded as done, so a later
          // pass tries it again. The state read before it is still mirrored.
          change.reset();
        }
      }
      auto stepped = as_service([&](Store& s) -> Result<void> {
        if (change) {
          ORV_ASSIGN(const ItemType type, entities::require_item(s, w.id));
          if (type != ItemType::Feature) return store::invalid("flag_request", "reserved for the feature type");
          auto now = s.get_item(w.id);
          const Fact* request_fact = s.log().winner(w.id, "flag_request");
          // The request may have been replaced during the service call. If "turn on" was applied
          // and the feature now asks "turn off", the stored request differs from the copy and
          // stays open for a later pass.
          if (now.ok() && now->flag_request && *now->flag_request == *w.request && request_fact) {
            std::set<std::string> targets = request_targets(s, w.id);
            // True while another target has not carried out the request: with targets A and B and
            // this job serving A, it stays true until B is done.
            const bool others_wait = std::any_of(targets.begin(), targets.end(), [&](const std::string& t) {
              return t != posthog_project_ && !feature_flags::flag_request_done(s, w.id, t);
            });
            ORV_TRY(feature_flags::record_flag_request_done(s, w.id, posthog_project_,
                                                            feature_flags::flag_request_id(*request_fact), others_wait));
          }
        }
        ORV_TRY(check_flag(s, w.id, w.flag, "flag_state"));
        // Written on a difference alone, so a pass that finds the flag unchanged adds no fact to
        // the log.
        if (feature_flags::flag_state(s, w.id) != state) {
          ORV_TRY(s.w1(w.id, "flag_state", state->to_json()));
          ++changed;
        }
        if (made) {
          ORV_TRY(feature_flags::record_flag_created(s, w.id, w.flag, state->id));
          const std::string where = state->url ? " (" + *state->url + ")" : "";
          ORV_TRY(comments::comment(s, w.id, author,
                                    "Created the flag « " + w.flag + " » in " + service_name + where +
                                        ": off, and on for nobody until its audience is chosen."));
        }
        if (change) {
          if (std::holds_alternative<FlagChangeApplied>(*change))
            ORV_TRY(comments::comment(s, w.id, author,
                                      "The flag « " + w.flag + " » is " + request_words(*w.request) + " in " +
                                          service_name + ", as asked."));
          else if (const auto* refused = std::get_if<FlagChangeRefused>(&*change))
            ORV_TRY(comments::comment(s, w.id, author,
                                      "The flag « " + w.flag + " » was left as it is: " + refused->reason + "."));
        }
        return {};
      });
      if (!stepped.ok()) {
        notes.push_back(w.short_id + ": " + stepped.error().message());
        continue;
      }
      if (made) ++created;
      else ++linked;
    }
  }

  std::string summary = std::to_string(linked) + " linked, " + std::to_string(created) + " created, " +
                        std::to_string(changed) + " state(s) changed";
  if (!deletions.empty()) summary += ", " + std::to_string(deleted) + " deleted";
  // Any note turns the outcome into a failure, even the one about the budget; the counts are still
  // given first, as in "2 linked, 1 created, 1 state(s) changed; …".
  if (notes.empty()) return {summary, true};
  std::string joined;
  for (const auto& n : notes) joined += (joined.empty() ? "" : "; ") + n;
  return {summary + "; " + joined, false};
}

}  // namespace orvane::runner
