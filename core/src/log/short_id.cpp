#include "log/short_id.h"

#include <algorithm>

#include "base/digest.h"
#include "base/text.h"

namespace orvane {

namespace short_id {

std::string full_code(std::string_view id) {
  digest::Sha256 d = digest::sha256(id);
  // Base-31 digits of the 128-bit big-endian number, lowest first, by long
  // division in 32-bit words: each pass divides by 31^6 and yields six
  // digits, so every code costs a dozen divisions instead of 256.
  constexpr std::uint64_t kSix = 31ull * 31 * 31 * 31 * 31 * 31;
  std::array<std::uint32_t, 4> n{};
  for (int w = 0; w < 4; ++w)
    for (int b = 0; b < 4; ++b) n[w] = (n[w] << 8) | d[static_cast<std::size_t>(w * 4 + b)];
  std::string out(16, '0');
  for (int k = 0; k < 16;) {
    std::uint64_t rem = 0;
    for (auto& word : n) {
      const std::uint64_t cur = (rem << 32) | word;
      word = static_cast<std::uint32_t>(cur / kSix);
      rem = cur % kSix;
    }
    for (int j = 0; j < 6 && k < 16; ++j, ++k) {
      out[static_cast<std::size_t>(k)] = kAlphabet[rem % 31];
      rem /= 31;
    }
  }
  return out;
}

std::string min_code(std::string_view id) { return full_code(id).substr(0, 4); }

namespace {
std::size_t common_prefix(std::string_view a, std::string_view b) {
  std::size_t n = std::min(a.size(), b.size()), i = 0;
  while (i < n && a[i] == b[i]) ++i;
  return i;
}
}  // namespace

std::unordered_map<std::string, std::string> short_ids(const std::vector<std::string>& ids) {
  std::vector<std::string> codes;
  codes.reserve(ids.size());
  for (const auto& id : ids) codes.push_back(full_code(id));
  std::vector<std::string_view> sorted(codes.begin(), codes.end());
  std::stable_sort(sorted.begin(), sorted.end());
  std::unordered_map<std::string, std::string> out;
  out.reserve(ids.size());
  for (std::size_t i = 0; i < ids.size(); ++i) {
    std::string_view code = codes[i];
    auto pos = std::lower_bound(sorted.begin(), sorted.end(), code);
    std::size_t len = 4;
    // The first equal code stands for all equal ones; its neighbours beyond
    // the run of equals decide.
    auto upper = std::upper_bound(pos, sorted.end(), code);
    if (pos != sorted.begin()) len = std::max(len, common_prefix(code, *std::prev(pos)) + 1);
    if (upper != sorted.end()) len = std::max(len, common_prefix(code, *upper) + 1);
    out[ids[i]] = std::string(code.substr(0, std::min<std::size_t>(len, 16)));
  }
  return out;
}

std::string normalize(std::string_view typed) {
  std::string s = ascii_upper(trim_white_space(typed));
  std::size_t dash = s.rfind('-');
  if (dash != std::string::npos) s.erase(0, dash + 1);
  return s;
}

std::optional<std::string> normalize_prefix(std::string_view typed) {
  std::string s = ascii_upper(trim_white_space(typed));
  if (s.empty() || s.size() > 8) return std::nullopt;
  for (unsigned char c : s)
    if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return std::nullopt;
  return s;
}

}  // namespace short_id

std::string sha256_hex(std::string_view bytes) { return digest::sha256_hex(bytes); }

}  // namespace orvane
