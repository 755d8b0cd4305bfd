// Writing a ticket's release note from the release screens: the text
// replaces the body of its "Release note" section, or a section is added at
// the end of the description when it has none (store/releases/release_note_edit.cpp).
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"
#include "store/store.h"

namespace orvane {

namespace release {
// The description with the note as the body of its first release-note
// section (the other sections untouched), or with "## Release note" and
// the note added at its end. Pure.
std::string with_release_note(std::string_view description, std::string_view note);
}  // namespace release

namespace release_note_edit {
// Sets the item's description to carry the note; the item lookup's error
// or the description edit's is the failure.
Result<void> set_release_note(Store& store, std::string_view item, std::string_view note);
}  // namespace release_note_edit

}  // namespace orvane
