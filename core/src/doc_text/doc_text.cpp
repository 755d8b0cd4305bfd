#include "doc_text/doc_text.h"

#include <algorithm>
#include <iterator>
#include <limits>
#include <map>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "base/digest.h"
#include "base/json.h"
#include "base/json_lex.h"
#include "base/text.h"

namespace orvane::doc_text {
namespace {

constexpr std::uint32_t kOrphan = std::numeric_limits<std::uint32_t>::max();

bool valid_actor(std::string_view a) {
  if (a.size() != 16) return false;
  return std::all_of(a.begin(), a.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// An actor as read: 16 hex digits, or none (the start of the body).
struct Actor {
  char s[16];
  std::uint8_t len = 0;
  std::string_view view() const { return {s, len}; }
};

struct Insert {
  std::uint64_t counter;
  std::uint64_t origin_counter;
  Actor origin_actor;
  std::size_t begin, length;  // its characters in the merge's arena
};
struct Delete {
  Actor actor;
  std::uint64_t first, last;
};
struct Parsed {
  Actor actor;
  std::uint64_t n = 0;
  std::vector<Insert> inserts;
  std::vector<Delete> deletes;
  std::string_view text;
  std::uint64_t top = 0;  // its highest counter, its own or a character's
  std::uint64_t inserted() const {
    std::uint64_t k = 0;
    for (const auto& in : inserts) k += in.length;
    return k;
  }
};

// Reads a change straight from its text on the JSON layer's lexer (bodies
// of 20,000 changes are merged often; a tree per change would cost more than
// the merge). Keys may come in any order; a repeated key keeps the later
// value, as a parse would; unknown keys are passed over.
class ChangeReader : public json::Lexer {
 public:
  ChangeReader(std::string_view text, std::u32string& arena) : Lexer(text), arena_(arena) {}

  bool read(Parsed& p) {
    bool have_v = false, have_a = false, have_n = false;
    skip_ws();
    if (at_end() || peek() != '{') return false;
    ++p_;
    int more = object_open();
    std::string key;
    while (more == 1) {
      if (!object_key(key)) return false;
      skip_ws();
      if (at_end()) return false;
      if (key == "v") {
        std::uint64_t v;
        if (!u64(v, 0) || v != 1) return false;
        have_v = true;
      } else if (key == "a") {
        if (!actor(p.actor, false)) return false;
        have_a = true;
      } else if (key == "n") {
        if (!u64(p.n, 1)) return false;
        have_n = true;
      } else if (key == "i") {
        p.inserts.clear();
        if (!list([&] { return insert(p); })) return false;
      } else if (key == "d") {
        p.deletes.clear();
        if (!list([&] { return del(p); })) return false;
      } else if (!skip_value()) {
        return false;
      }
      more = object_sep();
    }
    return more == 0 && finish() && have_v && have_a && have_n;
  }

 private:
  template <class F>
  bool list(F&& element) {
    skip_ws();
    if (at_end() || peek() != '[') return false;
    ++p_;
    int more = list_open();
    while (more == 1) {
      skip_ws();
      if (!element()) return false;
      more = list_sep();
    }
    return more == 0;
  }
  bool comma() {
    skip_ws();
    if (at_end() || peek() != ',') return false;
    ++p_;
    skip_ws();
    return !at_end();
  }
  bool close() {
    skip_ws();
    if (at_end() || peek() != ']') return false;
    ++p_;
    return true;
  }
  // An integer from lo to 2^53 (not 1.0, not "1").
  bool u64(std::uint64_t& out, std::uint64_t lo) {
    skip_ws();
    if (at_end() || !(digit(peek()) || peek() == '-')) return false;
    json::Value v;
    if (!number(v) || !(v.is_number_unsigned() || v.is_number_integer())) return false;
    auto n = json::as_u64(v);
    if (!n || *n < lo || *n > kMaxCounter) return false;
    out = *n;
    return true;
  }
  bool text(std::string& out) {
    skip_ws();
    if (at_end() || peek() != '"') return false;
    out.clear();
    return string(out);
  }
  bool actor(Actor& out, bool may_be_empty) {
    if (!text(scratch_)) return false;
    if (!(valid_actor(scratch_) || (may_be_empty && scratch_.empty()))) return false;
    std::copy(scratch_.begin(), scratch_.end(), out.s);
    out.len = static_cast<std::uint8_t>(scratch_.size());
    return true;
  }
  bool insert(Parsed& p) {
    if (peek() != '[') return false;
    ++p_;
    Insert in;
    if (!u64(in.counter, 1) || !comma() || !u64(in.origin_counter, 0) || !comma() || !actor(in.origin_actor, true) ||
        !comma() || !text(scratch_) || !close())
      return false;
    if (scratch_.empty() || (in.origin_counter == 0) != (in.origin_actor.len == 0)) return false;
    in.begin = arena_.size();
    for (std::size_t k = 0; k < scratch_.size();) arena_.push_back(next_scalar(scratch_, k));
    in.length = arena_.size() - in.begin;
    if (in.length > kMaxCounter - in.counter + 1) return false;
    p.inserts.push_back(in);
    return true;
  }
  bool del(Parsed& p) {
    if (peek() != '[') return false;
    ++p_;
    Delete d;
    if (!actor(d.actor, false) || !comma() || !u64(d.first, 1) || !comma() || !u64(d.last, 1) || !close()) return false;
    if (d.last < d.first || d.last - d.first >= kMaxDeleteSpan) return false;
    p.deletes.push_back(d);
    return true;
  }

  std::u32string& arena_;
  std::string scratch_;
};

// A change as it reads, or none when any part of it is out of bounds or
// it leaves no counter above it: taken in, it would stop every later edit.
// Its characters go to the end of `arena`, which is put back on a refusal.
std::optional<Parsed> parse_change(std::string_view text, std::u32string& arena) {
  if (text.size() > kMaxChangeBytes) return std::nullopt;
  Parsed p;
  const std::size_t mark = arena.size();
  ChangeReader r(text, arena);
  const bool read = r.read(p);
  p.top = p.n;
  for (const auto& in : p.inserts) p.top = std::max(p.top, in.counter + in.length - 1);
  if (!read || p.top >= kMaxCounter) {
    arena.resize(mark);
    return std::nullopt;
  }
  p.text = text;
  return p;
}

// Which of two changes claiming one character keeps it: the lower own
// counter (written first), then the one inserting more, then the lower text.
bool claims_first(const Parsed& x, const Parsed& y) {
  if (x.n != y.n) return x.n < y.n;
  const std::uint64_t kx = x.inserted(), ky = y.inserted();
  if (kx != ky) return kx > ky;
  return x.text < y.text;
}

// Whether [first, last] meets a run in `taken` (disjoint runs by first).
bool meets(const std::map<std::uint64_t, std::uint64_t>& taken, std::uint64_t first, std::uint64_t last) {
  auto it = taken.upper_bound(last);
  if (it == taken.begin()) return false;
  return std::prev(it)->second >= first;
}

// Per actor, its runs of characters: first counter, length and the node of
// the first character, by first counter.
struct Run {
  std::uint64_t first;
  std::uint64_t length;
  std::uint32_t node;
};

const Run* run_holding(const std::vector<Run>& runs, std::uint64_t c) {
  auto it = std::upper_bound(runs.begin(), runs.end(), c, [](std::uint64_t x, const Run& r) { return x < r.first; });
  if (it == runs.begin()) return nullptr;
  --it;
  return c < it->first + it->length ? &*it : nullptr;
}

}  // namespace

std::string new_actor() {
  std::uint8_t b[8];
  digest::random_bytes(b, sizeof b);
  return digest::hex(b, sizeof b);
}

Body Body::merge(const std::vector<std::string_view>& changes) {
  Body b;
  // The same change taken in twice counts once. Nothing below depends on
  // the order the changes come in.
  std::unordered_set<std::string_view> seen;
  seen.reserve(changes.size());
  std::vector<Parsed> parsed;
  parsed.reserve(changes.size());
  std::u32string arena;
  for (std::string_view t : changes) {
    if (!seen.insert(t).second) continue;
    if (auto p = parse_change(t, arena)) parsed.push_back(std::move(*p));
    else ++b.skipped_;
  }

  // Actors by index in byte order, so comparing indices compares the texts.
  std::unordered_map<std::string_view, std::uint32_t> index_of{{"", 0}};
  for (const auto& p : parsed) {
    index_of.emplace(p.actor.view(), 0);
    for (const auto& in : p.inserts) index_of.emplace(in.origin_actor.view(), 0);
    for (const auto& d : p.deletes) index_of.emplace(d.actor.view(), 0);
  }
  std::vector<std::string> names;
  for (const auto& [a, i] : index_of) names.emplace_back(a);
  std::sort(names.begin(), names.end());
  for (std::uint32_t i = 0; i < names.size(); ++i) index_of[names[i]] = i;
  auto actor_index = [&](std::string_view a) { return index_of.at(a); };

  // Every run of characters, by actor and first counter. The next edit's
  // counter goes above every change read, even one left out below, so it
  // never meets any of them.
  struct Ref {
    std::uint32_t actor;
    std::uint64_t first, last;
    const Insert* in;
    std::uint32_t change;
  };
  std::vector<Ref> refs;
  for (std::uint32_t c = 0; c < parsed.size(); ++c) {
    const Parsed& p = parsed[c];
    b.max_counter_ = std::max(b.max_counter_, p.top);
    const std::uint32_t a = actor_index(p.actor.view());
    for (const auto& in : p.inserts) refs.push_back(Ref{a, in.counter, in.counter + in.length - 1, &in, c});
  }
  std::sort(refs.begin(), refs.end(), [](const Ref& x, const Ref& y) {
    return x.actor != y.actor ? x.actor < y.actor : x.first < y.first;
  });
  // Runs that meet another run (a forged or broken change): their changes
  // are contested. Taken in claim order, a contested change whose runs meet
  // none already taken keeps them; the others are left out whole.
  std::vector<bool> contested(parsed.size(), false);
  bool any_contested = false;
  for (std::size_t i = 0; i < refs.size();) {
    std::size_t j = i + 1;
    std::uint64_t end = refs[i].last;
    while (j < refs.size() && refs[j].actor == refs[i].actor && refs[j].first <= end) end = std::max(end, refs[j++].last);
    if (j - i > 1)
      for (std::size_t k = i; k < j; ++k) contested[refs[k].change] = any_contested = true;
    i = j;
  }
  std::vector<bool> dropped(parsed.size(), false);
  if (any_contested) {
    std::vector<std::uint32_t> order;
    for (std::uint32_t c = 0; c < parsed.size(); ++c)
      if (contested[c]) order.push_back(c);
    std::sort(order.begin(), order.end(),
              [&](std::uint32_t x, std::uint32_t y) { return claims_first(parsed[x], parsed[y]); });
    std::vector<std::map<std::uint64_t, std::uint64_t>> taken(names.size());
    for (const std::uint32_t c : order) {
      const Parsed& p = parsed[c];
      auto& mine = taken[actor_index(p.actor.view())];
      std::vector<std::uint64_t> added;
      bool clash = false;
      for (const auto& in : p.inserts) {
        const std::uint64_t last = in.counter + in.length - 1;
        if (meets(mine, in.counter, last)) {
          clash = true;
          break;
        }
        mine.emplace(in.counter, last);
        added.push_back(in.counter);
      }
      if (!clash) continue;
      for (const std::uint64_t f : added) mine.erase(f);
      dropped[c] = true;
      ++b.skipped_;
    }
  }
  std::vector<bool> keep(refs.size());
  for (std::size_t i = 0; i < refs.size(); ++i) keep[i] = !dropped[refs[i].change];

  std::vector<std::vector<Run>> runs(names.size());
  std::size_t total = 1;
  for (std::size_t i = 0; i < refs.size(); ++i)
    if (keep[i]) total += refs[i].in->length;
  b.nodes_.clear();
  b.nodes_.reserve(total);
  b.nodes_.push_back(Node{});
  // Origins as (counter, actor) until every character is known.
  std::vector<std::pair<std::uint64_t, std::uint32_t>> origin_of(1, {0, 0});
  origin_of.reserve(total);
  for (std::size_t i = 0; i < refs.size(); ++i) {
    if (!keep[i]) continue;
    const Ref& r = refs[i];
    const Insert& in = *r.in;
    runs[r.actor].push_back(Run{r.first, in.length, static_cast<std::uint32_t>(b.nodes_.size())});
    for (std::size_t k = 0; k < in.length; ++k) {
      Node nd;
      nd.counter = r.first + k;
      nd.actor = r.actor;
      nd.ch = arena[in.begin + k];
      b.nodes_.push_back(nd);
      if (k == 0) origin_of.emplace_back(in.origin_counter, actor_index(in.origin_actor.view()));
      else origin_of.emplace_back(nd.counter - 1, r.actor);
    }
  }
  auto node_of = [&](std::uint64_t c, std::uint32_t a) -> std::uint32_t {
    if (c == 0) return a == 0 ? 0 : kOrphan;
    const Run* r = run_holding(runs[a], c);
    return r ? static_cast<std::uint32_t>(r->node + (c - r->first)) : kOrphan;
  };
  for (std::size_t i = 1; i < b.nodes_.size(); ++i) {
    const auto [c, a] = origin_of[i];
    // Inside a run the origin is the node just before.
    const Node& prev = b.nodes_[i - 1];
    b.nodes_[i].origin = (i > 1 && prev.actor == a && prev.counter == c) ? static_cast<std::uint32_t>(i - 1) : node_of(c, a);
  }
  for (std::size_t c = 0; c < parsed.size(); ++c) {
    if (dropped[c]) continue;
    // A writer deletes only what it had seen, all of it below its own
    // counter: naming characters not typed yet removes nothing, so text
    // written later (always above every counter read) is never lost to it.
    const std::uint64_t seen = parsed[c].n - 1;
    for (const auto& d : parsed[c].deletes) {
      const std::uint64_t dlast = std::min(d.last, seen);
      if (dlast < d.first) continue;
      const auto& rs = runs[actor_index(d.actor.view())];
      auto it = std::upper_bound(rs.begin(), rs.end(), d.first, [](std::uint64_t x, const Run& r) { return x < r.first; });
      if (it != rs.begin()) --it;
      for (; it != rs.end() && it->first <= dlast; ++it) {
        const std::uint64_t lo = std::max(it->first, d.first);
        const std::uint64_t hi = std::min(it->first + it->length - 1, dlast);
        for (std::uint64_t k = lo; k <= hi && lo <= hi; ++k) b.nodes_[it->node + (k - it->first)].deleted = true;
      }
    }
  }

  // Children of each character, newest first; the text is the walk from the
  // start of the body, each character followed by its children's subtrees.
  // A character whose origin is not (yet) known is in no subtree.
  const std::size_t n = b.nodes_.size();
  std::vector<std::uint32_t> start(n + 1, 0);
  for (std::size_t i = 1; i < n; ++i)
    if (b.nodes_[i].origin != kOrphan) ++start[b.nodes_[i].origin + 1];
  for (std::size_t i = 0; i < n; ++i) start[i + 1] += start[i];
  std::vector<std::uint32_t> kids(start[n]);
  std::vector<std::uint32_t> fill(start.begin(), start.end() - 1);
  for (std::size_t i = 1; i < n; ++i)
    if (b.nodes_[i].origin != kOrphan) kids[fill[b.nodes_[i].origin]++] = static_cast<std::uint32_t>(i);
  auto newer = [&](std::uint32_t x, std::uint32_t y) {
    const Node& p = b.nodes_[x];
    const Node& q = b.nodes_[y];
    return p.counter != q.counter ? p.counter > q.counter : p.actor > q.actor;
  };
  for (std::size_t i = 0; i < n; ++i)
    if (start[i + 1] - start[i] > 1) std::sort(kids.begin() + start[i], kids.begin() + start[i + 1], newer);

  std::vector<std::uint32_t> stack{0};
  b.visible_.reserve(n);
  while (!stack.empty()) {
    const std::uint32_t x = stack.back();
    stack.pop_back();
    if (x != 0 && !b.nodes_[x].deleted) {
      b.visible_.push_back(x);
      append_utf8(b.text_, b.nodes_[x].ch);
    }
    for (std::uint32_t k = start[x + 1]; k > start[x]; --k) stack.push_back(kids[k - 1]);
  }
  b.actors_ = std::move(names);
  return b;
}

Change Body::replace(std::size_t start, std::size_t count, std::string_view with, std::string_view actor) const {
  start = std::min(start, visible_.size());
  count = std::min(count, visible_.size() - start);
  if (count == 0 && with.empty()) return {};
  const std::uint64_t n = max_counter_ + 1;
  const std::uint64_t typed = scalar_count(with);
  if (n + (typed ? typed - 1 : 0) >= kMaxCounter) return Change{{}, {}, Unmade::NoCounterLeft};
  json::Value v = json::Value::object();
  v["v"] = 1;
  v["a"] = std::string(actor);
  v["n"] = n;
  if (!with.empty()) {
    const std::uint32_t origin = start == 0 ? 0 : visible_[start - 1];
    json::Value run = json::Value::array();
    run.push_back(n);
    run.push_back(nodes_[origin].counter);
    run.push_back(actors_[nodes_[origin].actor]);
    run.push_back(std::string(with));
    v["i"] = json::Value::array({run});
  }
  if (count) {
    json::Value dels = json::Value::array();
    std::size_t k = start;
    while (k < start + count) {
      const Node& first = nodes_[visible_[k]];
      std::uint64_t last = first.counter;
      std::size_t j = k + 1;
      while (j < start + count && nodes_[visible_[j]].actor == first.actor && nodes_[visible_[j]].counter == last + 1)
        ++last, ++j;
      dels.push_back(json::Value::array({actors_[first.actor], first.counter, last}));
      k = j;
    }
    v["d"] = std::move(dels);
  }
  std::string text = json::write(v);
  if (text.size() > kMaxChangeBytes) return Change{{}, {}, Unmade::TooBig};
  return Change{std::string(actor) + "." + std::to_string(n), std::move(text)};
}

Body::Span Body::differing(std::string_view next) const {
  std::u32string want;
  for (std::size_t k = 0; k < next.size();) want.push_back(next_scalar(next, k));
  std::size_t pre = 0;
  while (pre < visible_.size() && pre < want.size() && nodes_[visible_[pre]].ch == want[pre]) ++pre;
  std::size_t suf = 0;
  while (suf < visible_.size() - pre && suf < want.size() - pre &&
         nodes_[visible_[visible_.size() - 1 - suf]].ch == want[want.size() - 1 - suf])
    ++suf;
  std::string mid;
  for (std::size_t k = pre; k < want.size() - suf; ++k) append_utf8(mid, want[k]);
  return Span{pre, visible_.size() - pre - suf, std::move(mid)};
}

Change Body::set_text(std::string_view next, std::string_view actor) const {
  const Span s = differing(next);
  return replace(s.start, s.count, s.with, actor);
}

Change Body::edit_to(std::string_view next, std::string_view actor) {
  const Span s = differing(next);
  return edit(s.start, s.count, s.with, actor);
}

Change Body::edit(std::size_t start, std::size_t count, std::string_view with, std::string_view actor) {
  Change c = replace(start, count, with, actor);
  if (c.id.empty()) return c;
  start = std::min(start, visible_.size());
  count = std::min(count, visible_.size() - start);
  std::uint32_t a = 0;
  while (a < actors_.size() && actors_[a] != actor) ++a;
  if (a == actors_.size()) actors_.emplace_back(actor);
  // The bytes of the span in the text.
  std::size_t from = 0;
  for (std::size_t k = 0; k < start; ++k) next_scalar(text_, from);
  std::size_t to = from;
  for (std::size_t k = 0; k < count; ++k) next_scalar(text_, to);
  for (std::size_t k = start; k < start + count; ++k) nodes_[visible_[k]].deleted = true;
  // The newest characters come first after their origin, so the run sits
  // right where it was typed, whatever deleted characters follow the origin.
  std::uint64_t counter = max_counter_ + 1;
  std::uint32_t origin = start == 0 ? 0 : visible_[start - 1];
  std::vector<std::uint32_t> added;
  std::string typed;
  for (std::size_t k = 0; k < with.size();) {
    Node nd;
    nd.counter = counter++;
    nd.actor = a;
    nd.origin = origin;
    nd.ch = next_scalar(with, k);
    append_utf8(typed, nd.ch);
    origin = static_cast<std::uint32_t>(nodes_.size());
    added.push_back(origin);
    nodes_.push_back(nd);
  }
  max_counter_ = added.empty() ? max_counter_ + 1 : counter - 1;
  visible_.erase(visible_.begin() + static_cast<std::ptrdiff_t>(start),
                 visible_.begin() + static_cast<std::ptrdiff_t>(start + count));
  visible_.insert(visible_.begin() + static_cast<std::ptrdiff_t>(start), added.begin(), added.end());
  text_.replace(from, to - from, typed);
  return c;
}

std::string merged_text(const std::vector<std::string_view>& changes) { return Body::merge(changes).text(); }

}  // namespace orvane::doc_text
