// Whether a shell of this version is current, behind or must update before
// it syncs again, read from the published shells document:
//   {"shells": {"web": {"latest": "0.38.0", "minimum": "0.30.0"}, ...}}
// Either version may be left out; the shell names are those of the notes.
#pragma once

#include <string_view>

namespace orvane::changelog {

// "required" below the shell's minimum, "update" below its latest,
// "current" otherwise; "unknown" when this version, the document or the
// shell's record does not read.
std::string_view update_state(std::string_view version, std::string_view document, std::string_view shell);
bool update_required(std::string_view version, std::string_view document, std::string_view shell);

}  // namespace orvane::changelog
