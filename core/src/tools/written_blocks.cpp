#include "tools/written_blocks.h"

#include <algorithm>

#include "base/json.h"
#include "base/parallel.h"
#include "base/pretty_text.h"
#include "store/serving/feed_cache.h"
#include "tools/answers.h"
#include "tools/dispatch.h"

namespace orvane::tools {

namespace {

// Rows a run: a row built again after a write costs its run's copy.
constexpr std::size_t kBlockRows = 256;

// The pretty copy of compact[begin, end), a stretch that starts outside
// any string at bracket depth `level`, appended to `out`.
void append_pretty(std::string& out, std::string_view compact, std::size_t begin, std::size_t end, int level) {
  pretty_text::Count count;
  (void)pretty_text::count(compact, begin, end, pretty_text::At{}, count);
  const std::size_t at = out.size();
  out.resize(at + count.size_at(level));
  (void)pretty_text::write(out.data() + at, compact, begin, end, pretty_text::At{false, level});
}

// Rows [first, end) of the kept answer, in both forms; the first row as
// `locked` (its full item's text) when that is given.
serving::WrittenBlock write_block(const serving::KeptFeed& kept, std::int64_t now, std::size_t first,
                                  std::size_t end, const std::string* locked, std::string_view locked_reason) {
  static constexpr std::string_view kItem = "{\"item\":", kReason = ",\"reason\":";
  const int level = kept.pretty_level - 1;
  serving::WrittenBlock b;
  b.first = first;
  b.from = now;
  b.until = kept.until;
  b.rows.assign(kept.rows.begin() + static_cast<std::ptrdiff_t>(first),
                kept.rows.begin() + static_cast<std::ptrdiff_t>(end));
  std::size_t text = 0, pretty = 0;
  for (const auto& row : b.rows) {
    text += row->text.size() + 128;
    pretty += row->pretty.size() + 192;
  }
  b.compact.reserve(text);
  b.pretty.reserve(pretty);
  std::string& c = b.compact;
  for (std::size_t i = first; i < end; ++i) {
    const serving::KeptRow& row = *kept.rows[i];
    const bool whole = locked && i == 0;
    const std::size_t start = c.size();
    if (i) c.push_back(',');
    c += kItem;
    const std::size_t item = c.size();
    c += whole ? std::string_view(*locked) : std::string_view(row.text);
    const std::size_t item_end = c.size();
    c += kReason;
    json::write_string(c, whole ? std::string(locked_reason) : serving::reason_at(row, now, serving::rank_part(i)));
    c.push_back('}');
    b.until = std::min(b.until, serving::reason_until(row, now));
    if (whole) {
      append_pretty(b.pretty, c, start, c.size(), level);
    } else {
      append_pretty(b.pretty, c, start, item, level);
      b.pretty += row.pretty;
      append_pretty(b.pretty, c, item_end, c.size(), level + 1);
    }
  }
  return b;
}

}  // namespace

PiecedText write_kept_suggestions(const serving::WrittenFeed& served, std::string_view head, std::string_view tail) {
  const serving::KeptFeed& kept = *served.kept;
  const std::int64_t now = served.now;
  const std::size_t n = kept.rows.size();
  const int level = kept.pretty_level - 1;
  std::string locked;
  if (served.locked) {
    json::Value full = served.locked->to_json();
    hide_series_model(full);
    json::write_to(locked, full);
  }
  const std::size_t count = (n + kBlockRows - 1) / kBlockRows;
  std::vector<std::shared_ptr<const serving::WrittenBlock>> blocks(count);
  std::vector<std::size_t> missing;
  for (std::size_t k = 0; k < count; ++k) {
    const std::size_t first = k * kBlockRows, end = std::min(n, first + kBlockRows);
    // The locked row's run is this call's alone.
    if (!(served.locked && k == 0))
      blocks[k] = kept.written->find(k, first, kept.rows.data() + first, end - first, now);
    if (!blocks[k]) missing.push_back(k);
  }
  parallel::for_parts(missing.size(), parallel::parts_for(missing.size(), 1),
                      [&](std::size_t, std::size_t begin, std::size_t end) {
                        for (std::size_t m = begin; m < end; ++m) {
                          const std::size_t k = missing[m], first = k * kBlockRows;
                          const bool with_lock = served.locked && k == 0;
                          auto b = std::make_shared<const serving::WrittenBlock>(
                              write_block(kept, now, first, std::min(n, first + kBlockRows),
                                          with_lock ? &locked : nullptr, served.locked_reason));
                          if (!with_lock && b->until > now) kept.written->keep(k, b);
                          blocks[k] = std::move(b);
                        }
                      });
  PiecedText out;
  std::string ends(head);
  ends += tail;
  std::string pretty_head, pretty_tail;
  append_pretty(pretty_head, ends, 0, head.size(), 0);
  append_pretty(pretty_tail, ends, head.size(), ends.size(), level);
  out.compact.add_own(std::string(head));
  out.pretty.add_own(std::move(pretty_head));
  for (auto& b : blocks) {
    out.compact.add(b->compact);
    out.pretty.add(b->pretty);
    out.compact.hold(b);
    out.pretty.hold(std::move(b));
  }
  out.compact.add_own(std::string(tail));
  out.pretty.add_own(std::move(pretty_tail));
  return out;
}

}  // namespace orvane::tools
