// Comments and decision requests: entities of their own that point to
// their item. Both refuse forged delivery-process evidence in their text.
#include "store/items/comments.h"

#include <algorithm>

#include "base/text.h"
#include "store/delivery/markers.h"
#include "store/people/participants.h"
#include "store/reads.h"
#include "store/store.h"
#include "store/entities.h"

namespace orvane {

namespace store {

// Matches the marker anywhere in the text, even in the middle of a sentence, unlike the verdict
// test below, which looks only at the start.
bool has_bridge_marker(std::string_view text) { return text.find("qor-stavel:") != std::string_view::npos; }

// Skips leading white space one Unicode character at a time, then compares the marker exactly,
// including its final space. A verdict marker after two blanks matches; one that follows a word
// does not. For empty or all-blank text the index ends at the text's size, where substr still
// gives an empty view, so the answer is false.
bool is_verdict_marker(std::string_view text) {
  constexpr std::string_view marker = "<!-- qor-stavel:verdict ";
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t next = i;
    if (!is_white_space(next_scalar(text, next))) break;
    i = next;
  }
  return text.substr(i, marker.size()) == marker;
}

}  // namespace store

namespace {

// The refusals common to comments and decision requests, in their order.
Result<void> check_comment(const Store& s, std::string_view item, std::string_view author, std::string_view text) {
  // The item is checked first, so a wrong item is reported before any complaint about the author
  // or the text.
  ORV_TRY(entities::require_item(s, item));
  ORV_TRY(comments::check_comment_person_proof(s, author, text));
  if (store::is_verdict_marker(text) && !participants::is_person(s, author))
    return store::invalid("author", "a QA verdict is given by a person, never by an agent");
  return {};
}

}  // namespace

// Refuses only when three things hold together: the text has a bridge marker, the caller has a key
// kind other than Person, and the author is not stored as an agent or service. An author with no
// stored type therefore counts as a possible person and is refused under such a key. A caller
// without a key kind passes.
Result<void> comments::check_comment_person_proof(const Store& store, std::string_view author, std::string_view text) {
  if (!store::has_bridge_marker(text)) return {};
  const auto& key = store.caller().key_kind();
  if (!key || *key == KeyKind::Person) return {};
  const auto type = participants::stored_participant_type(store, author);
  if (type == ParticipantType::Agent || type == ParticipantType::Service) return {};
  return store::invalid("author", "a person's bridge marker requires their own key or app");
}

Result<std::string> comments::comment(Store& store, std::string_view item, std::string_view author,
                                      std::string_view text) {
  ORV_TRY(check_comment(store, item, author, text));
  // One time serves both the new id and the facts, so the two agree. It is taken after the checks,
  // and a refused comment writes nothing.
  const std::int64_t ts = store.write_time();
  std::string id = store.new_id_at(ts);
  Rows rows;
  rows.emplace_back("kind", json::Value("comment"));
  rows.emplace_back("item", json::Value(std::string(item)));
  rows.emplace_back("author", json::Value(std::string(author)));
  rows.emplace_back("text", json::Value(std::string(text)));
  ORV_TRY(store.write_at(id, std::move(rows), ts));
  return id;
}

// Stores the same kind of entity as a plain comment, plus a "comment_kind" row. open_request
// accepts only comments read back as decision requests, so without that row the question could be
// neither answered nor withdrawn.
Result<std::string> comments::request_decision(Store& store, std::string_view item, std::string_view author,
                                               std::string_view question) {
  ORV_TRY(check_comment(store, item, author, question));
  if (is_blank(question)) return store::invalid("question", "a decision request says what decision is needed");
  const std::int64_t ts = store.write_time();
  std::string id = store.new_id_at(ts);
  Rows rows;
  rows.emplace_back("kind", json::Value("comment"));
  rows.emplace_back("item", json::Value(std::string(item)));
  rows.emplace_back("author", json::Value(std::string(author)));
  rows.emplace_back("text", json::Value(std::string(question)));
  rows.emplace_back("comment_kind", json::Value("decision_request"));
  ORV_TRY(store.write_at(id, std::move(rows), ts));
  return id;
}

}  // namespace orvane

namespace orvane {

// Works in two stages: the request's own facts lead to its item, then the item as read decides
// whether the request is a decision request and still open. Resolving and withdrawing both go
// through here, so they share the same refusals.
Result<comments::OpenRequest> comments::open_request(const Store& store, std::string_view request) {
  const std::optional<std::string> item = reads::str_attr(store, request, "item");
  if (!item || !entities::is_kind(store, request, "comment") || entities::is_deleted(store, request))
    return store::invalid("request", "no such decision request");
  ORV_ASSIGN(Item it, store.get_item(*item));
  // Points into the comments of the local item, so the return below has to copy the comment out
  // before that item goes away.
  const Comment* found = nullptr;
  for (const Comment& c : it.comments)
    if (c.id == request && c.kind == CommentKind::DecisionRequest) found = &c;
  if (!found) return store::invalid("request", "not a decision request");
  // Being a decision request is not enough: its id must also be among the item's open decisions.
  // Testing this after the kind lets the caller tell a wrong id from a request that is already
  // settled.
  if (std::find(it.open_decisions.begin(), it.open_decisions.end(), request) == it.open_decisions.end())
    return store::invalid("request", "this decision request is already answered or withdrawn");
  return OpenRequest{*item, *found};
}

// The answer is a comment of its own whose "resolves" row names the request; the request's own
// facts are not touched. The item comes from the open request, not from the caller, so an answer
// cannot land on a different item.
Result<std::string> comments::resolve_decision(Store& store, std::string_view request, std::string_view author,
                                               std::string_view answer) {
  ORV_TRY(comments::check_comment_person_proof(store, author, answer));
  ORV_ASSIGN(OpenRequest open, comments::open_request(store, request));
  const std::optional<Participant> who = participants::get_participant(store, author);
  // An author who is not a known participant is refused just like one who is not human.
  if (!who || who->type != ParticipantType::Human)
    return store::invalid("participant", "only a human resolves a decision request");
  if (is_blank(answer)) return store::invalid("answer", "empty answer");
  const std::int64_t ts = store.write_time();
  std::string id = store.new_id_at(ts);
  Rows rows;
  rows.emplace_back("kind", json::Value("comment"));
  rows.emplace_back("item", json::Value(open.item));
  rows.emplace_back("author", json::Value(std::string(author)));
  rows.emplace_back("text", json::Value(std::string(answer)));
  rows.emplace_back("resolves", json::Value(std::string(request)));
  ORV_TRY(store.write_at(id, std::move(rows), ts));
  return id;
}

Result<void> comments::withdraw_decision(Store& store, std::string_view request, std::string_view participant) {
  ORV_ASSIGN(OpenRequest open, comments::open_request(store, request));
  // The open check has already run, so a settled request gives that error even to a participant
  // who did not raise it.
  if (open.request.author != participant)
    return store::invalid("participant", "only the participant that raised a decision request withdraws it");
  // Marks the request entity itself and adds no comment, so the question's text and author stay
  // stored.
  return store.w1(request, "withdrawn", json::Value(true));
}

}  // namespace orvane
