// The goal, occurrence and feature operations a status change hands on to,
// in the form the status code needs them.
#include "store/delivery/feature_flags.h"

#include <algorithm>

#include "base/json_read.h"
#include "base/text.h"
#include "model/base_fields.h"
#include "model/flags.h"
#include "store/items/create.h"
#include "store/reads.h"
#include "store/time/goals.h"
#include "store/people/participants.h"
#include "store/releases/release_steps.h"
#include "store/time/series.h"
#include "store/items/status.h"
#include "store/statuses.h"
#include "store/store.h"
#include "store/items/web_links.h"
#include "store/entities.h"

namespace orvane::feature_flags {

namespace {

// The views point into `text`, which must outlive them. Empty lines are kept: "a\n\nb" gives "a",
// "" and "b", a trailing line feed adds one more empty entry, and an empty text gives a single
// empty one.
std::vector<std::string_view> trimmed_lines(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t nl = text.find('\n', start);
    out.push_back(trim_white_space(text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start)));
    if (nl == std::string_view::npos) return out;
    start = nl + 1;
  }
}

// Something other than white space must follow the head. On a trimmed line the head alone has
// already lost its last space, so "merged_pr: " arrives as "merged_pr:" and does not match either.
bool after_blank(std::string_view line, std::string_view head) {
  return line.starts_with(head) && !is_blank(line.substr(head.size()));
}

// "merged_by: bridge", then "merged_pr: ...", then "merged_into: ...", in
// that order, each on a line of its own.
bool holds_merge_record(std::string_view text) {
  // Each search starts on the line after the previous match, which is what enforces the order;
  // other lines may stand in between. When a search finds nothing, `i` ends at or past the number
  // of lines, the later loops do not run and the answer is false.
  const std::vector<std::string_view> lines = trimmed_lines(text);
  std::size_t i = 0;
  while (i < lines.size() && lines[i] != "merged_by: bridge") ++i;
  for (++i; i < lines.size() && !after_blank(lines[i], "merged_pr: "); ++i) {
  }
  for (++i; i < lines.size(); ++i)
    if (after_blank(lines[i], "merged_into: ")) return true;
  return false;
}

// Falls back to the raw id when the item cannot be read, so that a refusal can still name the
// ticket.
std::string short_or_id(const Store& s, std::string_view id) {
  auto item = s.get_item(id);
  return item.ok() ? item->short_id : std::string(id);
}

// A pull-request address at the code host: http(s)://github.com/o/r/pull/N.
bool is_pull_request_link(std::string_view url) {
  std::string_view t = trim_white_space(url);
  for (std::string_view head : {"https://github.com/", "http://github.com/"}) {
    if (t.substr(0, head.size()) != head) continue;
    std::string_view rest = t.substr(head.size());
    // The query and fragment go first, so "o/r/pull/12/files?w=1" splits into o, r, pull, 12 and
    // files, and passes: segments after the number are not looked at.
    rest = rest.substr(0, rest.find_first_of("?#"));
    std::vector<std::string_view> segs;
    // The bound includes the end of the text so that a trailing slash yields a last empty segment:
    // "o/" gives "o" and "". After the last piece `i` is one past the size, which ends the loop.
    for (std::size_t i = 0; i <= rest.size();) {
      std::size_t j = rest.find('/', i);
      if (j == std::string_view::npos) j = rest.size();
      segs.push_back(rest.substr(i, j - i));
      i = j + 1;
    }
    if (segs.size() < 4 || segs[0].empty() || segs[1].empty() || segs[2] != "pull" || segs[3].empty()) return false;
    // The segment must hold digits only, with at least one that is not zero: "12" and "007" pass,
    // "0", "00" and "12a" do not.
    bool number = segs[3] != "0" || segs[3].size() > 1;
    for (char c : segs[3]) number = number && c >= '0' && c <= '9';
    return number && segs[3].find_first_not_of('0') != std::string_view::npos;
  }
  return false;
}

// Tells whether a canceled feature may have left code to remove. One child bug or ticket is
// enough, either because its status is review or later, or because it carries a pull request link,
// whatever its status.
bool feature_code_written(const Store& s, std::string_view feature) {
  const auto children = s.children_index();
  for (const std::string& child : children->of(feature)) {
    const ItemType t = entities::type_of(s, child);
    if (t != ItemType::Bug && t != ItemType::Ticket) continue;
    const std::string st = status::status_of(s, child);
    if (st == "in_review" || st == "to_deploy" || st == "post_deploy" || st == "done") return true;
    for (const WebLink& l : web_links::web_links_of(s, child))
      if (is_pull_request_link(l.url)) return true;
  }
  return false;
}

// Alpha and beta ask for the group of that name and production for everyone, with the flag active
// each time. A status without an audience gives nothing, which feature_status_changed takes as a
// reason to withdraw a pending request.
std::optional<FlagRequest> request_for_status(std::string_view status) {
  FlagRequest r;
  r.active = true;
  if (status == "alpha")
    r.audience = RequestedAudience{RequestedAudience::Group{"Alpha"}};
  else if (status == "beta")
    r.audience = RequestedAudience{RequestedAudience::Group{"Beta"}};
  else if (status == "production")
    r.audience = RequestedAudience{RequestedAudience::Everyone{}};
  else
    return std::nullopt;
  return r;
}

// `canceled` switches the wording in several places because the two endings ask for opposite
// edits: with the flag off for everyone the guarded code goes, with it on for everyone the guarded
// code stays and the other branch goes. These passages must change together.
std::string flag_removal_description(std::string_view flag, std::string_view feature,
                                     const std::optional<std::string>& repository, bool canceled) {
  const std::string f(flag);
  const std::string code(feature);
  const std::string where = repository ? "the code of `" + *repository + "`" : "the project's code";
  const std::string repo_line =
      repository ? "Repository: `" + *repository + "` (https://github.com/" + *repository + ")."
                 : "Repository: none is set on the project; the flag is read wherever its code lives.";
  std::string out = "Created by Orvane when the feature " + code + " " +
                    (canceled ? "was canceled" : "reached Production") + " (rule 3XKM).\n\nFlag: `" + f + "`. " +
                    repo_line + "\n\n## Goal\nThe flag `" + f + "` no longer exists in " + where + ": " +
                    (canceled ? "the code it guarded is removed, as with the flag off for everyone (the feature was canceled)"
                              : "the behaviour it guarded is the only one left, as with the flag on for everyone") +
                    ", and the flag is out of the repository's flags file. Once this ticket is delivered (Done), Orvane "
                    "deletes the flag in the flag service and " +
                    (canceled ? "leaves the feature " + code + " canceled" : "closes the feature " + code) +
                    ".\n\n## Acceptance criteria\n- [ ] No read of the flag `" + f + "` remains in the code: " +
                    (canceled ? "the code it guarded is removed" : "the guarded behaviour is kept") + ", " +
                    (canceled ? "the flag-off branch kept" : "the other branch removed") + ".\n- [ ] `" + f +
                    "` is removed from the flags file (`feature-flags.toml`), when the repository has one.\n\n## "
                    "Business rules\nNone.\n\n## Release note\nEN: Internal tooling improvements.\nFR : Amélioration de "
                    "l'outillage interne.\n";
  return out;
}

}  // namespace

// Succeeds when the feature has no flag, or when its own removal ticket is done and that move is
// backed by a person or by a bridge with a merge record. Otherwise it returns flag_not_removed,
// naming the ticket only when the linked item really is this feature's removal ticket.
Result<void> feature_flag_removed(const Store& s, std::string_view feature) {
  auto flag = feature_flags::feature_flag(s, feature);
  if (!flag) return {};
  auto r = reads::str_attr(s, feature, "flag_removal");
  if (!r || !entities::is_item(s, *r) || entities::is_deleted(s, *r)) return Error::flag_not_removed(*flag, std::nullopt);
  const bool own = feature_flags::is_flag_removal_of(s, *r, feature);
  if (own && status::status_of(s, *r) == "done") {
    // The author of the winning status fact matters, not just the status: a person's move is
    // enough, a bridge's needs a merge record, and one by another author falls through to the
    // refusal.
    const Fact* st = s.log().winner(*r, "status");
    const std::string by = st ? st->by.str() : std::string();
    if (participants::is_human(s, by)) return {};
    if (participants::is_bridge_service(s, by)) {
      const auto snapshot = s.index();
      // The record counts only in a comment that is not withdrawn and whose winning text a bridge
      // service wrote, so the same lines written by another author do not let the feature through.
      for (const Comment& c : snapshot->comments(*r)) {
        if (c.withdrawn) continue;
        const Fact* text = s.log().winner(c.id, "text");
        if (text && participants::is_bridge_service(s, text->by) && holds_merge_record(c.text)) return {};
      }
    }
  }
  if (own) return Error::flag_not_removed(*flag, short_or_id(s, *r));
  return Error::flag_not_removed(*flag, std::nullopt);
}

// The steps run in order and a failed write ends the run. The audience work comes before the early
// returns below, so a reopened feature still asks for its audience or withdraws a pending request.
Result<void> feature_status_changed(Store& s, std::string_view feature, std::string_view previous,
                                    std::string_view now) {
  if (previous == now) return {};
  auto flag = feature_flags::feature_flag(s, feature);
  // 1. A person's move asks the flag service for the audience; any other
  // move withdraws a pending request.
  if (flag) {
    // A request needs an audience for the new status, a human author and a caller outside session
    // mode. A person moving the feature to beta asks for the group Beta; the same move by an
    // agent, or a person's move to a status without an audience, sets a pending request to null.
    auto request = request_for_status(now);
    if (request && participants::is_human(s, s.current_author()) && !s.caller().session_mode()) {
      ORV_TRY(feature_flags::request_flag(s, feature, *request));
    } else if (const json::Value* pending = reads::value_of(s, feature, "flag_request");
               pending && !pending->is_null()) {
      ORV_TRY(s.w1(feature, "flag_request", json::Value()));
    }
  }
  // 2. Reopened: a later Production makes a new removal ticket.
  if (previous == "done" || previous == "cancel") {
    // Without this clearing, the old ticket, usually done by now, would still satisfy the check in
    // step 3 and no new one would be made. Only attributes that hold a value are set to null.
    Rows rows;
    for (const char* attr : {"flag_removal", "flag_deleted"}) {
      const json::Value* v = reads::value_of(s, feature, attr);
      if (v && !v->is_null()) rows.emplace_back(attr, json::Value());
    }
    return s.write(feature, std::move(rows));
  }
  // 3. The flag-removal ticket.
  if (!(now == "production" || (now == "cancel" && feature_code_written(s, feature)))) return {};
  if (!flag) return {};
  // A live removal ticket, even a done one, prevents a second from being created. One that was
  // canceled or deleted does not, and is replaced.
  if (auto r = reads::str_attr(s, feature, "flag_removal");
      r && entities::is_item(s, *r) && !entities::is_deleted(s, *r) &&
      feature_flags::is_flag_removal_of(s, *r, feature) && status::status_of(s, *r) != "cancel")
    return {};
  // Sorting makes the choice of repository repeatable: the first project by id with a non-empty
  // `github_repo` wins.
  std::vector<std::string> projects = entities::members(s, feature, "project/");
  std::sort(projects.begin(), projects.end());
  std::optional<std::string> repository;
  for (const std::string& p : projects)
    if (auto repo = reads::str_attr(s, p, "github_repo"); repo && !repo->empty()) {
      repository = *repo;
      break;
    }
  ORV_ASSIGN(const Item item, s.get_item(feature));
  BaseFields f;
  f.title = "Remove flag " + *flag + " from the code";
  f.description = flag_removal_description(*flag, item.short_id, repository, now == "cancel");
  f.projects = item.projects;
  f.parent = std::string(feature);
  f.executor = Executor::agent();
  ORV_ASSIGN(const std::string ticket, create::create_item_with(s, ItemType::Ticket, f));
  // The parent alone would match any child ticket of the feature; is_flag_removal_of recognises
  // this one only once the mark is there too.
  ORV_TRY(s.w1(ticket, "flag_removal_of", json::Value(std::string(feature))));
  ORV_TRY(status::set_status(s, ticket, "ready"));
  // Written last, so the feature points at the ticket only after its creation, its mark and its
  // status have all succeeded.
  return s.w1(feature, "flag_removal", json::Value(ticket));
}

}  // namespace orvane::feature_flags

namespace orvane {

// Refuses an audience that names nobody: a blank group, or users without a
// property or without a value left once blank ones are dropped.
Result<void> feature_flags::request_flag(Store& store, std::string_view feature, const FlagRequest& request) {
  // Every refusal comes before the single write at the end, so a refused request leaves the former
  // one as it was.
  ORV_ASSIGN(const ItemType type, entities::require_item(store, feature));
  if (type != ItemType::Feature) return store::invalid("flag_request", "reserved for the feature type");
  auto flag = feature_flags::feature_flag(store, feature);
  if (!flag) return store::invalid("flag_request", "the feature has no flag");
  FlagRequest asked = request;
  if (asked.audience) {
    if (auto* group = std::get_if<RequestedAudience::Group>(&asked.audience->v); group && is_blank(group->name))
      return store::invalid("flag_request", "a group needs its name");
    if (auto* users = std::get_if<RequestedAudience::Users>(&asked.audience->v)) {
      // The values are trimmed as well as filtered: " a " and "" leave just "a", and that cleaned
      // list is what gets stored.
      std::vector<std::string> values;
      for (const std::string& value : users->values)
        if (std::string_view t = trim_white_space(value); !t.empty()) values.emplace_back(t);
      if (is_blank(users->property) || values.empty())
        return store::invalid("flag_request", "users need a property and values");
      users->values = std::move(values);
    }
  }
  json::Value v = asked.to_json();
  // The flag's name and the targets are stored with the request as they stand now; a later change
  // of flag or projects does not alter a request already written.
  v["key"] = *flag;
  v["targets"] = feature_flags::flag_ask_targets(store, feature);
  return store.w1(feature, "flag_request", std::move(v));
}

// Both links must name the feature, and a missing one gives false. A ticket moved under another
// parent therefore stops being the removal ticket, even though it keeps its mark.
bool feature_flags::is_flag_removal_of(const Store& store, std::string_view candidate, std::string_view feature) {
  const ItemType t = entities::type_of(store, candidate);
  if (t != ItemType::Bug && t != ItemType::Ticket) return false;
  auto parent = reads::str_view(store, candidate, "parent");
  auto of = reads::str_view(store, candidate, "flag_removal_of");
  return parent && *parent == feature && of && *of == feature;
}

// Gives one row for each project, in the same order whatever order the memberships come in. A
// project without a `posthog_project` keeps its row with null, as in project "p1", posthog null.
json::Value feature_flags::flag_ask_targets(const Store& store, std::string_view feature) {
  std::vector<std::string> projects = entities::members(store, feature, "project/");
  std::sort(projects.begin(), projects.end());
  projects.erase(std::unique(projects.begin(), projects.end()), projects.end());
  json::Value out = json::Value::array();
  for (const std::string& p : projects) {
    json::Value row = json::Value::object();
    row["project"] = p;
    auto ph = reads::str_attr(store, p, "posthog_project");
    row["posthog"] = ph ? json::Value(*ph) : json::Value();
    out.push_back(std::move(row));
  }
  return out;
}

// A state counts only while its key equals the feature's present flag, so one recorded under a
// former flag name reads as none, as does a value that cannot be read.
std::optional<FlagState> feature_flags::flag_state(const Store& store, std::string_view id) {
  if (entities::type_of(store, id) != ItemType::Feature) return std::nullopt;
  auto flag = reads::str_view(store, id, "flag");
  if (!flag || flag->empty()) return std::nullopt;
  auto st = json::read_as<FlagState>(reads::value_of(store, id, "flag_state"));
  if (!st || st->key != *flag) return std::nullopt;
  return st;
}

// `value` is used only when `done` is true. flag_request_done later compares it with
// flag_request_id, so a mark holding anything else is stored but does not count.
Result<void> feature_flags::record_flag_request_done(Store& store, std::string_view flag_item, std::string_view key,
                                                     json::Value value, bool done) {
  if (done) return store.w1(flag_item, "flag_request_done/" + std::string(key), std::move(value));
  // Dropped: the request goes, and so does every mark it had.
  Rows rows;
  // The request and its marks are set to null in one write; `key` and `value` play no part here,
  // since marks under other keys go as well.
  rows.emplace_back("flag_request", json::Value());
  for (const auto& af : store.log().attrs_with_prefix(flag_item, "flag_request_done/"))
    rows.emplace_back(std::string(af.attr), json::Value());
  return store.write(flag_item, std::move(rows));
}

// Device "d1" and sequence 42 give "d1:42". The id names the fact and not its content, so two
// requests asking for the same thing under different sequences stay distinct.
json::Value feature_flags::flag_request_id(const Fact& fact) {
  return json::Value(fact.dev.str() + ":" + std::to_string(fact.seq));
}

// The mark must equal the id of the request that wins now. A mark left by an earlier request thus
// stops counting as soon as another one wins, without having to be erased.
bool feature_flags::flag_request_done(const Store& store, std::string_view feature, std::string_view target) {
  const Fact* request = store.log().winner(feature, "flag_request");
  if (!request) return false;
  const Fact* done = store.log().winner(feature, "flag_request_done/" + std::string(target));
  if (!done) return false;
  const json::Value& v = done->v;
  return v.is_string() && v == flag_request_id(*request);
}

// Compares ids, not names: when the current state shows another id under the same flag name, the
// flag is not taken for the one recorded.
bool feature_flags::flag_was_created(const Store& store, std::string_view feature) {
  auto state = flag_state(store, feature);
  if (!state) return false;
  auto created = reads::str_view(store, feature, "flag_created");
  return created && *created == state->id;
}

// Another open, live feature shares the flag when it has the same flag name and either a project
// in common or a project with the same `posthog_project`. With one feature in p1, the other in p2
// and both projects set to "77", the flag is shared although no project is.
bool feature_flags::flag_shared(const Store& store, std::string_view feature) {
  auto flag = reads::str_view(store, feature, "flag");
  if (!flag || flag->empty()) return false;
  const std::vector<std::string> projects = entities::members(store, feature, "project/");
  std::vector<std::string> linked;
  for (const std::string& p : projects)
    if (auto ph = reads::str_attr(store, p, "posthog_project")) linked.push_back(std::move(*ph));
  auto among = [](const std::vector<std::string>& list, std::string_view x) {
    return std::find(list.begin(), list.end(), x) != list.end();
  };
  for (std::string_view e : store.log().entities_with_prefix("")) {
    if (e == feature || !entities::is_live_item(store, e) || entities::type_of(store, e) != ItemType::Feature) continue;
    if (status::status_group(store, e) == StatusGroup::Closed) continue;
    auto other = reads::str_view(store, e, "flag");
    if (!other || *other != *flag) continue;
    for (const std::string& p : entities::members(store, e, "project/")) {
      if (among(projects, p)) return true;
      if (auto ph = reads::str_attr(store, p, "posthog_project"); ph && among(linked, *ph)) return true;
    }
  }
  return false;
}

// The name is checked against the present flag, so an answer that arrives after the flag was
// changed is refused. Recording the same id again writes nothing, which makes a repeated call
// harmless.
Result<void> feature_flags::record_flag_created(Store& store, std::string_view feature, std::string_view name,
                                                std::string_view id) {
  ORV_ASSIGN(const ItemType type, entities::require_item(store, feature));
  if (type != ItemType::Feature) return store::invalid("flag_created", "reserved for the feature type");
  auto flag = reads::str_view(store, feature, "flag");
  if (!flag || *flag != name)
    return store::invalid("flag_created", "the feature's flag is not « " + std::string(name) + " »");
  if (auto created = reads::str_view(store, feature, "flag_created"); created && *created == id) return {};
  return store.w1(feature, "flag_created", json::Value(std::string(id)));
}

// The facts and the status move are made in one batch. The result tells whether the feature moved
// to done, which happens only from production: a canceled feature gets the facts, keeps its status
// and returns false.
Result<bool> feature_flags::record_flag_deleted(Store& store, std::string_view feature, std::string_view name) {
  return store.in_batch([&]() -> Result<bool> {
    Rows rows{{"flag_deleted", json::Value(std::string(name))}};
    // The stored state describes the flag just deleted; once it is null, flag_state and
    // flag_was_created no longer report it.
    if (const json::Value* st = reads::value_of(store, feature, "flag_state"); st && !st->is_null())
      rows.emplace_back("flag_state", json::Value());
    ORV_TRY(store.write(feature, std::move(rows)));
    if (status::status_of(store, feature) != "production") return false;
    ORV_TRY(status::set_status(store, feature, "done"));
    return true;
  });
}

// An empty name counts as no flag, so callers need to test only the optional. The name is copied
// out and stays usable after later writes to the store.
std::optional<std::string> feature_flags::feature_flag(const Store& store, std::string_view id) {
  auto flag = reads::str_view(store, id, "flag");
  if (!flag || flag->empty()) return std::nullopt;
  return std::string(*flag);
}

}  // namespace orvane
