// Folding texts for comparisons that ignore case, accents and spacing: the
// item search compares the compact keys of texts.
#pragma once

#include <string>
#include <string_view>

namespace orvane {

// Lower case (lower_scalar), with the accented Latin letters à-æ, ç, è-ë, ì-ï, ñ, ò-ö, œ,
// ù-ü, ý and ÿ folded to their base letter.
std::string fold_text(std::string_view text);

namespace search {

// fold_text with every white-space character removed.
std::string compact(std::string_view text);

}  // namespace search
}  // namespace orvane
