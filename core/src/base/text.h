// Small text and JSON helpers shared by the core. Pure functions: none keeps
// state, none fails; malformed input is skipped.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.h"

namespace orvane {

// White space is the Unicode White_Space property; texts are UTF-8.
bool is_white_space(char32_t c);
// The scalar at s[i], advancing i; malformed bytes give U+FFFD, one byte each.
char32_t next_scalar(std::string_view s, std::size_t& i);
// The first n characters of a text (all of it when shorter), never a
// character cut in two.
std::string first_chars(std::string_view s, std::size_t n);
std::size_t scalar_count(std::string_view s);
// The value of a hex digit (either case); -1 for any other character.
int hex_value(char c);
// Appends the scalar's UTF-8 bytes.
void append_utf8(std::string& out, char32_t c);
bool valid_utf8(std::string_view s);
// What starts at s[i]: the length of the well-formed UTF-8 sequence there,
// or 0 with the length of the maximal ill-formed part (at least 1, the part
// Unicode replaces with one U+FFFD) and why: a byte that leads no sequence,
// or a sequence begun well that the text ends inside of.
struct Utf8Sequence {
  std::size_t length = 0;
  std::size_t bad = 0;
  bool bad_lead = false;
  bool cut = false;
};
Utf8Sequence utf8_sequence(std::string_view s, std::size_t i);
// utf8_sequence's length, and its `bad` when there is none.
std::size_t utf8_sequence_at(std::string_view s, std::size_t i, std::size_t& bad);
// The bytes with every maximal ill-formed part replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);
// Why the bytes are not UTF-8 ("invalid UTF-8 sequence at byte 5"), or none
// when they are.
std::optional<std::string> utf8_problem(std::string_view bytes);
std::string_view trim_white_space(std::string_view s);
bool is_blank(std::string_view s);

// Cut at white space; empty pieces dropped.
std::vector<std::string_view> text_words(std::string_view s);
// Cut after each line feed; one carriage return before it is dropped; the
// piece after the last line feed counts only when not empty.
std::vector<std::string_view> text_lines(std::string_view s);
// The pieces of a path between "/" characters; empty pieces dropped.
std::vector<std::string_view> path_pieces(std::string_view path);
// The path of an address (after the host when it has "://", else the whole
// text) up to "?" or "#", in its pieces.
std::vector<std::string_view> address_path_pieces(std::string_view text);

std::vector<std::pair<std::string, std::string>> parse_key_value_words(std::string_view s);
std::vector<std::string> lowercase_list_words(std::string_view s);
std::string ascii_lower(std::string_view s);
// The scalar in lower case by Unicode's simple mapping (one scalar to one:
// U+0130 gives "i"); a scalar without a lower case is unchanged.
char32_t lower_scalar(char32_t c);
// Every scalar through lower_scalar; malformed bytes pass unchanged.
std::string lower_text(std::string_view s);
// Letters and digits as Unicode judges them, short of a full table: ASCII
// letters and digits and every scalar from U+00C0 up that is no space,
// punctuation mark or symbol of the common blocks.
bool is_word_scalar(char32_t c);
// The comparison form of a short text: its words joined by one space,
// trailing full stops dropped, in lower case.
std::string normalized_words(std::string_view s);
std::string ascii_upper(std::string_view s);
// Item codes mentioned in free text ("TD-7K3F"), as written, in order.
std::vector<std::string> id_tokens(std::string_view s);

// The list without the entries whose text (through `text_of`) equals `t`.
template <class T, class F>
std::vector<T> remove_text(std::vector<T> list, std::string_view t, F text_of) {
  std::vector<T> out;
  out.reserve(list.size());
  for (auto& x : list)
    if (std::string_view(text_of(x)) != t) out.push_back(std::move(x));
  return out;
}

// The entries whose name (through `name_of`) equals `name`, in order.
template <class T, class F>
std::vector<const T*> entries_named(const std::vector<T>& list, std::string_view name, F name_of) {
  std::vector<const T*> out;
  for (const auto& x : list)
    if (std::string_view(name_of(x)) == name) out.push_back(&x);
  return out;
}

std::vector<std::string> json_texts(const json::Array& list);
std::vector<std::pair<std::string, std::string>> non_blank_text_members(const json::Value& object);
std::vector<json::Value> flag_filter_properties(const json::Array& list);
std::vector<std::string> posthog_texts(const std::optional<json::Array>& list);

// The path when its file name is valid UTF-8 with the extension "jsonl".
std::optional<std::string> is_journal_file(std::string_view path);

}  // namespace orvane
