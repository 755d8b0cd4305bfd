// Name and value pairs of a query string or a form body
// (application/x-www-form-urlencoded); the last of a repeated name wins.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>

namespace orvane::runner {

std::unordered_map<std::string, std::string> parse_form(std::string_view text);

}  // namespace orvane::runner
