// Comments and decision requests on items (store/comments.cpp).
#pragma once

#include "store/store.h"

namespace orvane::comments {

// Comments and decision requests (store/comments.cpp); each gives the id
// of the new comment entity.
Result<std::string> comment(Store& store, std::string_view item, std::string_view author, std::string_view text);

Result<std::string> request_decision(Store& store, std::string_view item, std::string_view author,
                                     std::string_view question);

// A person's bridge marker through an agent or shared key needs an agent
// or service author.
Result<void> check_comment_person_proof(const Store& store, std::string_view author, std::string_view text);

}  // namespace orvane::comments
