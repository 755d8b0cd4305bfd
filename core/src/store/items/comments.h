// Comments and decision requests on items (store/items/comments.cpp).
#pragma once

#include "store/store.h"

namespace orvane::comments {

// Comments and decision requests (store/items/comments.cpp); each gives the id
// of the new comment entity.
Result<std::string> comment(Store& store, std::string_view item, std::string_view author, std::string_view text);

Result<std::string> request_decision(Store& store, std::string_view item, std::string_view author,
                                     std::string_view question);

// A person's bridge marker through an agent or shared key needs an agent
// or service author.
Result<void> check_comment_person_proof(const Store& store, std::string_view author, std::string_view text);

// An open decision request: its item's id and the request as the item
// carries it.
struct OpenRequest {
  std::string item;
  Comment request;
};
Result<OpenRequest> open_request(const Store& store, std::string_view request);
// A human's answer: a new comment that resolves the request; its id.
Result<std::string> resolve_decision(Store& store, std::string_view request, std::string_view author,
                                     std::string_view answer);
// Only the participant that raised the request withdraws it.
Result<void> withdraw_decision(Store& store, std::string_view request, std::string_view participant);

}  // namespace orvane::comments
