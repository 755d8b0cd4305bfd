// Finding items by what people have at hand: a short id, an address of the
// item or of a page linked to it, or an identifier from the tracker it was
// imported from.
#include "store/items/lookups.h"

#include <algorithm>
#include <array>

#include "base/text.h"
#include "model/links.h"
#include "store/people/agent_keys.h"
#include "store/serving/queues.h"
#include "store/serving/views.h"
#include "store/items/web_links.h"
#include "store/store.h"
#include "store/entities.h"

namespace orvane {
namespace {

// Shorter codes are prefixes of too many items to name one.
constexpr std::size_t kMinCode = 4;
constexpr std::size_t kFullCode = 16;
constexpr std::size_t kLegacyMax = 64;

constexpr std::array<std::string_view, 9> kTypeWords = {"task",      "bug",     "ticket",  "project",    "triage",
                                                        "milestone", "release", "feature", "release_step"};

bool is_type_word(std::string_view s) {
  return std::find(kTypeWords.begin(), kTypeWords.end(), s) != kTypeWords.end();
}

std::optional<std::string> normalize_legacy(std::string_view given) {
  std::string id = ascii_upper(trim_white_space(given));
  if (id.empty() || id.size() > kLegacyMax) return std::nullopt;
  for (unsigned char c : id) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
    if (!ok) return std::nullopt;
  }
  return id;
}

// The token the legacy step tries: the segment after a type word in a
// path, else an outside tracker's issue key, else the text itself.
std::optional<std::string> legacy_token(std::string_view text) {
  if (text.find('/') == std::string_view::npos) return std::string(text);
  auto segs = address_path_pieces(text);
  for (std::size_t i = 0; i + 1 < segs.size(); ++i)
    if (is_type_word(segs[i])) return std::string(segs[i + 1]);
  return links::linear_issue_id(text);
}

ShortIdLookup lookup_of(std::vector<std::string> ids) {
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  if (ids.empty()) return {ShortIdLookup::NotFound{}};
  if (ids.size() == 1) return {ShortIdLookup::Found{std::move(ids.front())}};
  return {ShortIdLookup::Ambiguous{std::move(ids)}};
}

}  // namespace

namespace store {

std::string norm_link_url(std::string_view address) {
  std::string_view t = trim_white_space(address);
  while (!t.empty() && t.back() == '/') t.remove_suffix(1);
  std::size_t sep = t.find("://");
  if (sep == std::string_view::npos) return std::string(t);
  std::string_view rest = t.substr(sep + 3);
  std::size_t slash = rest.find('/');
  std::string out = lower_text(t.substr(0, sep)) + "://" + lower_text(rest.substr(0, slash));
  if (slash != std::string_view::npos && slash + 1 < rest.size()) {
    out += '/';
    out.append(rest.substr(slash + 1));
  }
  return out;
}

}  // namespace store

std::vector<std::string> lookups::find_by_legacy_id(const Store& store, std::string_view legacy_id) {
  // The snapshot keeps the live items per legacy id, so a lookup never walks
  // every item.
  auto idx = store.index();
  std::vector<std::string> out = idx->legacy(legacy_id);
  std::sort(out.begin(), out.end());
  return out;
}

ShortIdLookup lookups::find_by_short_id(const Store& store, std::string_view text) {
  const bool address = text.find('/') != std::string_view::npos;

  if (auto token = legacy_token(text)) {
    if (auto legacy = normalize_legacy(*token)) {
      auto ids = lookups::find_by_legacy_id(store, *legacy);
      if (!ids.empty()) return lookup_of(std::move(ids));
    }
  }

  std::string source;
  if (address) {
    auto code = links::item_code_from_url(text);
    if (!code) return {ShortIdLookup::NotFound{}};
    source = std::move(*code);
  } else {
    source = std::string(text);
  }
  source = ascii_upper(trim_white_space(source));
  std::size_t hyphen = source.rfind('-');
  std::string code = hyphen == std::string::npos ? source : source.substr(hyphen + 1);
  if (code.size() < kMinCode || code.size() > kFullCode) return {ShortIdLookup::NotFound{}};

  std::vector<std::string> ids;
  for (std::string& id : store.index()->ids_with_code(code))
    if (entities::is_live_item(store, id)) ids.push_back(std::move(id));
  return lookup_of(std::move(ids));
}

std::vector<std::string> lookups::find_by_web_link(const Store& store, std::string_view address) {
  const std::string target = store::norm_link_url(address);
  const std::optional<std::string> pr_key = store::detail::pr_key_of(address);
  std::vector<std::string> legacy;
  if (auto key = links::linear_issue_id(address))
    if (auto id = normalize_legacy(*key)) legacy = lookups::find_by_legacy_id(store, *id);

  std::vector<std::pair<std::int64_t, std::string>> hits;
  auto idx = store.index();
  for (const Sym& id : idx->of_kind("item")) {
    if (!entities::is_live_item(store, id)) continue;
    bool match = std::binary_search(legacy.begin(), legacy.end(), id);
    // Every link counts, also those shown folded into another link to the
    // same pull request, and any spelling of that pull request finds it.
    if (!match) {
      for (const store::detail::ShownLink& l : store::detail::visible_links(store, id)) {
        if (store::norm_link_url(l.link.url) == target || (pr_key && l.pr_key == pr_key)) {
          match = true;
          break;
        }
      }
    }
    if (match) hits.emplace_back(entities::created_at(store, id), id);
  }
  std::sort(hits.begin(), hits.end());
  std::vector<std::string> out;
  out.reserve(hits.size());
  for (auto& h : hits) out.push_back(std::move(h.second));
  return out;
}

std::vector<std::string> lookups::items_with_code(const Store& store, std::string_view code) {
  auto idx = store.index();
  std::vector<std::string> out;
  for (std::string& id : idx->ids_with_code(code))
    if (!entities::is_deleted(store, id)) out.push_back(std::move(id));
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace orvane
