// The journal-form reader against the general one, on generated lines: the
// lines write_fact writes and lines mutated from them. Wherever the
// journal-form reader takes a line, the general reader takes it too and
// reads the same fact (values down to the kind of each number); read_fact
// gives exactly what the general reader gives, fact or message.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstring>
#include <cstdio>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "base/fact.h"
#include "support/seed.h"

namespace orvane {
namespace {

// A value's text with the kind of every number spelt out: 1, 1u and 1.0
// print apart, as do -0.0 and 0.0.
void strict(std::string& out, const json::Value& v) {
  using T = json::Value::value_t;
  char buf[64];
  switch (v.type()) {
    case T::number_unsigned:
      std::snprintf(buf, sizeof buf, "u%" PRIu64, v.get<std::uint64_t>());
      out += buf;
      return;
    case T::number_integer:
      std::snprintf(buf, sizeof buf, "i%" PRId64, v.get<std::int64_t>());
      out += buf;
      return;
    case T::number_float:
      std::snprintf(buf, sizeof buf, "f%a", v.get<double>());
      out += buf;
      return;
    case T::array:
      out += "[";
      for (const auto& x : v) strict(out, x), out += ",";
      out += "]";
      return;
    case T::object:
      out += "{";
      for (const auto& [k, x] : v.items()) {
        json::write_string(out, k);
        out += ":";
        strict(out, x);
        out += ",";
      }
      out += "}";
      return;
    default: out += v.dump(); return;
  }
}

std::string strict(const Fact& f) {
  std::string out = std::to_string(f.seq) + "|" + f.dev + "|" + std::to_string(f.ts) + "|" + f.e + "|" + f.a + "|";
  strict(out, f.v);
  out += "|" + f.by + "|" + (f.ses ? "s:" + *f.ses : "-") + "|" + (f.bat ? "b:" + *f.bat : "-");
  return out;
}

class Gen {
 public:
  explicit Gen(std::uint64_t seed) : rng_(seed) {}
  std::uint64_t below(std::uint64_t n) { return rng_() % n; }
  bool coin(int one_in) { return below(static_cast<std::uint64_t>(one_in)) == 0; }

  std::string text() {
    static const char* pieces[] = {"a", "Z", "0", "-", "_", "/", " ", "\"", "\\", "\n", "\t", "\x01", "\x1f", "\x7f",
                                   "\u00e9", "\u20ac", "\U0001F600", "\uffff", "tag/", "018bcfe5-6800-8000-8d24"};
    std::string s;
    std::size_t n = below(4) == 0 ? 0 : below(12);
    for (std::size_t i = 0; i < n; ++i) s += pieces[below(std::size(pieces))];
    return s;
  }

  json::Value value(int depth = 0) {
    switch (below(depth > 2 ? 7 : 9)) {
      case 0: return nullptr;
      case 1: return coin(2);
      case 2: return static_cast<std::uint64_t>(rng_() >> below(64));
      case 3: return -static_cast<std::int64_t>(rng_() >> (1 + below(63)));
      case 4: {
        static const double ds[] = {1.0, -0.0, 0.5, 1e300, -2.5e-300, 123456.789, 1e21, 3.0};
        return ds[below(std::size(ds))];
      }
      case 5:
      case 6: return text();
      case 7: {
        json::Value a = json::Value::array();
        for (std::uint64_t i = below(4); i > 0; --i) a.push_back(value(depth + 1));
        return a;
      }
      default: {
        json::Value o = json::Value::object();
        for (std::uint64_t i = below(4); i > 0; --i) o[text()] = value(depth + 1);
        return o;
      }
    }
  }

  Fact fact() {
    static const std::uint64_t seqs[] = {0, 1, 9, 10, 99, 1'000'000, 999'999'999'999'999'999ULL,
                                         9'999'999'999'999'999'999ULL, std::numeric_limits<std::uint64_t>::max()};
    static const std::int64_t tss[] = {0, 1, -1, 1'700'000'000'000, -1'700'000'000'000, 999'999'999'999'999'999,
                                       -999'999'999'999'999'999, std::numeric_limits<std::int64_t>::max(),
                                       std::numeric_limits<std::int64_t>::min()};
    Fact f;
    f.seq = coin(2) ? seqs[below(std::size(seqs))] : below(1'000'000);
    f.dev = text();
    f.ts = coin(2) ? tss[below(std::size(tss))] : 1'700'000'000'000 + static_cast<std::int64_t>(below(1'000'000));
    f.e = text();
    f.a = text();
    f.v = value();
    f.by = text();
    if (coin(3)) f.ses = text();
    if (coin(3)) f.bat = text();
    return f;
  }

 private:
  std::mt19937_64 rng_;
};

// The members of a fact's line as write_fact writes them.
std::vector<std::string> members(const Fact& f) {
  std::string line = write_fact(f);
  std::vector<std::string> out;
  // Split at top-level commas: strings and nesting are tracked.
  int depth = 0;
  bool in_string = false;
  std::size_t start = 1;
  for (std::size_t i = 1; i + 1 < line.size(); ++i) {
    char c = line[i];
    if (in_string) {
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
      continue;
    }
    if (c == '"') in_string = true;
    else if (c == '[' || c == '{') ++depth;
    else if (c == ']' || c == '}') --depth;
    else if (c == ',' && depth == 0) {
      out.push_back(line.substr(start, i - start));
      start = i + 1;
    }
  }
  out.push_back(line.substr(start, line.size() - 1 - start));
  return out;
}

std::string join(const std::vector<std::string>& ms) {
  std::string s = "{";
  for (std::size_t i = 0; i < ms.size(); ++i) s += (i ? "," : "") + ms[i];
  return s + "}";
}

// One member's value replaced by another text, the rest as written.
std::string with_member(const Fact& f, const std::string& key, const std::string& value_text) {
  auto ms = members(f);
  bool found = false;
  for (auto& m : ms)
    if (m.rfind("\"" + key + "\":", 0) == 0) {
      m = "\"" + key + "\":" + value_text;
      found = true;
    }
  if (!found) ms.push_back("\"" + key + "\":" + value_text);
  return join(ms);
}

// The texts a field is given in place of its own: other types, numbers
// at and past their ranges, signs, fractions, escapes.
const std::vector<std::pair<std::string, std::string>>& replacements() {
  static const std::vector<std::pair<std::string, std::string>> r = {
      {"seq", "0"}, {"seq", "00"}, {"seq", "01"}, {"seq", "-0"}, {"seq", "-1"}, {"seq", "1.0"}, {"seq", "1e2"},
      {"seq", "1E2"}, {"seq", "1."}, {"seq", "18446744073709551615"}, {"seq", "18446744073709551616"},
      {"seq", "9999999999999999999"}, {"seq", "99999999999999999999"}, {"seq", "\"1\""}, {"seq", "true"},
      {"seq", "null"}, {"seq", "+1"}, {"seq", " 1"}, {"seq", "1 "}, {"seq", ""}, {"seq", "[1]"},
      {"ts", "-0"}, {"ts", "0"}, {"ts", "-1"}, {"ts", "1.5"}, {"ts", "-00"}, {"ts", "9223372036854775807"},
      {"ts", "9223372036854775808"}, {"ts", "-9223372036854775808"}, {"ts", "-9223372036854775809"},
      {"ts", "999999999999999999"}, {"ts", "-999999999999999999"}, {"ts", "1000000000000000000"}, {"ts", "-"},
      {"ts", "--1"}, {"ts", "1e3"}, {"ts", "\"5\""},
      {"dev", "1"}, {"dev", "null"}, {"dev", "\"\\u0041\""}, {"dev", "\"\\ud83d\\ude00\""}, {"dev", "\"\\ud800\""},
      {"dev", "\"\\udc00\""}, {"dev", "\"\\ud800\\u0041\""}, {"dev", "\"\\x\""}, {"dev", "\"\\/\""},
      {"dev", "\"a\xff\""}, {"dev", "\"\xc3\""}, {"dev", "\"\xed\xa0\x80\""}, {"dev", "\"\xf4\x90\x80\x80\""},
      {"dev", "\"\xc0\xaf\""}, {"dev", "\"tab\there\""}, {"dev", "\"\""}, {"dev", "\"unterminated"},
      {"e", "[]"}, {"e", "\"\\\"\""}, {"a", "{}"}, {"a", "\"\\u00e9\""},
      {"v", "1"}, {"v", "1.0"}, {"v", "-0"}, {"v", "-0.0"}, {"v", "1e400"}, {"v", "1e-400"}, {"v", "-1e-400"},
      {"v", "18446744073709551616"}, {"v", "-9223372036854775809"}, {"v", "[1,]"}, {"v", "{\"a\":1,\"a\":2}"},
      {"v", "{\"a\" : [ 1 , 2 ] }"}, {"v", " \"x\""}, {"v", "\"x\" "}, {"v", "nul"}, {"v", "tru"}, {"v", ""},
      {"v", std::string(200, '[') + std::string(200, ']')}, {"v", std::string(126, '[') + std::string(126, ']')},
      {"v", std::string(127, '[') + std::string(127, ']')}, {"v", std::string(128, '[') + std::string(128, ']')},
      {"v", "\"\\ud83d\\ude00\""},
      {"v", "\"\\ud800\""}, {"v", "\"\\u0000\""}, {"v", "\"a\xff\""}, {"v", "\"\xed\xa0\x80\""},
      {"v", "\"tab\there\""}, {"v", "\"\\q\""}, {"v", "\"unterminated"}, {"v", "\"\""},
      {"by", "null"}, {"by", "2"}, {"by", "\"\\n\""}, {"ses", "null"}, {"ses", "\"s\""}, {"ses", "7"},
      {"bat", "null"}, {"bat", "\"b\""}, {"bat", "[]"}, {"zz", "1"}, {"zz", "[1,{\"q\":2}]"},
  };
  return r;
}

struct Tally {
  std::size_t fast = 0, lines = 0;
};

// The property on one line.
void check(const std::string& line, Tally& tally) {
  ++tally.lines;
  auto fast = read_journal_line(line);
  auto general = read_fact_general(line);
  auto both = read_fact(line);
  if (fast) {
    ++tally.fast;
    ASSERT_TRUE(general.ok()) << "taken by the journal form only: " << line << "\n" << general.error().message;
    ASSERT_EQ(strict(*fast), strict(general.value())) << line;
  }
  ASSERT_EQ(both.ok(), general.ok()) << line;
  if (general.ok()) {
    ASSERT_EQ(strict(both.value()), strict(general.value())) << line;
  } else {
    ASSERT_EQ(both.error().message, general.error().message) << line;
  }
}

TEST(JournalLine, WrittenLinesAreTakenAndReadAsTheGeneralReaderReadsThem) {
  Gen g(test_seed());
  Tally t;
  for (int i = 0; i < 4000; ++i) {
    Fact f = g.fact();
    std::string line = write_fact(f);
    ASSERT_NO_FATAL_FAILURE(check(line, t));
    // The journal form covers every written line whose numbers are of the
    // usual sizes (fewer than 19 digits).
    if (f.seq < 1'000'000'000'000'000'000ULL && f.ts > -1'000'000'000'000'000'000 &&
        f.ts < 1'000'000'000'000'000'000) {
      auto fast = read_journal_line(line);
      ASSERT_TRUE(fast.has_value()) << line;
      EXPECT_EQ(*fast, f) << line;
    }
  }
  EXPECT_GT(t.fast, 3000u);
}

TEST(JournalLine, MutatedLinesReadAsTheGeneralReaderReadsThem) {
  Gen g(test_seed() + 1);
  Tally t;
  for (int i = 0; i < 1500; ++i) {
    Fact f = g.fact();
    const std::string line = write_fact(f);
    // Every field given each replacement text.
    if (i % 25 == 0)
      for (const auto& [key, text] : replacements()) ASSERT_NO_FATAL_FAILURE(check(with_member(f, key, text), t));
    else {
      const auto& [key, text] = replacements()[g.below(replacements().size())];
      ASSERT_NO_FATAL_FAILURE(check(with_member(f, key, text), t));
    }
    auto ms = members(f);
    // Keys in another order, a key twice, a key missing.
    auto swapped = ms;
    std::swap(swapped[g.below(ms.size())], swapped[g.below(ms.size())]);
    ASSERT_NO_FATAL_FAILURE(check(join(swapped), t));
    auto twice = ms;
    twice.push_back(ms[g.below(ms.size())]);
    ASSERT_NO_FATAL_FAILURE(check(join(twice), t));
    auto missing = ms;
    missing.erase(missing.begin() + static_cast<std::ptrdiff_t>(g.below(ms.size())));
    ASSERT_NO_FATAL_FAILURE(check(join(missing), t));
    // The array form.
    std::string arr = "[";
    for (std::size_t k = 0; k < ms.size(); ++k) arr += (k ? "," : "") + ms[k].substr(ms[k].find("\":") + 2);
    ASSERT_NO_FATAL_FAILURE(check(arr + "]", t));
    // Blanks around and inside, other characters after.
    static const char* blanks[] = {" ", "\t", "\r", "\n", "  \r\n"};
    std::string spaced = line;
    spaced.insert(g.below(line.size() + 1), blanks[g.below(std::size(blanks))]);
    ASSERT_NO_FATAL_FAILURE(check(spaced, t));
    for (const char* after : {" ", "\r", "x", "}", ",", "\0"})
      ASSERT_NO_FATAL_FAILURE(check(line + std::string(after, after[0] ? std::strlen(after) : 1), t));
    // Cut anywhere, a byte changed, dropped or added.
    ASSERT_NO_FATAL_FAILURE(check(line.substr(0, g.below(line.size())), t));
    for (int k = 0; k < 4; ++k) {
      std::string m = line;
      std::size_t at = g.below(m.size());
      static const char bytes[] = {'"', '\\', ',', ':', '{', '}', '0', '9', '-', 'e', '.', ' ', '\x80', '\xc3',
                                   '\xff', '\x01', 'n', '['};
      char b = g.coin(2) ? bytes[g.below(std::size(bytes))] : static_cast<char>(g.below(256));
      switch (k) {
        case 0: m[at] = b; break;
        case 1: m.erase(at, 1); break;
        case 2: m.insert(at, 1, b); break;
        default: m[at] = static_cast<char>(m[at] ^ (1 << g.below(8))); break;
      }
      ASSERT_NO_FATAL_FAILURE(check(m, t));
    }
  }
  // Both kinds of line were seen: some taken by the journal form, many not.
  EXPECT_GT(t.fast, t.lines / 20);
  EXPECT_LT(t.fast, t.lines / 2);
}

// A run of lines read with their texts made Syms later, as the journal's
// pieces are read, against each line read alone: the same lines taken, the
// same facts. Texts repeat within a field and across fields, some written
// with escapes (held apart from the line), some lines damaged in between,
// and the texts are taken after runs of every length. The same lines read
// a second time with their string values packed into a room (long leading
// runs of plain, escaped and non-ASCII bytes among them; short texts seen
// before in the run sharing a copy), and a third time asked to pack but
// given no room, read as the first.
TEST(JournalLine, LinesReadInARunAreTheLinesReadOneByOne) {
  Gen g(test_seed() + 2);
  JournalLineReader reader, packing, no_room;
  packing.pack_values(true);
  no_room.pack_values(true);
  std::vector<Fact> prev;
  std::size_t packed = 0, runs = 0, shared = 0;
  for (int round = 0; round < 300; ++round) {
    std::vector<std::string> lines;
    for (std::uint64_t i = 0, n = g.below(40); i < n; ++i) {
      Fact f = g.fact();
      if (g.coin(4)) {
        // An ordering key's run, or a run of a byte written escaped, then
        // whatever follows; some a byte short of a run that is kept.
        static const char* bytes[] = {"z", "0", "\"", "\\", "\x01", "\u00e9"};
        const std::string b = g.coin(6) ? std::string(1, '\0') : bytes[g.below(std::size(bytes))];
        std::string v;
        for (std::uint64_t k = g.coin(3) ? 31 : 1 + g.below(3000); k > 0; --k) v += b;
        f.v = v + (g.coin(2) ? g.text() : "");
      }
      if (!prev.empty() && g.coin(2)) {
        const Fact& p = prev[g.below(prev.size())];
        f.dev = p.dev;
        if (g.coin(2)) f.e = p.e;
        if (g.coin(3)) f.by = p.a;  // the same text in another field
        if (g.coin(3)) f.ses = p.by;
      }
      prev.push_back(f);
      std::string line = write_fact(f);
      if (g.coin(8)) line = line.substr(0, g.below(line.size()));
      if (!line.empty() && g.coin(10)) line[g.below(line.size())] = '"';
      lines.push_back(std::move(line));
    }
    std::vector<Fact> run, in_room, made;
    std::vector<std::size_t> taken;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const std::size_t before = run.size();
      const bool ok = reader.read_into(lines[i], run);
      ASSERT_EQ(run.size(), before + (ok ? 1 : 0)) << lines[i];
      ASSERT_EQ(packing.read_into(lines[i], in_room), ok) << lines[i];
      ASSERT_EQ(no_room.read_into(lines[i], made), ok) << lines[i];
      if (ok) taken.push_back(i);
    }
    reader.take_texts(run);
    PackedRoom room;
    packing.take_texts(in_room, &room);
    no_room.take_texts(made);
    std::size_t k = 0;
    std::map<std::string, const char*> copy_of;  // the packed copy of each text in the round
    for (std::size_t i = 0; i < lines.size(); ++i) {
      auto alone = read_journal_line(lines[i]);
      if (!alone) continue;
      ASSERT_LT(k, taken.size()) << lines[i];
      ASSERT_EQ(taken[k], i) << lines[i];
      EXPECT_EQ(strict(run[k]), strict(*alone)) << lines[i];
      EXPECT_EQ(run[k], *alone) << lines[i];
      const FactValue& v = in_room[k].v;
      if (alone->v.is_string()) {
        // Packed, and read in place as the text it stands for.
        const std::string& s = alone->v.get_ref<const std::string&>();
        const char* p = v.packed();
        ASSERT_NE(p, nullptr) << lines[i];
        ++packed;
        if (static_cast<std::uint8_t>(p[4]) == FactValue::kRun) ++runs;
        if (!copy_of.try_emplace(s, p).second && copy_of[s] == p) ++shared;
        EXPECT_TRUE(v.is_string());
        EXPECT_TRUE(v.is_text(s)) << lines[i];
        EXPECT_FALSE(v.is_text(s + "z"));
        const auto t = v.text();
        const FactValue::Text want = FactValue::text_of(s);
        ASSERT_TRUE(t) << lines[i];
        EXPECT_EQ(t->run.length, want.run.length) << lines[i];
        EXPECT_EQ(t->run.first, want.run.first);
        EXPECT_EQ(t->run.after, want.run.after);
        EXPECT_EQ(t->rest, want.rest);
      } else {
        EXPECT_EQ(v.packed(), nullptr) << lines[i];
      }
      EXPECT_EQ(strict(in_room[k]), strict(*alone)) << lines[i];
      EXPECT_EQ(made[k].v.packed(), nullptr);
      EXPECT_EQ(strict(made[k]), strict(*alone)) << lines[i];
      ++k;
    }
    EXPECT_EQ(k, taken.size());
    if (prev.size() > 200) prev.erase(prev.begin(), prev.begin() + 100);
  }
  EXPECT_GT(packed, 500u);
  EXPECT_GT(runs, 100u);
  EXPECT_GT(shared, 20u);  // short texts repeated in a round share one copy
}

// A reader remembers the texts it met last by a copy of their bytes, as
// long as they fit it. Texts that differ only in their last byte and so
// fall in one place, at, below and past the copy's length, in every field,
// taken in rounds that switch between them: each line reads as alone.
TEST(JournalLine, TextsDifferingOnlyInTheirLastByteAreEachTheirOwn) {
  JournalLineReader reader;
  std::uint64_t seq = 0;
  for (const std::size_t n : {1, 2, 36, 58, 59, 60, 61, 64, 200}) {
    SCOPED_TRACE(n);
    // 'A' and 'I' are eight apart: one place for texts of one length.
    const std::string texts[] = {std::string(n - 1, 'k') + "A", std::string(n - 1, 'k') + "I"};
    for (const char* order : {"aaab", "abba", "bbaa", "abab"}) {
      std::vector<std::string> lines;
      for (const char* c = order; *c; ++c) {
        const std::string& x = texts[*c - 'a'];
        Fact f;
        f.seq = ++seq;
        f.ts = static_cast<std::int64_t>(seq);
        f.dev = f.e = f.a = f.by = x;
        f.ses = Sym(x);
        f.bat = Sym(x);
        f.v = x;
        lines.push_back(write_fact(f));
      }
      std::vector<Fact> run;
      for (const std::string& line : lines) ASSERT_TRUE(reader.read_into(line, run)) << line;
      reader.take_texts(run);
      ASSERT_EQ(run.size(), lines.size());
      for (std::size_t i = 0; i < lines.size(); ++i) {
        auto alone = read_journal_line(lines[i]);
        ASSERT_TRUE(alone);
        EXPECT_EQ(strict(run[i]), strict(*alone)) << order << " " << i;
        EXPECT_EQ(run[i].e.view(), texts[order[i] - 'a']);
      }
    }
  }
}

// A piece given up part way (its read failed) leaves texts for facts that
// will never be taken; the reader's next piece must get only its own.
TEST(JournalLine, APieceGivenUpLeavesNoTextsToTheNext) {
  Gen g(test_seed() + 3);
  for (const bool pack : {false, true}) {
    SCOPED_TRACE(pack ? "packing" : "making values");
    JournalLineReader reader;
    reader.pack_values(pack);
    std::vector<Fact> lost, kept;
    std::vector<std::string> gone, lines;  // readable until the texts are taken
    while (lost.size() < 20) {
      gone.push_back(write_fact(g.fact()));
      reader.read_into(gone.back(), lost);
    }
    reader.drop_pending();
    while (kept.size() < 20) {
      std::string line = write_fact(g.fact());
      if (reader.read_into(line, kept)) lines.push_back(std::move(line));
    }
    PackedRoom room;
    reader.take_texts(kept, pack ? &room : nullptr);
    for (std::size_t i = 0; i < lines.size(); ++i) {
      auto alone = read_journal_line(lines[i]);
      ASSERT_TRUE(alone);
      EXPECT_EQ(strict(kept[i]), strict(*alone)) << lines[i];
    }
  }
}

// Cases whose outcome is known, so a reader that declines everything or
// takes everything cannot pass.
TEST(JournalLine, TakesTheWrittenFormAndLeavesTheRest) {
  const std::string base = R"({"seq":7,"dev":"d","ts":-5,"e":"x","a":"a","v":{"k":[1,-0,1.0]},"by":"p")";
  struct Case {
    std::string line;
    bool taken;
  };
  const Case cases[] = {
      {base + "}", true},
      {base + R"(,"ses":"s","bat":"b"})", true},
      {base + R"(,"bat":"b"})", true},
      {base + R"(,"bat":"b","ses":"s"})", false},  // read by the general reader
      {base + R"(,"ses":null})", false},
      {base + " }", false},
      {base + "}\r", false},
      {R"({"seq":7,"dev":"d","ts":-0,"e":"x","a":"a","v":1,"by":"p"})", false},  // refused
      {R"({"seq":07,"dev":"d","ts":5,"e":"x","a":"a","v":1,"by":"p"})", false},
      {R"({"seq":7,"dev":"d","ts":5,"e":"x","a":"a","v":1})", false},
      {R"({"seq":7,"dev":"\u00e9\ud83d\ude00","ts":5,"e":"x","a":"a","v":1,"by":"p"})", true},
      {R"({"seq":7,"dev":"\ud83d","ts":5,"e":"x","a":"a","v":1,"by":"p"})", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_journal_line(c.line).has_value(), c.taken) << c.line;
    Tally t;
    check(c.line, t);
  }
  auto f = read_journal_line(R"({"seq":7,"dev":"\u00e9\ud83d\ude00","ts":5,"e":"x","a":"a","v":1,"by":"p"})");
  ASSERT_TRUE(f.has_value());
  EXPECT_EQ(f->dev, "\u00e9\U0001F600");
}

}  // namespace
}  // namespace orvane
