// Name and value pairs of a query string or a form body
// (application/x-www-form-urlencoded); the last of a repeated name wins.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>

namespace orvane {

std::unordered_map<std::string, std::string> parse_form(std::string_view text);

// One name or value of such a text: "+" a space, "%XX" its byte (a "%" not
// followed by two hex digits stays as it is), bytes that are not UTF-8 made
// U+FFFD.
std::string decode_form_text(std::string_view s);

}  // namespace orvane
