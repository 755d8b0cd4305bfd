// One call that reads a text document from a web address, for the code
// tasks of the jobs thread and of the command that runs them.
#pragma once

#include <cstdint>
#include <string>

#include "common/failure.h"

namespace orvane::runner::delivery {

// GET with at most 10 redirects followed, each hop http or https, 60 s for
// the whole exchange; the body must be valid UTF-8 of at most 10 MiB. Any
// failure, a status of 400 or above included, is the message.
TextResult<std::string> fetch_text(const std::string& url);

// The redirect statuses followed hop by hop, and the address a Location
// names, resolved against the one that gave it.
bool is_redirect(std::uint16_t status);
TextResult<std::string> resolve_redirect(const std::string& base, const std::string& location);

}  // namespace orvane::runner::delivery
