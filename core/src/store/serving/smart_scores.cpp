// Smart-next scores: an agent's 0 to 100 score of an item with one sentence
// saying why, kept for the occurrence it was given for.
#include "store/serving/smart_scores.h"

#include <limits>
#include <string>

#include "base/text.h"
#include "store/time/series.h"
#include "store/store.h"
#include "store/entities.h"
#include "store/items/status.h"

namespace orvane {

namespace {

constexpr std::uint32_t kMaxScore = 100;
constexpr std::size_t kMaxReason = 300;

using json::as_i64;

}  // namespace

Result<void> smart_scores::set_smart_score(Store& store, std::string_view item, std::uint32_t score,
                                           std::string_view reason) {
  ORV_TRY(entities::require_item(store, item));
  // The score is unsigned, so the upper bound is the one to check.
  if (score > kMaxScore) return store::invalid("score", std::to_string(score) + " is not between 0 and 100");
  const std::string text(trim_white_space(reason));
  if (text.empty()) return store::invalid("reason", "one short sentence is required");
  // Counts characters of the trimmed text rather than bytes, so an accented letter does not use up
  // two.
  if (scalar_count(text) > kMaxReason)
    return store::invalid("reason", "at most " + std::to_string(kMaxReason) + " characters (one sentence)");
  // Compares the score alone: 70 sent again with a new reason keeps the old reason. A score whose
  // occurrence has passed is not returned by smart_score, so the same number is then written
  // afresh.
  if (auto current = smart_scores::smart_score(store, item); current && current->score == score) return {};

  json::Value v = json::Value::object();
  // Without an occurrence the key is left out, and smart_score falls back on the completion times.
  if (auto occ = series::occurrence_to_complete(store, item)) v["occurrence"] = occ->start;
  v["reason"] = text;
  v["score"] = score;
  return store.w1(item, "smart_next", std::move(v));
}

std::optional<SmartScore> smart_scores::smart_score(const Store& store, std::string_view item) {
  const Fact* f = store.log().winner(item, "smart_next");
  if (!f) return std::nullopt;

  // The occurrence in force: a completed instance keeps its own.
  std::optional<std::int64_t> in_force;
  if (auto start = series::instance_occurrence_start(store, item);
      start && status::status_group(store, item) == StatusGroup::Closed) {
    in_force = *start;
  } else if (auto occ = series::occurrence_to_complete(store, item)) {
    in_force = occ->start;
  }
  // An item with no occurrence in force skips these checks, and its score does not expire.
  if (in_force) {
    std::optional<std::int64_t> scored;
    if (f->v.is_object())
      if (auto o = f->v.find("occurrence"); o != f->v.end()) scored = as_i64(*o);
    if (scored) {
      // A score given for start 1000 ends once 2000 is the start in force.
      if (*scored != *in_force) return std::nullopt;
    } else {
      // Scored without its occurrence: any later completion ends it.
      for (const auto& af : store.log().attrs_with_prefix(item, "completion/")) {
        if (!af.attr.starts_with("completion/")) break;
        // A completion whose value is null does not count, nor does one at or before the time of
        // the score.
        if (!af.fact.v.is_null() && af.fact.ts > f->ts) return std::nullopt;
      }
    }
  }

  if (!f->v.is_object()) return std::nullopt;
  auto s = f->v.find("score");
  if (s == f->v.end()) return std::nullopt;
  std::uint64_t n = 0;
  // The unsigned case is read first, so a value too large for a signed integer is not turned
  // negative. A negative number, a fraction or a text gives no score.
  if (s->is_number_unsigned()) {
    n = s->get<std::uint64_t>();
  } else if (s->is_number_integer() && s->get<std::int64_t>() >= 0) {
    n = static_cast<std::uint64_t>(s->get<std::int64_t>());
  } else {
    return std::nullopt;
  }
  SmartScore out;
  // Capped before narrowing to eight bits: a stored 300 gives 100, where a bare cast would give
  // 44.
  out.score = static_cast<std::uint8_t>(n > kMaxScore ? kMaxScore : n);
  if (auto r = f->v.find("reason"); r != f->v.end() && r->is_string()) out.reason = r->get<std::string>();
  out.at = f->ts;
  out.by = f->by;
  return out;
}

std::optional<std::int64_t> smart_scores::smart_scores_at(const Store& store) {
  std::optional<std::int64_t> at;
  const auto index = store.index();
  for (const IndexedItem& entry : index->live())
    if (const Fact* f = store.log().winner(entry.id, "smart_next"); f && f->v.is_object())
      if (!at || f->ts > *at) at = f->ts;
  return at;
}

}  // namespace orvane
