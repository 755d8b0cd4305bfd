// The version of a release item, as the delivery-process tooling marks it:
// the hidden "<!-- qor-stavel:release product=… version=… -->" comment of
// its description, else a title "Release <product> v…".
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvane {

// The value of the first word "key=value" of `words`; none when that first
// word's value is empty (a later word with the key is not looked at).
std::optional<std::string> release_marker_word(std::string_view words, std::string_view key);

namespace release {

// The release's version, or none when neither the marker nor the title
// gives one.
std::optional<std::string> release_marker(std::string_view title, std::string_view description);

// What people see of a release's description: the delivery process's
// hidden markers taken out (its "<!-- qor-stavel:… -->" and "<!-- orvane:… -->"
// comments, and its "qor-stavel:<kind> …" lines after the first), the
// blank lines they leave at the ends trimmed. An unclosed comment stays.
std::string release_description_shown(std::string_view description);

}  // namespace release

}  // namespace orvane
