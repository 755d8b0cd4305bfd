// Short ids: what people and agents type to name an item ("TD-7K3F"). The
// code part is a prefix of a 16-character base-31 code of the SHA-256 digest
// of the item id, long enough (at least 4) to tell the item apart from every
// other coded item. Pure functions.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace orvane {

namespace short_id {

// The 31 code characters: no 0, 1, I, L, O, no lower case.
inline constexpr std::string_view kAlphabet = "23456789ABCDEFGHJKMNPQRSTUVWXYZ";

// 16 characters: the first 16 digest bytes as a big-endian number, written
// least significant base-31 digit first.
std::string full_code(std::string_view id);
// The first 4 characters of the full code.
std::string min_code(std::string_view id);
// Id -> the shortest prefix (4 to 16) of its full code that no other id's
// full code shares. Adding ids can lengthen older codes.
std::unordered_map<std::string, std::string> short_ids(const std::vector<std::string>& ids);
// The code part of a typed short id: trimmed, ASCII upper case, what follows
// the last hyphen.
std::string normalize(std::string_view typed);
// A prefix in its stored form (1 to 8 ASCII letters or digits, upper case),
// or none.
std::optional<std::string> normalize_prefix(std::string_view typed);

}  // namespace short_id

// Lower-case hexadecimal SHA-256 of the bytes.
std::string sha256_hex(std::string_view bytes);

}  // namespace orvane
