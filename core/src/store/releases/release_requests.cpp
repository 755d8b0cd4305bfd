/*
 * Records verdicts, abandons and forced GOs that people ask for, and refuses those whose author or
 * release does not qualify. A verdict or abandon request becomes an entity written in one go after
 * every check has passed; its result is a later fact on the same entity. Rows are rebuilt from
 * those facts on each read, so a request's status is derived and never stored. Checks made when
 * asking are made again when the verdict document is built or the abandon carried out, because the
 * release may have moved on in between. A forced GO leaves only a comment.
 */
#include "store/releases/release_requests.h"

#include <algorithm>

#include "base/text.h"
#include "model/json_extra.h"
#include "model/stavel_settings.h"
#include "store/items/comments.h"
#include "store/reads.h"
#include "store/releases/release_steps.h"
#include "store/delivery/delivery_settings.h"
#include "store/items/relations.h"
#include "store/entities.h"
#include "store/items/status.h"
#include "store/people/participants.h"

namespace orvane {

// The keys must stay those of to_json, since a result is stored in that form and read back here.
// Without "ok" or "message" the read fails, and result_of then reports no result at all.
json::JResult<RequestResult> RequestResult::read_json(json::In in) {
  RequestResult r;
  ORV_TRY(json::read_struct(in, "RequestResult",
                            {json::req("ok", r.ok), json::req("message", r.message),
                             json::opt("merge_back_url", r.merge_back_url)}));
  return r;
}

json::Value RequestResult::to_json() const {
  return json::ObjectWriter().put("ok", ok).put("message", message).put_if("merge_back_url", merge_back_url).done();
}

json::Value VerdictRequestRow::to_json() const {
  return json::ObjectWriter()
      .put("id", id)
      .put("step", step)
      .put("release", release)
      .put("project", project)
      .put("candidate", candidate)
      .put("call", call)
      .put("reason", reason)
      .put("findings", findings)
      .put("at", at)
      .put("by", by)
      .put("result", result)
      .put("result_at", result_at)
      .put("status", status)
      .done();
}

json::Value AbandonRequestRow::to_json() const {
  return json::ObjectWriter()
      .put("id", id)
      .put("release", release)
      .put("project", project)
      .put("at", at)
      .put("by", by)
      .put("result", result)
      .put("result_at", result_at)
      .put("status", status)
      .done();
}

namespace release_requests {

namespace {

// These words are stored in each request's "kind" fact and compared again on reading, so changing
// one would hide the requests already stored under it.
constexpr std::string_view kVerdictKind = "qa_verdict_request";
constexpr std::string_view kAbandonKind = "release_abandon_request";

bool closed(const Store& store, std::string_view id) { return status::status_group(store, id) == StatusGroup::Closed; }

// Past these, nothing abandons the release any more.
bool published_or_closed(const Store& store, std::string_view release) {
  // The two status words are tested beside the status group, so a release whose deployment has
  // begun counts whatever group its status belongs to.
  const std::string status = status::status_of(store, release);
  return closed(store, release) || status == "deploying" || status == "deployed";
}

// An id that is no participant is not human; the first test keeps participant_type from being
// asked about it.
bool is_human(const Store& store, std::string_view p) {
  return entities::is_participant(store, p) && participants::participant_type(store, p) == ParticipantType::Human;
}

// The settings' owner or coordinator (co-owners do not give verdicts).
bool owner_or_coordinator(const StavelSettings& s, std::string_view p) {
  // A role left unset matches nobody.
  return (s.owner && *s.owner == p) || (s.coordinator && *s.coordinator == p);
}

std::optional<std::string> text_value(const Store& store, std::string_view id, std::string_view attr) {
  return reads::str_attr(store, id, attr);
}

// An absent, null or unreadable result all give none. Such a request still reads as "sent", and so
// still blocks a new one of its kind.
std::optional<RequestResult> result_of(const Store& store, std::string_view id) {
  const json::Value* v = reads::value_of(store, id, "result");
  if (v == nullptr || v->is_null()) return std::nullopt;
  auto r = json::read<RequestResult>(json::In(*v));
  if (!r.ok()) return std::nullopt;
  return std::move(r).value();
}

// The entities of `kind` whose `attr` is `value`.
std::vector<std::string> requests_with(const Store& store, std::string_view kind, std::string_view attr,
                                       std::string_view value) {
  std::vector<std::string> out;
  // Goes through the current facts of the attribute across all entities. Verdict and abandon
  // requests both carry "release", so the kind has to be tested as well as the value, or one sort
  // would turn up among the other.
  for (const std::uint32_t pos : store.log().winners_of(attr)) {
    const Fact& f = store.log().at(pos);
    if (f.v.is_string() && f.v.get_ref<const std::string&>() == value && entities::is_kind(store, f.e, kind))
      out.emplace_back(f.e);
  }
  return out;
}

// What every request row reads alike: when and by whom it was sent, and its
// result with the status word it gives.
template <class Row>
void read_outcome(const Store& store, std::string_view id, const Fact& kind, Row& r, const char* ok,
                  const char* not_ok) {
  // The kind fact is written together with the request, so its time and author are those of the
  // request, even when the result comes later from someone else.
  r.at = kind.ts;
  r.by = kind.by;
  r.result = result_of(store, id);
  // The winner is dereferenced only after a result was read from that same attribute, so there is
  // a fact to point at.
  if (r.result) r.result_at = store.log().winner(id, "result")->ts;
  // No result gives "sent"; otherwise the result's ok picks the word. With ok false, a verdict
  // request reads "refused" and an abandon "failed".
  r.status = !r.result ? "sent" : r.result->ok ? ok : not_ok;
}

// The rows of the requests of `kind` whose `attr` is `value`, newest first.
template <class Read>
auto rows_newest_first(const Store& store, std::string_view kind, std::string_view attr, std::string_view value,
                       Read read) {
  // The row type is taken from the optional that `read` returns; the call inside decltype is never
  // run.
  std::vector<typename decltype(read(std::string()))::value_type> out;
  for (const std::string& id : requests_with(store, kind, attr, value))
    if (auto r = read(id)) out.push_back(std::move(*r));
  // Equal times are settled by the greater id, which keeps the order the same from one read to the
  // next. Rows (5, a), (7, a), (5, b) come out as (7, a), (5, b), (5, a).
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
    return a.at != b.at ? a.at > b.at : a.id > b.id;
  });
  return out;
}

}  // namespace

Result<std::vector<Item>> release_children(const Store& store, std::string_view release) {
  ORV_ASSIGN(const ItemType type, entities::require_item(store, release));
  if (type != ItemType::Release) return store::invalid("id", "not a release");
  std::vector<Item> out;
  for (const std::string& id : store.children_index()->of(release)) {
    auto item = store.get_item(id);
    // A child that cannot be loaded or is deleted is left out without failing the whole list.
    if (item.ok() && !item.value().deleted) out.push_back(std::move(item).value());
  }
  return out;
}

// Walks back from the last child and skips whatever is not a described release step. With children
// step rc.1, step rc.2, ticket, the answer is rc.2. A release that cannot be read gives none, just
// like one without steps.
std::optional<std::string> current_candidate(const Store& store, std::string_view release) {
  auto children = release_children(store, release);
  if (!children.ok()) return std::nullopt;
  for (auto it = children->rbegin(); it != children->rend(); ++it)
    if (it->type == ItemType::ReleaseStep && it->release_step) return it->release_step->candidate;
  return std::nullopt;
}

// The checks go from the step to its release, then the words given, then the author, then requests
// already pending; the first that fails decides the refusal, and nothing is written before all
// have passed.
Result<std::string> request_qa_verdict(Store& store, std::string_view step, std::string_view call,
                                       std::string_view reason, const json::Value& findings) {
  ORV_ASSIGN(const ItemType type, entities::require_item(store, step));
  if (type != ItemType::ReleaseStep) return store::invalid("step", "not a release step");
  const auto spec = release_steps::release_step_of(store, step);
  if (!spec) return store::invalid("step", "this step has no description");
  if (spec->kind != StepKind::Consolidation) return store::invalid("step", "a verdict is given on the consolidation step");
  const auto release = reads::str_attr(store, step, "parent");
  if (!release || !entities::is_live_item(store, *release)) return store::invalid("step", "no release");
  if (closed(store, step) || closed(store, *release)) return store::invalid("release", "the step is already closed");
  // A missing current candidate also differs from the step's, so it is refused too. Once a step
  // for rc.2 follows, the consolidation step of rc.1 no longer takes a verdict.
  if (current_candidate(store, *release) != spec->candidate)
    return store::invalid("candidate", "a newer candidate is being judged: the verdict is for the current one");
  ORV_ASSIGN(const Item release_item, store.get_item(*release));
  if (release_item.projects.empty()) return store::invalid("release", "no project");
  // The first project alone decides whose owner and coordinator may give the verdict, and it is
  // the one stored with the request.
  const std::string& project = release_item.projects.front();
  if (call != "go" && call != "hold") return store::invalid("call", "the verdict is neither go nor hold");
  const std::string_view why = trim_white_space(reason);
  if (why.empty()) return store::invalid("reason", "a reason is required");
  ORV_ASSIGN(const StavelSettings settings, delivery_settings::stavel_settings(store, project));
  const std::string author = store.current_author();
  if (!is_human(store, author))
    return store::invalid("participant", "a QA verdict is given by a person, never by an agent");
  if (!owner_or_coordinator(settings, author))
    return store::invalid("participant", "only the project owner or release coordinator may give the verdict");
  // Only a request without a result blocks. After "applied" or "refused" another may be sent, as
  // long as the step is still open.
  for (const VerdictRequestRow& r : qa_verdict_requests(store, step))
    if (r.status == "sent") return store::invalid("step", "a verdict request is already pending");
  // The id and all the facts are given the same time, which is the time the rows are later sorted
  // by.
  const std::int64_t ts = store.write_time();
  const std::string id = store.new_id_at(ts);
  // Release, project and candidate are stored as they are now, so qa_verdict_document can compare
  // them with the later state. Findings that are not an array are stored as an empty one.
  Rows rows{{"kind", json::Value(std::string(kVerdictKind))},
            {"step", json::Value(std::string(step))},
            {"release", json::Value(*release)},
            {"project", json::Value(project)},
            {"candidate", json::Value(spec->candidate)},
            {"call", json::Value(std::string(call))},
            {"reason", json::Value(std::string(why))},
            {"findings", findings.is_array() ? findings : json::Value::array()}};
  ORV_TRY(store.write_at(id, std::move(rows), ts));
  return id;
}

std::optional<VerdictRequestRow> qa_verdict_request(const Store& store, std::string_view id) {
  const Fact* kind = store.log().winner(id, "kind");
  if (kind == nullptr || !entities::is_kind(store, id, kVerdictKind)) return std::nullopt;
  VerdictRequestRow r;
  r.id = std::string(id);
  // All six texts are required. If one is missing there is no row, so the request is absent from
  // the lists and from the check for a pending one.
  for (auto [attr, target] : {std::pair{"step", &r.step}, {"release", &r.release}, {"project", &r.project},
                              {"candidate", &r.candidate}, {"call", &r.call}, {"reason", &r.reason}}) {
    auto v = text_value(store, id, attr);
    if (!v) return std::nullopt;
    *target = std::move(*v);
  }
  // Findings that cannot be read leave the row's list empty but do not drop the row.
  if (const json::Value* f = reads::value_of(store, id, "findings")) {
    auto read = json::read<std::vector<qa_verdict::RequestFinding>>(json::In(*f));
    if (read.ok()) r.findings = std::move(read).value();
  }
  read_outcome(store, id, *kind, r, "applied", "refused");
  return r;
}

std::vector<VerdictRequestRow> qa_verdict_requests(const Store& store, std::string_view step) {
  return rows_newest_first(store, kVerdictKind, "step", step,
                           [&](const std::string& id) { return qa_verdict_request(store, id); });
}

Result<json::Value> qa_verdict_document(const Store& store, const VerdictRequestRow& request) {
  ORV_ASSIGN(const std::vector<Item> children, release_children(store, request.release));
  std::optional<std::string> current;
  // Makes the same choice as current_candidate, but on children already loaded, so that a release
  // that cannot be read returns its own error and not the one about an outdated candidate.
  for (auto it = children.rbegin(); it != children.rend(); ++it)
    if (it->type == ItemType::ReleaseStep && it->release_step) {
      current = it->release_step->candidate;
      break;
    }
  if (current != request.candidate)
    return store::invalid("candidate", request.candidate +
                                           " is no longer the release's current candidate: the request is out of date");
  if (closed(store, request.release) || closed(store, request.step))
    return store::invalid("step", "the step is already closed");
  // Judges the request's author, not the current one, who may be somebody else by now. The
  // settings are read afresh, so a person who has lost the role since asking is refused.
  ORV_ASSIGN(const StavelSettings settings, delivery_settings::stavel_settings(store, request.project));
  if (!is_human(store, request.by) || !owner_or_coordinator(settings, request.by))
    return store::invalid("participant", "only a person who owns or coordinates the project may give the verdict");
  ORV_ASSIGN(const Item step, store.get_item(request.step));
  // The judgments as the requester gave them: the decision and reason of
  // each finding are the verdict's, not the request row's.
  const json::Value* given = reads::value_of(store, request.id, "findings");
  json::Value findings = given && given->is_array() ? *given : json::Value::array();
  // Pairs that each begin with a string build a JSON object here. The reason goes in as
  // "between_angles", and the step is named by its short id, not the id the request stores.
  return json::Value{{"schema", "qor-stavel/qa-verdict/1"}, {"candidate", request.candidate},
                     {"item", step.short_id},          {"verdict", request.call},
                     {"between_angles", request.reason}, {"findings", std::move(findings)}};
}

Result<std::string> abandon_project(const Store& store, std::string_view release) {
  ORV_ASSIGN(const Item item, store.get_item(release));
  if (item.type != ItemType::Release || published_or_closed(store, release))
    return store::invalid("release", "the release is already published or closed");
  if (item.projects.empty()) return store::invalid("release", "no project");
  const std::string& project = item.projects.front();
  const std::string author = store.current_author();
  // Abandoning closes branches on GitHub: a person's wish, never an agent's.
  bool allowed = false;
  // Settings that cannot be read leave `allowed` false, so the author gets the same refusal as
  // someone without the role. Unlike for a verdict, every name in owner_names counts here, not the
  // single owner alone.
  if (is_human(store, author))
    if (auto settings = delivery_settings::stavel_settings(store, project); settings.ok()) {
      const auto names = settings->owner_names();
      allowed = std::find(names.begin(), names.end(), author) != names.end() ||
                (settings->coordinator && *settings->coordinator == author);
    }
  if (!allowed)
    return store::invalid("participant", "only the project owner or release coordinator may abandon a release");
  return project;
}

Result<std::string> request_release_abandon(Store& store, std::string_view release) {
  ORV_ASSIGN(const std::string project, abandon_project(store, release));
  // A request that ended, done or failed, does not stand in the way, so a failed abandon can be
  // asked for again while the release is still open.
  for (const AbandonRequestRow& r : release_abandon_requests(store, release))
    if (!r.result) return store::invalid("release", "an abandon request is already pending");
  const std::int64_t ts = store.write_time();
  const std::string id = store.new_id_at(ts);
  ORV_TRY(store.write_at(id,
                         Rows{{"kind", json::Value(std::string(kAbandonKind))},
                              {"release", json::Value(std::string(release))},
                              {"project", json::Value(project)}},
                         ts));
  return id;
}

std::optional<AbandonRequestRow> release_abandon_request(const Store& store, std::string_view id) {
  const Fact* kind = store.log().winner(id, "kind");
  if (kind == nullptr || !entities::is_kind(store, id, kAbandonKind)) return std::nullopt;
  auto release = text_value(store, id, "release");
  // Both texts are required for a row; a request lacking one is also left out of the pending
  // check.
  auto project = text_value(store, id, "project");
  if (!release || !project) return std::nullopt;
  AbandonRequestRow r;
  r.id = std::string(id);
  r.release = std::move(*release);
  r.project = std::move(*project);
  read_outcome(store, id, *kind, r, "done", "failed");
  return r;
}

std::vector<AbandonRequestRow> release_abandon_requests(const Store& store, std::string_view release) {
  return rows_newest_first(store, kAbandonKind, "release", release,
                           [&](const std::string& id) { return release_abandon_request(store, id); });
}

// The id must read as an abandon request first, so that a result cannot land on some other entity.
Result<void> record_abandon_result(Store& store, std::string_view request, const RequestResult& result) {
  if (!release_abandon_request(store, request)) return Error::item_not_found(std::string(request));
  // This fact moves the request from "sent" to "done" or "failed", and its time becomes result_at.
  return store.write(request, Rows{{"result", result.to_json()}});
}

Result<void> carry_out_release_abandon(Store& store, std::string_view release) {
  if (!participants::is_bridge_service(store, store.current_author()))
    return store::invalid("participant", "only the delivery bridge carries out an abandon");
  ORV_ASSIGN(const ItemType type, entities::require_item(store, release));
  // Tested again at this point because the release may have been deployed or closed after the
  // request was accepted.
  if (type != ItemType::Release || published_or_closed(store, release))
    return store::invalid("release", "the release is already published or closed");
  return status::set_status(store, release, "abandoned");
}

Result<void> hold_release(Store& store, std::string_view release, bool hold) {
  ORV_ASSIGN(const Item item, store.get_item(release));
  if (item.type != ItemType::Release) return store::invalid("release", "not a release");
  if (hold) return relations::add_tag(store, release, "hold");
  // Each tag is removed in the spelling it is stored under, so "Hold" and "HOLD" both go. The loop
  // runs over the loaded copy of the item, which removals in the store do not alter. Without such
  // a tag this succeeds and changes nothing.
  for (const std::string& t : item.tags)
    if (ascii_lower(t) == "hold") ORV_TRY(relations::remove_tag(store, release, t));
  return {};
}

Result<void> forced_go_allowed(const Store& store, std::string_view release,
                               std::optional<std::string_view> candidate) {
  ORV_ASSIGN(const ItemType type, entities::require_item(store, release));
  if (type != ItemType::Release) return store::invalid("release", "not a release");
  // Without a candidate only the author and the release are judged, which lets a caller ask
  // whether forcing is open to them before a tag is chosen.
  if (candidate) {
    const std::string_view tag = trim_white_space(*candidate);
    bool spaced = false;
    // next_scalar moves `i` past the character it reads, hence no increment. White space inside
    // the tag would split the marker written by request_forced_go: "v1 rc" would give candidate=v1
    // and a stray word.
    for (std::size_t i = 0; i < tag.size();)
      if (is_white_space(next_scalar(tag, i))) spaced = true;
    if (tag.empty() || spaced) return store::invalid("candidate", "a candidate tag, such as v1.2.0-rc.1");
  }
  const std::string author = store.current_author();
  // A caller without any key kind does not equal Person either, so it is refused.
  const bool person_key = store.caller().key_kind() == std::optional<KeyKind>(KeyKind::Person);
  if (!participants::is_person(store, author) || !person_key)
    return store::invalid("author", "only a person may force a release's GO, never an agent");
  // The release's assignee is the only one who counts; the project's owner and coordinator are not
  // consulted. An unassigned release matches no author.
  if (reads::str_attr(store, release, "assignee") != author)
    return store::invalid("author", "only the release's owner may force its GO");
  if (closed(store, release)) return store::invalid("release", "the release is closed");
  return {};
}

// Runs the full check itself, so callers need not call forced_go_allowed first. The tag is trimmed
// again because the check hands back no trimmed copy.
Result<std::string> request_forced_go(Store& store, std::string_view release, std::string_view candidate) {
  ORV_TRY(forced_go_allowed(store, release, candidate));
  const std::string author = store.current_author();
  const std::string t(trim_white_space(candidate));
  // The first line is the marker for programs, the rest is text for people; both name the same
  // trimmed tag.
  const std::string text = "<!-- qor-stavel:forced-go-request candidate=" + t + " -->\nEmergency publication of " + t +
                           ", asked by the release's owner: the agents' steps (QA angles, consolidation verdict, "
                           "blocking findings they raised) are skipped; CI, the gate, the signature and the "
                           "release note still hold.";
  return comments::comment(store, release, author, text);
}

}  // namespace release_requests
}  // namespace orvane
