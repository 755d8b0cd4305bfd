/*
 * Builds the addresses of items and reads ids back out of pasted ones. item_path and item_url
 * share one builder that joins a prefix, the type word, the id and a slug of the title. Reading
 * back looks for a type word and takes the piece after it, so the slug is for people only and an
 * old title does no harm. Both directions take their type words from item_type_text, which keeps
 * them in agreement.
 */
#include "model/links.h"

#include <vector>

#include "base/text.h"

namespace orvane::links {

namespace {

constexpr std::size_t kMaxSlug = 60;
// Zero is no letter or digit, so it cannot be mistaken for a real result of fold_lower.
constexpr char kOther = 0;

bool ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// What a character becomes once lower-cased and folded, for a slug: an ASCII
// letter or digit, or kOther. Only characters whose lower case is, or folds
// to, an ASCII letter can give a letter; every other one is kOther.
// `then_other` is set for İ, whose full lower case is i followed by a combining dot.
char fold_lower(char32_t c, bool& then_other) {
  then_other = false;
  if (c < 0x80) {
    char a = static_cast<char>(c);
    if (a >= 'A' && a <= 'Z') return static_cast<char>(a - 'A' + 'a');
    return ascii_alnum(a) ? a : kOther;
  }
  // In Latin-1 a capital lies 0x20 below its small letter: É (0xC9) becomes é (0xE9), which then
  // gives 'e'.
  if (c >= 0xC0 && c <= 0xDE) c += 0x20;  // Latin-1 capitals (× and Þ fall through below)
  if (c >= 0xE0 && c <= 0xE6) return 'a';
  if (c == 0xE7) return 'c';
  if (c >= 0xE8 && c <= 0xEB) return 'e';
  if (c >= 0xEC && c <= 0xEF) return 'i';
  if (c == 0xF1) return 'n';
  if (c >= 0xF2 && c <= 0xF6) return 'o';
  if (c >= 0xF9 && c <= 0xFC) return 'u';
  if (c == 0xFD || c == 0xFF) return 'y';
  switch (c) {
    case 0x152: case 0x153: return 'o';  // Œ œ
    case 0x178: return 'y';              // Ÿ
    case 0x212A: return 'k';             // Kelvin sign
    case 0x212B: return 'a';             // Angstrom sign: å
    case 0x130: then_other = true; return 'i';
    default: return kOther;
  }
}

bool is_type_word(std::string_view s) {
  // Relies on ReleaseStep being the last enumerator and on values without gaps from 0. A type
  // added after it would not be recognised in addresses.
  for (std::size_t i = 0; i <= static_cast<std::size_t>(ItemType::ReleaseStep); ++i)
    if (item_type_text(static_cast<ItemType>(i)) == s) return true;
  return false;
}

std::string upper(std::string_view s) { return ascii_upper(s); }

}  // namespace

// Built on the first call and kept until the program ends, so the reference stays valid.
const Hosts& default_hosts() {
  static const Hosts h;
  return h;
}

// Each run of other characters becomes one hyphen, with none at either end: "Fix: Café menu!"
// gives "fix-cafe-menu". A title without any usable letter or digit gives an empty slug.
std::string slug(std::string_view title) {
  std::string out;
  out.reserve(title.size());
  auto other = [&] {
    if (!out.empty() && out.back() != '-') out.push_back('-');
  };
  for (std::size_t i = 0; i < title.size();) {
    bool then_other = false;
    // next_scalar advances i by a whole character, which is why the loop header has no step.
    char c = fold_lower(next_scalar(title, i), then_other);
    if (c == kOther) {
      other();
    } else {
      out.push_back(c);
    }
    // İ gives a letter and a break, so "İzmir" becomes "i-zmir".
    if (then_other) other();
  }
  while (!out.empty() && out.back() == '-') out.pop_back();
  if (out.size() > kMaxSlug) {
    // The slug is plain ASCII by now, so the cut cannot split a character. It then drops back to
    // the last hyphen to avoid half a word; a single word of 70 letters has no hyphen and stays at
    // 60.
    out.resize(kMaxSlug);
    std::size_t last = out.rfind('-');
    if (last != std::string::npos && last >= 1) out.resize(last);
  }
  return out;
}

namespace {

// `prefix` then the item's path, written into one string: every served or
// listed item carries its address.
std::string item_address(std::string_view prefix, ItemType type, std::string_view id, std::string_view title) {
  const std::string s = slug(title);
  const std::string_view word = item_type_text(type);
  std::string out;
  // The extra 3 are the slashes, the last one used only when there is a slug.
  out.reserve(prefix.size() + word.size() + id.size() + s.size() + 3);
  out += prefix;
  out += '/';
  out += word;
  out += '/';
  out += id;
  if (!s.empty()) {
    out += '/';
    out += s;
  }
  return out;
}

}  // namespace

std::string item_path(ItemType type, std::string_view id, std::string_view title) {
  return item_address({}, type, id, title);
}

// The builder adds its own slash after base_url, so a base ending in one would give two.
std::string item_url(ItemType type, std::string_view id, std::string_view title, const Hosts& hosts) {
  return item_address(hosts.base_url, type, id, title);
}

// Splits at the first hyphen: up to 8 letters or digits before it, at least 4 after. "ab-12cd"
// passes, "ab-12" is too short, and "ab-12cd-x" fails on its second hyphen.
bool looks_like_id(std::string_view text) {
  std::size_t hyphen = text.find('-');
  if (hyphen == std::string_view::npos) return false;
  std::string_view prefix = text.substr(0, hyphen);
  std::string_view code = text.substr(hyphen + 1);
  if (prefix.empty() || prefix.size() > 8 || code.size() < 4) return false;
  for (char c : prefix)
    if (!ascii_alnum(c)) return false;
  for (char c : code)
    if (!ascii_alnum(c)) return false;
  return true;
}

std::optional<std::string> item_code_from_url(std::string_view text, const Hosts& hosts) {
  // The path form is tried first and does not consult hosts; only the query form below is limited
  // to the known hosts. Writing i + 1 < size also keeps an empty list from wrapping below zero.
  auto segs = address_path_pieces(text);
  for (std::size_t i = 0; i + 1 < segs.size(); ++i)
    if (is_type_word(segs[i]) && looks_like_id(segs[i + 1])) return upper(segs[i + 1]);

  std::string_view t = trim_white_space(text);
  std::size_t scheme = t.find("://");
  if (scheme == std::string_view::npos) return std::nullopt;
  std::string_view after = t.substr(scheme + 3);
  std::size_t host_end = after.find_first_of("/?#");
  std::string host = ascii_lower(after.substr(0, host_end));
  if (host != hosts.app_host && host != hosts.site_host) return std::nullopt;
  // substr throws when it starts at npos, so an address that ends with its host needs this case.
  std::string_view rest = host_end == std::string_view::npos ? std::string_view() : after.substr(host_end);
  // The fragment goes first, so a question mark inside it does not count as the start of a query.
  rest = rest.substr(0, rest.find('#'));
  std::size_t q = rest.find('?');
  if (q == std::string_view::npos) return std::nullopt;
  std::string_view query = rest.substr(q + 1);
  std::size_t start = 0;
  // start reaches size + 1 after the last parameter, which ends the loop; an empty parameter is
  // passed over because it has no equals sign.
  while (start <= query.size()) {
    std::size_t end = query.find('&', start);
    if (end == std::string_view::npos) end = query.size();
    std::string_view param = query.substr(start, end - start);
    std::size_t eq = param.find('=');
    if (eq != std::string_view::npos && param.substr(0, eq) == "item") {
      std::string_view value = trim_white_space(param.substr(eq + 1));
      // A value of the wrong shape does not end the search; a later item parameter can still
      // match.
      if (looks_like_id(value)) return upper(value);
    }
    start = end + 1;
  }
  return std::nullopt;
}

// Looser than item_code_from_url: the piece after the first type word is returned as written, with
// no check of its shape and no upper-casing.
std::optional<std::string> item_token_from_url(std::string_view text) {
  auto segs = address_path_pieces(text);
  for (std::size_t i = 0; i + 1 < segs.size(); ++i)
    if (is_type_word(segs[i])) return std::string(segs[i + 1]);
  return std::nullopt;
}

std::optional<std::string> linear_issue_id(std::string_view text, const Hosts& hosts) {
  std::string_view t = trim_white_space(text);
  std::size_t scheme = t.find("://");
  if (scheme == std::string_view::npos) return std::nullopt;
  std::string_view after = t.substr(scheme + 3);
  std::size_t slash = after.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  if (ascii_lower(after.substr(0, slash)) != hosts.linear_host) return std::nullopt;
  const std::string_view path = after.substr(slash + 1);
  // Query and fragment are cut before splitting, so they cannot end up in the id. A path of
  // "acme/issue/eng-12/some-title" gives "ENG-12"; pieces after the third are ignored.
  auto segs = path_pieces(path.substr(0, path.find_first_of("?#")));
  if (segs.size() < 3 || segs[1] != "issue") return std::nullopt;
  return upper(segs[2]);
}

}  // namespace orvane::links
