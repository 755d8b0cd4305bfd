#include "base/fact.h"

#include <array>
#include <bit>
#include <charconv>
#include <cstring>
#include <functional>
#include <unordered_map>
#include <utility>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/json_lex.h"
#include "base/leading_run.h"
#include "base/text.h"

namespace orvane {

bool Fact::beats(const Fact& o) const {
  if (ts != o.ts) return ts > o.ts;
  int c = dev.compare(o.dev);
  if (c != 0) return c > 0;
  return seq > o.seq;
}

bool older(const Fact& x, const Fact& y) { return y.beats(x); }

void relocate(Fact& to, Fact& from) noexcept {
  to.seq = from.seq;
  to.ts = from.ts;
  to.dev = from.dev;
  to.e = from.e;
  to.a = from.a;
  to.by = from.by;
  to.ses = from.ses;
  to.bat = from.bat;
  to.v.relocate(from.v);
}

bool operator==(const Fact& x, const Fact& y) {
  return x.seq == y.seq && x.ts == y.ts && x.dev == y.dev && x.e == y.e && x.a == y.a && x.by == y.by &&
         x.ses == y.ses && x.bat == y.bat && json::equal(x.v, y.v);
}

namespace {
template <class N>
void put_int(std::string& out, N n) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, n);
  out.append(buf, static_cast<std::size_t>(r.ptr - buf));
}
}  // namespace

void write_fact_to(std::string& out, const Fact& f) {
  out += "{\"seq\":";
  put_int(out, f.seq);
  out += ",\"dev\":";
  json::write_string(out, f.dev);
  out += ",\"ts\":";
  put_int(out, f.ts);
  out += ",\"e\":";
  json::write_string(out, f.e);
  out += ",\"a\":";
  json::write_string(out, f.a);
  out += ",\"v\":";
  json::write_to(out, f.v);
  out += ",\"by\":";
  json::write_string(out, f.by);
  if (f.ses) {
    out += ",\"ses\":";
    json::write_string(out, *f.ses);
  }
  if (f.bat) {
    out += ",\"bat\":";
    json::write_string(out, *f.bat);
  }
  out += "}";
}

std::string write_fact(const Fact& f) {
  std::string s;
  s.reserve(128);
  write_fact_to(s, f);
  return s;
}

json::JResult<Fact> Fact::read_json(json::In in) {
  Fact f;
  ORV_TRY(json::read_struct(in, "Fact",
                            {json::req("seq", f.seq), json::req("dev", f.dev), json::req("ts", f.ts),
                             json::req("e", f.e), json::req("a", f.a), json::req("v", f.v.mut()), json::def("by", f.by),
                             json::field_with("ses", json::Presence::Defaulted, f.ses,
                                              [](json::In i) { return json::read<std::optional<Sym>>(i); }),
                             json::field_with("bat", json::Presence::Defaulted, f.bat,
                                              [](json::In i) { return json::read<std::optional<Sym>>(i); })}));
  return f;
}

// ------------------------------------------------------------- fact lines

namespace {

// Lines come in runs of one device, author and entity, and a handful of
// attributes: most texts equal one seen just before in the same field,
// which a compare finds without hashing. Per thread, so the journal's
// files can be read side by side.
std::size_t recent_place(std::string_view text) {
  return (text.size() + static_cast<unsigned char>(text.empty() ? 0 : text.back())) & 7;
}

Sym& recent_slot(int field, std::string_view text) {
  thread_local Sym t_seen[8][8];
  return t_seen[field][recent_place(text)];
}

const Sym& recent_sym(int field, std::string_view text) {
  Sym& seen = recent_slot(field, text);
  if (seen.view() != text) seen = Sym(text);
  return seen;
}

constexpr std::array<std::string_view, 9> kKeys = {"seq", "dev", "ts", "e", "a", "v", "by", "ses", "bat"};
constexpr std::size_t kRequired = 6;  // seq .. v

// Streams one fact out of its text: the journal holds millions of lines, so
// fields are read in place rather than through a parse tree.
class FactReader : public json::Lexer {
 public:
  using Lexer::Lexer;

  bool read(Fact& f) {
    skip_ws();
    if (at_end()) return fail_here(json::kEofValue);
    char c = peek();
    if (c == '{') return object(f);
    if (c == '[') return array(f);
    const char* start = p_;
    json::Value v;
    if (!value(v)) return false;
    return fail_typed(v, start, "struct Fact");
  }

 private:
  // The error of a value that has the wrong type, with its place.
  bool fail_typed(const json::Value& v, const char* start, std::string_view expected) {
    json::In in(v);
    auto e = json::invalid_type(in, expected);
    bool container = v.is_array() || v.is_object();
    msg_ = e.message + json::at(container ? pos_of(start) : pos_of(p_));
    return false;
  }

  bool field_error(json::JsonError e, const json::Value& v, const char* start) {
    bool container = v.is_array() || v.is_object();
    msg_ = e.message + json::at(container ? pos_of(start) : pos_of(p_));
    return false;
  }

  bool text_field(int field, Sym& out, bool nullable, OptSym* opt) {
    skip_ws();
    if (!at_end() && peek() == '"') {
      buf_.clear();
      if (!string(buf_)) return false;
      const Sym& seen = recent_sym(field, buf_);
      if (opt) *opt = seen;
      else out = seen;
      return true;
    }
    const char* start = p_;
    json::Value v;
    if (!value(v)) return false;
    if (nullable && v.is_null()) {
      if (opt) opt->reset();
      return true;
    }
    return fail_typed(v, start, "a string");
  }

  template <class T>
  bool int_field(T& out) {
    skip_ws();
    const char* start = p_;
    json::Value v;
    if (!value(v)) return false;
    auto r = json::read<T>(json::In(v));
    if (!r.ok()) return field_error(std::move(r).error(), v, start);
    out = r.value();
    return true;
  }

  bool field(std::size_t i, Fact& f) {
    switch (i) {
      case 0: return int_field(f.seq);
      case 1: return text_field(1, f.dev, false, nullptr);
      case 2: return int_field(f.ts);
      case 3: return text_field(3, f.e, false, nullptr);
      case 4: return text_field(4, f.a, false, nullptr);
      case 5: return value(f.v.mut());
      case 6: return text_field(6, f.by, false, nullptr);
      case 7: return text_field(7, f.by, true, &f.ses);
      default: return text_field(0, f.by, true, &f.bat);
    }
  }

  std::string buf_;  // one text field, before it becomes a Sym

  bool object(Fact& f) {
    if (!enter()) return false;
    ++p_;
    unsigned seen = 0;
    std::string key;
    for (int more = object_open(); more != 0; more = object_sep()) {
      if (more < 0 || !object_key(key)) return false;
      std::size_t i = 0;
      while (i < kKeys.size() && kKeys[i] != key) ++i;
      if (i == kKeys.size()) {
        if (!skip_value()) return false;
        continue;
      }
      if (seen & (1u << i)) {
        msg_ = "duplicate field `" + key + "`" + json::at(key_end_);
        return false;
      }
      seen |= 1u << i;
      if (!field(i, f)) return false;
    }
    leave();
    for (std::size_t i = 0; i < kRequired; ++i)
      if (!(seen & (1u << i))) {
        msg_ = "missing field `" + std::string(kKeys[i]) + "`" + json::at(pos_of(p_));
        return false;
      }
    return true;
  }

  bool array(Fact& f) {
    if (!enter()) return false;
    ++p_;
    std::size_t n = 0;
    for (int more = list_open(); more != 0; more = list_sep()) {
      if (more < 0) return false;
      skip_ws();
      if (n == kKeys.size()) return fail_peek("trailing characters");
      if (!field(n, f)) return false;
      ++n;
    }
    leave();
    if (n < kRequired) {
      msg_ = "invalid length " + std::to_string(n) + ", expected struct Fact with 9 elements" + json::at(pos_of(p_));
      return false;
    }
    return true;
  }
};

// The journal's own form, byte for byte as write_fact_to writes it: fixed
// keys in fixed order, no blanks, canonical integers. It takes a line only
// where the general reader would take it and read the same fact, using the
// same scanner for the escapes and the value; anything else it leaves to
// the general reader, so errors and odd forms have one source.
class LineScanner : public json::Lexer {
 public:
  LineScanner(std::string_view text, std::array<std::string, 7>& scratch) : Lexer(text), scratch_(scratch) {}

  // With `text_value`, a string value is left there as a view (into the
  // line or the scratch buffer the next line reuses) and `v` untouched.
  bool read(FactFields& x, json::Value& v, std::optional<std::string_view>* text_value = nullptr) {
    if (!enter()) return false;  // the object's own level, as the general reader counts it
    if (!lit("{\"seq\":") || !digits(x.seq, 19) || !lit(",\"dev\":") || !text(x.dev, 0) || !lit(",\"ts\":") ||
        !signed_int(x.ts) || !lit(",\"e\":") || !text(x.e, 1) || !lit(",\"a\":") || !text(x.a, 2) ||
        !lit(",\"v\":") || !value_of(v, text_value) || !lit(",\"by\":") || !text(x.by, 3))
      return false;
    if (lit(",\"ses\":") && !text(x.ses.emplace(), 4)) return false;
    if (lit(",\"bat\":") && !text(x.bat.emplace(), 5)) return false;
    return lit("}") && at_end();
  }

 private:
  template <std::size_t N>
  bool lit(const char (&s)[N]) {
    constexpr std::size_t n = N - 1;
    if (static_cast<std::size_t>(e_ - p_) < n || std::memcmp(p_, s, n) != 0) return false;
    p_ += n;
    return true;
  }

  // A string as a view into the line; one with escapes or other than
  // ASCII bytes goes through the shared scanner into its scratch buffer.
  bool text(std::string_view& out, std::size_t slot) {
    if (at_end() || peek() != '"') return false;
    const char* q = p_ + 1;
#if defined(__SSE2__)
    // Sixteen bytes at a time while they are plain ASCII text: ordering
    // keys run to kilobytes. Compared as signed, a byte below 0x20 and one
    // from 0x80 on are both below 0x20.
    const __m128i quote = _mm_set1_epi8('"'), slash = _mm_set1_epi8('\\'), blank = _mm_set1_epi8(0x20);
    while (e_ - q >= 16) {
      const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
      const __m128i hit =
          _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(w, quote), _mm_cmpeq_epi8(w, slash)), _mm_cmplt_epi8(w, blank));
      if (const unsigned m = static_cast<unsigned>(_mm_movemask_epi8(hit))) {
        q += std::countr_zero(m);
        break;
      }
      q += 16;
    }
#endif
    // Eight bytes at a time up to the first that is not plain ASCII text.
    constexpr std::uint64_t ones = 0x0101010101010101ULL, highs = 0x8080808080808080ULL;
    while (std::endian::native == std::endian::little && e_ - q >= 8) {
      std::uint64_t w;
      std::memcpy(&w, q, 8);
      std::uint64_t quote = w ^ (ones * '"'), slash = w ^ (ones * '\\');
      std::uint64_t hit = ((quote - ones) & ~quote) | ((slash - ones) & ~slash) | ((w - ones * 0x20) & ~w) | w;
      hit &= highs;
      if (hit) {
        q += std::countr_zero(hit) / 8;  // the first flagged byte is a true one
        break;
      }
      q += 8;
    }
    for (; q != e_; ++q) {
      unsigned char c = static_cast<unsigned char>(*q);
      if (c == '"') {
        out = std::string_view(p_ + 1, static_cast<std::size_t>(q - p_ - 1));
        p_ = q + 1;
        return true;
      }
      if (c == '\\' || c < 0x20 || c >= 0x80) break;
    }
    std::string& s = scratch_[slot];
    s.clear();
    if (!string(s)) return false;
    out = s;
    return true;
  }

  // A string value straight from its view; any other through the shared
  // scanner.
  bool value_of(json::Value& v, std::optional<std::string_view>* text_value) {
    if (at_end() || peek() != '"') return value(v);
    std::string_view t;
    if (!text(t, 6)) return false;
    if (text_value) text_value->emplace(t);
    else v = std::string(t);
    return true;
  }

  // At most `max_digits` digits, no sign, no leading zero: a value that
  // fits whatever its digits are.
  bool digits(std::uint64_t& out, int max_digits) {
    if (at_end() || !digit(peek())) return false;
    if (peek() == '0') {
      ++p_;
      out = 0;
      return at_end() || !digit(peek());
    }
    std::uint64_t n = 0;
    int count = 0;
    while (!at_end() && digit(peek())) {
      if (++count > max_digits) return false;
      n = n * 10 + static_cast<unsigned>(peek() - '0');
      ++p_;
    }
    out = n;
    return true;
  }

  bool signed_int(std::int64_t& out) {
    bool neg = !at_end() && peek() == '-';
    if (neg) ++p_;
    std::uint64_t n;
    if (!digits(n, 18)) return false;
    if (neg && n == 0) return false;  // "-0" is a float to the general reader
    out = neg ? -static_cast<std::int64_t>(n) : static_cast<std::int64_t>(n);
    return true;
  }

  std::array<std::string, 7>& scratch_;
};

}  // namespace

void fill_fact(Fact& f, const FactFields& x) {
  // The field numbers of the general reader's, so both share the texts
  // they saw last.
  f.seq = x.seq;
  f.dev = recent_sym(1, x.dev);
  f.ts = x.ts;
  f.e = recent_sym(3, x.e);
  f.a = recent_sym(4, x.a);
  f.by = recent_sym(6, x.by);
  if (x.ses) f.ses = recent_sym(7, *x.ses);
  else f.ses.reset();
  if (x.bat) f.bat = recent_sym(0, *x.bat);
  else f.bat.reset();
}

bool JournalLineReader::read(std::string_view line, Fact& out) {
  FactFields x;
  if (!LineScanner(line, scratch_).read(x, out.v.mut())) return false;
  fill_fact(out, x);
  return true;
}

namespace {
// The general reader's field numbers of dev, e, a, by, ses and bat, which
// recent_sym keys its texts by.
constexpr int kRecentField[6] = {1, 3, 4, 6, 7, 0};

Sym& field_of(Fact& f, int field) {
  switch (field) {
    case 0: return f.dev;
    case 1: return f.e;
    case 2: return f.a;
    case 3: return f.by;
    case 4: return *f.ses;
    default: return *f.bat;
  }
}
}  // namespace

namespace {
// Strings this long that begin with a run this long keep it as the run
// (the fold's and the checkpoint's rule).
constexpr std::size_t kMinRun = 32;
inline bool outside(std::string_view t, std::string_view line) {
  return t.data() < line.data() || t.data() >= line.data() + line.size();
}
}  // namespace

bool JournalLineReader::read_into(std::string_view line, std::vector<Fact>& facts) {
  FactFields x;
  Fact& f = facts.emplace_back();
  std::optional<std::string_view> value;
  if (!LineScanner(line, scratch_).read(x, f.v.mut(), pack_ ? &value : nullptr)) {
    facts.pop_back();
    return false;
  }
  f.seq = x.seq;
  f.ts = x.ts;
  if (x.ses) f.ses.emplace();
  if (x.bat) f.bat.emplace();
  const std::string_view* texts[6] = {&x.dev, &x.e, &x.a, &x.by, x.ses ? &*x.ses : nullptr, x.bat ? &*x.bat : nullptr};
  const std::size_t at = facts.size() - 1;
  if (value) {
    std::string_view t = *value;
    std::uint32_t run = 0;
    if (t.size() >= kMinRun && t[0] == t[kMinRun - 1]) {
      const leading::Run r = leading::run_of(t);
      if (r.length >= kMinRun) run = static_cast<std::uint32_t>(r.length);
    }
    if (t.size() > UINT32_MAX - 16) {
      f.v = std::string(t);  // longer than a packed length holds
    } else {
      if (values_.empty()) recent_values_.fill(kOwn);
      std::uint32_t* recent = nullptr;
      bool shared = false;
      if (!run && t.size() <= 64) {
        // One copy for a text the round packs already.
        recent = &recent_values_[std::hash<std::string_view>()(t) & (recent_values_.size() - 1)];
        if (*recent != kOwn && values_[*recent].text == t) {
          values_.push_back({at, values_[*recent].text, 0, *recent});
          shared = true;
        }
      }
      if (!shared) {
        // A value read through its escapes sits in a buffer the next line reuses.
        if (outside(t, line)) t = unescaped_.emplace_back(t);
        if (recent) *recent = static_cast<std::uint32_t>(values_.size());
        values_.push_back({at, t, run, kOwn});
        value_bytes_ += FactValue::packed_size(run ? FactValue::kRunHead + t.size() - run : t.size());
      }
    }
  }
  for (int k = 0; k < 6; ++k) {
    if (!texts[k]) continue;
    std::string_view t = *texts[k];
    // Most texts are the one seen just before in the same field: a short
    // one this reader remembers, a longer one the thread does.
    if (t.size() <= sizeof(Seen::text)) {
      if (const Sym* mine = seen(k, t)) {
        field_of(f, k) = *mine;
        continue;
      }
    } else if (const Sym& recent = recent_slot(kRecentField[k], t); recent.view() == t) {
      field_of(f, k) = recent;
      continue;
    }
    // The same text as the last one left for later in this field: one Sym
    // made for both (a text given twice would take two numbers).
    std::size_t& last = last_[k];
    if (last < texts_.size() && texts_[last] == t) {
      pending_.push_back({at, k, last});
      continue;
    }
    // A text read through its escapes sits in a buffer the next line reuses.
    if (outside(t, line)) t = unescaped_.emplace_back(t);
    last = texts_.size();
    pending_.push_back({at, k, last});
    texts_.push_back(t);
  }
  return true;
}

void JournalLineReader::take_texts(std::vector<Fact>& facts, PackedRoom* room) {
  if (!values_.empty()) {
    char* at = nullptr;
    if (room) at = room->emplace_back(new char[value_bytes_]).get();
    for (PendingValue& p : values_) {
      FactValue& v = facts[p.fact].v;
      if (!at) {
        v = p.run ? leading::with_run(p.run, p.text[0], p.text.substr(p.run)) : std::string(p.text);
      } else if (p.same != kOwn) {
        v.pack(values_[p.same].packed);  // written already: it comes first
      } else if (p.run) {
        const std::string_view rest = p.text.substr(p.run);
        p.packed = FactValue::write_run(at, p.run, p.text[0], rest);
        v.pack(p.packed);
        at += FactValue::packed_size(FactValue::kRunHead + rest.size());
      } else {
        p.packed = FactValue::write_packed(at, FactValue::kPlain, p.text);
        v.pack(p.packed);
        at += FactValue::packed_size(p.text.size());
      }
    }
    values_.clear();
    value_bytes_ = 0;
  }
  if (pending_.empty()) {
    unescaped_.clear();
    return;
  }
  std::vector<Sym> syms(texts_.size());
  Sym::make_many(texts_.data(), texts_.size(), syms.data(), [](std::size_t k, const std::function<void(std::size_t)>& f) {
    for (std::size_t i = 0; i < k; ++i) f(i);
  });
  for (const Pending& p : pending_) {
    field_of(facts[p.fact], p.field) = syms[p.text];
    recent_slot(kRecentField[p.field], texts_[p.text]) = syms[p.text];
    remember(p.field, texts_[p.text], syms[p.text]);
  }
  pending_.clear();
  last_.fill(std::size_t(-1));
  texts_.clear();
  unescaped_.clear();
}

// For a text of at most sizeof(Seen::text) bytes.
const Sym* JournalLineReader::seen(int field, std::string_view text) const {
  const Seen& s = seen_[field][recent_place(text)];
  return s.size == text.size() && std::memcmp(s.text, text.data(), text.size()) == 0 ? &s.sym : nullptr;
}

void JournalLineReader::remember(int field, std::string_view text, const Sym& sym) {
  if (text.size() > sizeof(Seen::text)) return;
  Seen& s = seen_[field][recent_place(text)];
  s.sym = sym;
  s.size = static_cast<std::uint8_t>(text.size());
  std::memcpy(s.text, text.data(), text.size());
}

void JournalLineReader::drop_pending() {
  pending_.clear();
  last_.fill(std::size_t(-1));
  texts_.clear();
  unescaped_.clear();
  values_.clear();
  value_bytes_ = 0;
}

std::optional<Fact> read_journal_line(std::string_view text) {
  JournalLineReader r;
  std::optional<Fact> f(std::in_place);
  if (!r.read(text, *f)) f.reset();
  return f;
}

json::JResult<Fact> read_fact_general(std::string_view text) {
  FactReader r(text);
  Fact f;
  if (!r.read(f) || !r.finish()) return json::JsonError{r.message()};
  return f;
}

json::JResult<Fact> read_fact(std::string_view text) {
  JournalLineReader r;
  Fact f;
  if (r.read(text, f)) return f;
  return read_fact_general(text);
}

std::size_t differs_from_known_fact(std::vector<Fact>& facts, const std::vector<Fact>& known) {
  struct PairHash {
    std::size_t operator()(const std::pair<std::uint32_t, std::uint64_t>& k) const {
      return std::hash<std::uint64_t>()(k.second * 0x9e3779b97f4a7c15ULL ^ k.first);
    }
  };
  std::unordered_map<std::pair<std::uint32_t, std::uint64_t>, const Fact*, PairHash> by_pair;
  by_pair.reserve(known.size());
  for (const Fact& k : known) by_pair.emplace(std::make_pair(k.dev.id(), k.seq), &k);
  const std::size_t before = facts.size();
  std::erase_if(facts, [&by_pair](const Fact& f) {
    auto it = by_pair.find({f.dev.id(), f.seq});
    return it != by_pair.end() && *it->second == f;
  });
  return before - facts.size();
}


std::vector<Fact> collect_facts_from_lines(std::string_view text) {
  std::vector<Fact> out;
  out.reserve(4);
  for (std::string_view line : text_lines(text)) {
    auto f = read_fact(line);
    if (f.ok()) out.push_back(std::move(f).value());
  }
  return out;
}

}  // namespace orvane
