#include "tools/written_blocks.h"

#include <algorithm>
#include <cstring>
#include <vector>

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

// What the pretty copy of compact[begin, end), a stretch that starts
// outside any string at bracket depth `level`, takes.
std::size_t pretty_size(std::string_view compact, std::size_t begin, std::size_t end, int level) {
  pretty_text::Count count;
  (void)pretty_text::count(compact, begin, end, pretty_text::At{}, count);
  return count.size_at(level);
}

// That pretty copy appended to `out`.
void append_pretty(std::string& out, std::string_view compact, std::size_t begin, std::size_t end, int level) {
  const std::size_t at = out.size();
  out.resize(at + pretty_size(compact, begin, end, level));
  (void)pretty_text::write(out.data() + at, compact, begin, end, pretty_text::At{false, level});
}

// Rows [first, end) of the kept answer, in both forms; the first row as
// `locked` (its full item's text) when that is given. A row that `old`
// (the run last written at this number) holds at the same place, reading
// the same now, is copied from it as it was written; the others' reasons
// are written first, then the compact text straight into its pages, then
// the pretty copy from it.
serving::WrittenBlock write_block(const serving::KeptFeed& kept, std::int64_t now, std::size_t first,
                                  std::size_t end, const std::string* locked, std::string_view locked_reason,
                                  const serving::WrittenBlock* old) {
  static constexpr std::string_view kItem = "{\"item\":", kReason = ",\"reason\":";
  const int level = kept.pretty_level - 1;
  const std::size_t n = end - first;
  serving::WrittenBlock b;
  b.first = first;
  b.from = now;
  b.until = kept.until;
  b.rows.assign(kept.rows.begin() + static_cast<std::ptrdiff_t>(first),
                kept.rows.begin() + static_cast<std::ptrdiff_t>(end));
  if (old && (old->first != first || now < old->from)) old = nullptr;
  auto stretch = [](const PageText& text, const std::vector<std::size_t>& ends, std::size_t k) {
    const std::size_t from = k ? ends[k - 1] : 0;
    return text.view().substr(from, ends[k] - from);
  };
  std::vector<char> same(n, 0);
  // Each other row's reason as a JSON string, one after another, and where
  // each ends.
  std::string reasons;
  std::vector<std::size_t> reason_ends(n, 0);
  std::size_t size = 0;
  for (std::size_t i = first; i < end; ++i) {
    const std::size_t k = i - first;
    const serving::KeptRow& row = *kept.rows[i];
    const bool whole = locked && i == 0;
    b.until = std::min(b.until, serving::reason_until(row, now));
    if (!whole && old && k < old->rows.size() && old->rows[k] == kept.rows[i] &&
        now < serving::reason_until(row, old->from)) {
      same[k] = 1;
      size += stretch(old->compact, old->compact_ends, k).size();
      reason_ends[k] = reasons.size();
      continue;
    }
    if (reasons.empty()) reasons.reserve((end - i) * 96);
    json::write_string(reasons, whole ? std::string(locked_reason) : serving::reason_at(row, now, serving::rank_part(i)));
    reason_ends[k] = reasons.size();
    size += (i ? 1 : 0) + kItem.size() + (whole ? locked->size() : row.text.size()) + kReason.size() + 1;
  }
  size += reasons.size();
  // Where each row's item starts and ends in the compact text, and where
  // the row ends.
  struct Cut {
    std::size_t item, item_end, end;
  };
  std::vector<Cut> cuts(n);
  b.compact = PageText(size);
  b.compact_ends.resize(n);
  char* out = b.compact.data();
  std::size_t at = 0, taken = 0;
  auto put = [&](std::string_view piece) {
    std::memcpy(out + at, piece.data(), piece.size());
    at += piece.size();
  };
  for (std::size_t i = first; i < end; ++i) {
    const std::size_t k = i - first;
    if (same[k]) {
      put(stretch(old->compact, old->compact_ends, k));
    } else {
      if (i) put(",");
      put(kItem);
      const std::size_t item = at;
      put(locked && i == 0 ? std::string_view(*locked) : std::string_view(kept.rows[i]->text));
      const std::size_t item_end = at;
      put(kReason);
      put(std::string_view(reasons).substr(taken, reason_ends[k] - taken));
      put("}");
      cuts[k] = {item, item_end, at};
    }
    taken = reason_ends[k];
    b.compact_ends[k] = at;
  }
  const std::string_view c = b.compact.view();
  // Each row's pretty copy: the stretch before its item, the item's kept
  // copy, the stretch after it; the locked row's written whole. The
  // stretches' sizes are counted once.
  struct Sizes {
    std::size_t before, after;
  };
  std::vector<Sizes> sizes(n);
  std::size_t pretty = 0, start = 0;
  for (std::size_t k = 0; k < n; ++k) {
    const Cut& cut = cuts[k];
    if (same[k])
      sizes[k] = {stretch(old->pretty, old->pretty_ends, k).size(), 0};
    else if (locked && first + k == 0)
      sizes[k] = {pretty_size(c, start, cut.end, level), 0};
    else
      sizes[k] = {pretty_size(c, start, cut.item, level), pretty_size(c, cut.item_end, cut.end, level + 1)};
    pretty += sizes[k].before + sizes[k].after +
              (same[k] || (locked && first + k == 0) ? 0 : b.rows[k]->pretty.size());
    start = b.compact_ends[k];
  }
  b.pretty = PageText(pretty);
  b.pretty_ends.resize(n);
  char* to = b.pretty.data();
  start = 0;
  auto write = [&](std::size_t from, std::size_t upto, int at, std::size_t n) {
    (void)pretty_text::write(to, c, from, upto, pretty_text::At{false, at});
    to += n;
  };
  for (std::size_t k = 0; k < n; ++k) {
    const Cut& cut = cuts[k];
    if (same[k]) {
      const std::string_view was = stretch(old->pretty, old->pretty_ends, k);
      std::memcpy(to, was.data(), was.size());
      to += was.size();
    } else if (locked && first + k == 0) {
      write(start, cut.end, level, sizes[k].before);
    } else {
      write(start, cut.item, level, sizes[k].before);
      const std::string& item = b.rows[k]->pretty;
      std::memcpy(to, item.data(), item.size());
      to += item.size();
      write(cut.item_end, cut.end, level + 1, sizes[k].after);
    }
    start = b.compact_ends[k];
    b.pretty_ends[k] = static_cast<std::size_t>(to - b.pretty.data());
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
                          const auto old = kept.written->last(k);
                          auto b = std::make_shared<const serving::WrittenBlock>(
                              write_block(kept, now, first, std::min(n, first + kBlockRows),
                                          with_lock ? &locked : nullptr, served.locked_reason, old.get()));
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
    out.compact.add_room(b->compact);
    out.pretty.add_room(b->pretty);
    out.compact.hold(b);
    out.pretty.hold(std::move(b));
  }
  out.compact.add_own(std::string(tail));
  out.pretty.add_own(std::move(pretty_tail));
  return out;
}

}  // namespace orvane::tools
