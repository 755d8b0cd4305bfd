/*
 * Exercises interned texts, packed fact values and the fact line format, mostly by running a
 * second route to the same answer and demanding that both agree. Texts go through Sym in bulk,
 * singly and on several threads, and must come back equal, under matching numbers. Values start as
 * packed bytes from the packed_as helpers, are read through FactValue, and are compared with the
 * JSON value or text they stand for. Whole facts, often built by make, are written and read back,
 * ranked against each other, collected from lines and filtered against known facts. The byte
 * strings behind packed values are kept alive for as long as a value may still read them.
 */
#include "base/fact.h"
#include "support/ok.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace orvane {
namespace {

// Only the three inputs vary, so two results with the same inputs are equal. The fields by, ses
// and bat keep their defaults, and a test that needs them sets them afterwards.
Fact make(std::int64_t ts, std::string dev, std::uint64_t seq) {
  Fact f;
  f.ts = ts;
  f.dev = std::move(dev);
  f.seq = seq;
  f.e = "x";
  f.a = "title";
  f.v = "t";
  return f;
}

// Made in bulk, shard by shard, a text gives the same Sym it gives alone:
// texts new and old, the empty one, repeats, on one thread and on several,
// enough of them to be hashed in several parts.
TEST(Sym, ManyAtOnceAsOneByOne) {
  // Made before the bulk call, so that the call meets a text that already has a number and has to
  // return that same one.
  const Sym before("sym-bulk-known-1");
  for (int threads : {1, 4}) {
    const std::string tag = "sym-bulk-" + std::to_string(threads) + "-";
    std::vector<std::string> texts = {"", "sym-bulk-known-1", "kind", tag + "twice", tag + "twice"};
    // 20011 is no multiple of the prime 7919, so the products leave a different remainder for each
    // i below 20011. That gives 20000 distinct texts in scattered order: i = 3 gives 23757 % 20011
    // = 3746.
    for (int i = 0; i < 20000; ++i) texts.push_back(tag + std::to_string(i * 7919 % 20011));
    texts.push_back("");
    // The views point into texts, so texts must not grow or change from here on.
    std::vector<std::string_view> views(texts.begin(), texts.end());
    // Filled with an unrelated Sym, so a slot that make_many skipped would show up as a wrong text
    // instead of passing as a default value.
    std::vector<Sym> out(views.size(), Sym("sym-bulk-stale"));
    // The caller supplies the threading: make_many hands over a count k and a function f, and this
    // runner calls f once for each index below k, returning when the calls are done.
    Sym::make_many(views.data(), views.size(), out.data(), [threads](std::size_t k, const std::function<void(std::size_t)>& f) {
      std::vector<std::thread> pool;
      for (int t = 0; t < threads; ++t)
        pool.emplace_back([&, t] {
          // Thread t takes every threads-th index. With 4 threads and k = 10, thread 1 runs 1, 5
          // and 9, so no index is run twice or left out.
          for (std::size_t i = static_cast<std::size_t>(t); i < k; i += static_cast<std::size_t>(threads)) f(i);
        });
      // The join has to come before the return, because the threads use k, f and the pool's
      // captures by reference.
      for (auto& th : pool) th.join();
    });
    std::set<std::uint32_t> ids;
    std::set<std::string_view> distinct;
    for (std::size_t i = 0; i < views.size(); ++i) {
      SCOPED_TRACE(texts[i]);
      EXPECT_EQ(out[i], Sym(views[i]));
      EXPECT_EQ(out[i].view(), views[i]);
      // The empty text is held to the hash of a default Sym, not to hash_of, so the two ways of
      // having no characters agree.
      EXPECT_EQ(out[i].hash(), views[i].empty() ? Sym().hash() : Sym::hash_of(views[i]));
      EXPECT_LT(out[i].id(), Sym::count());
      ids.insert(out[i].id());
      distinct.insert(views[i]);
    }
    EXPECT_EQ(out[1], before);
    // Each round has 20006 views but 20004 distinct texts, since the empty text and the "twice"
    // text both appear two times. Equal set sizes rule out two texts sharing a number, and the
    // comparison with Sym(views[i]) above rules out one text having two.
    EXPECT_EQ(ids.size(), distinct.size());  // one number a text
  }
}

// Texts made one by one on several threads at once, enough to need new
// leaves of the table by number while the others make theirs: each reads
// back as its own text on another thread, under a number of its own.
TEST(Sym, MadeOnManyThreadsReadBackEverywhere) {
  constexpr int kThreads = 4, kEach = 40000;
  // Sized before any thread starts. Each thread then appends only to its own inner vector, so the
  // test needs no lock of its own.
  std::vector<std::vector<Sym>> made(kThreads);
  std::vector<std::thread> pool;
  for (int t = 0; t < kThreads; ++t)
    pool.emplace_back([&made, t] {
      for (int i = 0; i < kEach; ++i) made[t].emplace_back("sym-threads-" + std::to_string(t) + "-" + std::to_string(i));
    });
  for (auto& th : pool) th.join();
  std::set<std::uint32_t> ids;
  for (int t = 0; t < kThreads; ++t)
    for (int i = 0; i < kEach; ++i) {
      const std::string text = "sym-threads-" + std::to_string(t) + "-" + std::to_string(i);
      // ASSERT stops at the first mismatch. With 160000 texts, EXPECT could flood the output with
      // failures.
      ASSERT_EQ(made[t][i].view(), text);
      ASSERT_EQ(made[t][i], Sym(text));
      ASSERT_EQ(made[t][i].hash(), Sym::hash_of(text));
      ids.insert(made[t][i].id());
    }
  EXPECT_EQ(ids.size(), std::size_t{kThreads} * kEach);
  // At least, not exactly: texts made by other tests in the same process may be counted too.
  EXPECT_GE(Sym::count(), std::uint32_t{kThreads} * kEach);
}

// A session or batch is none, the empty text or a text, however it was
// made, and compares as an optional of a Sym would: none is never "".
TEST(OptSym, NoneEmptyAndTextApart) {
  // Equal sizes leave no room for a separate flag, so "none" has to be encoded within the bytes of
  // a Sym.
  static_assert(sizeof(OptSym) == sizeof(Sym));
  enum Class { kNone, kEmpty, kText };
  OptSym emplaced;
  emplaced.emplace();
  OptSym reset = Sym("s");
  reset.reset();
  OptSym cleared = "s";
  cleared = std::nullopt;
  // Pairs a way of making an OptSym with the class it must fall in. The kText rows all hold "s",
  // which the checks below rely on; a row with another text would break them.
  const struct Case {
    const char* name;
    OptSym s;
    Class c;
  } cases[] = {
      {"default", OptSym(), kNone},
      {"nullopt", std::nullopt, kNone},
      {"empty optional", std::optional<std::string>(), kNone},
      {"reset", reset, kNone},
      {"assigned nullopt", cleared, kNone},
      {"empty Sym", Sym(), kEmpty},
      {"empty text", "", kEmpty},
      {"optional of the empty text", std::optional<std::string>(""), kEmpty},
      {"emplaced", emplaced, kEmpty},
      {"Sym", Sym("s"), kText},
      {"string", std::string("s"), kText},
      {"optional of a text", std::optional<std::string>("s"), kText},
      {"optional Sym", std::optional<Sym>(Sym("s")), kText},
  };
  for (const Case& x : cases) {
    SCOPED_TRACE(x.name);
    EXPECT_EQ(x.s.has_value(), x.c != kNone);
    EXPECT_EQ(static_cast<bool>(x.s), x.c != kNone);
    EXPECT_EQ(x.s == std::nullopt, x.c == kNone);
    EXPECT_EQ(x.s == "", x.c == kEmpty);
    EXPECT_EQ(x.s == Sym("s"), x.c == kText);
    EXPECT_EQ(x.s == std::string("s"), x.c == kText);
    EXPECT_EQ(x.s == std::optional<std::string>(), x.c == kNone);
    EXPECT_EQ(x.s == std::optional<std::string>(""), x.c == kEmpty);
    EXPECT_EQ(x.s == std::optional<std::string>("s"), x.c == kText);
    // The fallback "d" may appear for none only. The empty text counts as a value and comes back
    // as "".
    EXPECT_EQ(x.s.value_or("d").view(), x.c == kNone ? "d" : x.c == kEmpty ? "" : "s");
    if (x.s) {
      EXPECT_EQ(x.s->view(), x.c == kEmpty ? "" : "s");
      EXPECT_EQ((*x.s).size(), x.c == kEmpty ? 0u : 1u);
    }
    // Runs over all pairs, a row with itself included, so two values are equal exactly when their
    // classes are, however each was made.
    for (const Case& y : cases) EXPECT_EQ(x.s == y.s, x.c == y.c) << y.name;
  }
  // The value can be written through, as the journal reader fills its texts.
  OptSym w;
  w.emplace() = Sym("t");
  *w = Sym("u");
  EXPECT_EQ(w, "u");
}

// A packed value in the form a checkpoint's load leaves it.
std::string packed_as(std::uint8_t form, std::string_view text) {
  // packed_size covers the text plus whatever the form stores beside it. FactValue::pack is later
  // given a bare pointer with no length, so the returned string must outlive any value that is
  // still packed from it.
  std::string p(FactValue::packed_size(text.size()), '\0');
  FactValue::write_packed(p.data(), form, text);
  return p;
}
std::string packed_plain(std::string_view text) { return packed_as(FactValue::kPlain, text); }
// Builds a run-length form: the count in the first four bytes, the repeated byte at index 4, and
// the rest from kRunHead on. packed_run(40, 'z', "3") stands for forty z's followed by a 3, 41
// characters in all.
std::string packed_run(std::uint32_t run, char byte, std::string_view rest) {
  std::string text(FactValue::kRunHead, '\0');
  // Copied in the machine's own byte order, so these bytes are made and read on the same machine.
  std::memcpy(text.data(), &run, 4);
  text[4] = byte;
  return packed_as(FactValue::kRun, text.append(rest));
}

// Packed or made, a value reads as the same text, tests equal to it and to
// nothing else, and its run and rest order it as its text would be: runs
// whose rest goes on with the run's byte, a run with nothing after it, a
// byte past 127, the empty text.
TEST(FactValue, PackedReadsAsItsText) {
  struct Case {
    std::string packed;
    std::string text;
  };
  // The strings in this vector own the bytes that the values in the loops point to, so it has to
  // stay unchanged while they are in use. The run of 32 followed by "zz1" is 34 z's in effect, so
  // it must sort after 33 z's and "0", although its stored count is smaller.
  const std::vector<Case> cases = {
      {packed_plain(""), ""},
      {packed_plain("task"), "task"},
      {packed_plain("zzz3"), "zzz3"},
      {packed_run(40, 'z', "3"), std::string(40, 'z') + "3"},
      {packed_run(40, 'z', ""), std::string(40, 'z')},
      {packed_run(32, 'z', "zz1"), std::string(34, 'z') + "1"},
      {packed_run(33, 'z', "0"), std::string(33, 'z') + "0"},
      {packed_run(35, 'z', "\xc3\xa9"), std::string(35, 'z') + "\xc3\xa9"},
      {packed_run(2, 'a', "b"), "aab"},
  };
  // std::string::compare promises only a sign, while leading::compare is held to exactly -1, 0 or
  // 1, so the expected result is reduced to those.
  auto sign = [](int c) { return c < 0 ? -1 : c > 0 ? 1 : 0; };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 8) + "… (" + std::to_string(c.text.size()) + ")");
    FactValue v;
    v.pack(c.packed.data());
    EXPECT_TRUE(v.is_string());
    EXPECT_FALSE(v.is_null() || v.is_object());
    EXPECT_TRUE(v.is_text(c.text));
    // One more z is the hardest near miss for a run of z's: only the length tells the two apart.
    EXPECT_FALSE(v.is_text(c.text + "z"));
    if (!c.text.empty()) {
      EXPECT_FALSE(v.is_text(c.text.substr(1)));
      std::string other = c.text;
      // Changes only the last character, so a test of length and leading bytes alone would wrongly
      // accept it.
      other.back() = other.back() == 'q' ? 'r' : 'q';  // the same length
      EXPECT_FALSE(v.is_text(other));
    }
    for (const Case& d : cases) {
      FactValue w;
      w.pack(d.packed.data());
      const FactValue::Text a = *v.text(), b = *w.text();
      EXPECT_EQ(leading::compare(a.run, a.rest, b.run, b.rest), sign(c.text.compare(d.text))) << d.text;
    }
    EXPECT_NE(v.packed(), nullptr);  // nothing above made it
    // The copy comes out made, not sharing the packed bytes.
    const FactValue copy = v;
    EXPECT_EQ(copy.packed(), nullptr);
    EXPECT_EQ(copy.get(), json::Value(c.text));
    // Asking for a reference to a std::string needs a real string to refer to, so this call turns
    // v itself into a made value, as the next check shows.
    EXPECT_EQ(v.get_ref<const std::string&>(), c.text);
    EXPECT_EQ(v.packed(), nullptr);
    EXPECT_EQ(v.view(), std::optional<std::string_view>(c.text));
    const FactValue made = c.text;
    const FactValue::Text m = *made.text(), p = *copy.text();
    // A value made from a string and one made from packed bytes must compare equal through their
    // run and rest as well.
    EXPECT_EQ(leading::compare(m.run, m.rest, p.run, p.rest), 0);
  }
  // A string packed whole is read in place.
  const std::string plain = packed_plain("in place");
  // A view needs contiguous bytes, and the plain form already has them, so looking at the text
  // does not turn the value into a made one.
  FactValue in_place;
  in_place.pack(plain.data());
  EXPECT_EQ(in_place.view(), std::optional<std::string_view>("in place"));
  EXPECT_NE(in_place.packed(), nullptr);

  FactValue moved_from;
  const std::string p = packed_run(50, 'y', "x");
  moved_from.pack(p.data());
  // The target takes over a value nobody has read yet, and must still be able to produce the full
  // text: fifty y's and an x.
  FactValue to = std::move(moved_from);
  EXPECT_EQ(to.get(), json::Value(std::string(50, 'y') + "x"));
  FactValue number = 5;
  EXPECT_FALSE(number.text().has_value());
  // A number is not matched through its printed form; is_text answers only for strings.
  EXPECT_FALSE(number.is_text("5"));

  // Any other value packed as its JSON text answers as that value.
  for (const char* text : {R"({"end":2,"start":1})", "[1,\"a\"]", "2.5", "\"quoted\""}) {
    SCOPED_TRACE(text);
    // The bytes here are JSON source. The last text is stored with its quotation marks, yet must
    // answer as the string without them, and as a string in is_string, text and view.
    const std::string p = packed_as(FactValue::kJson, text);
    FactValue v;
    v.pack(p.data());
    const json::Value want = json::parse(text).value();
    EXPECT_EQ(v.type(), want.type());
    EXPECT_EQ(v.is_string(), want.is_string());
    EXPECT_EQ(v.is_text("quoted"), want == json::Value("quoted"));
    EXPECT_EQ(v.text().has_value(), want.is_string());
    EXPECT_EQ(v.view().has_value(), want.is_string());
    EXPECT_TRUE(json::equal(v.get(), want));
  }
}

// A value is kept in 16 bytes, packed or made: no made value of any type
// reads as packed, and a packed one, read or not, becomes whatever is put
// in its place (assigned, changed in place, moved out).
TEST(FactValue, MadeValuesNeverReadAsPackedAndPackedOnesChangeWhole) {
  static_assert(sizeof(FactValue) == 16);
  // Covers each kind of JSON value. The unsigned one is 2^63, one past the largest signed 64-bit
  // integer, so it cannot be stored as a signed number.
  const json::Value made[] = {json::Value(),
                              json::Value(false),
                              json::Value(true),
                              json::Value(std::int64_t{-3}),
                              json::Value(std::uint64_t{1} << 63),
                              json::Value(2.5),
                              json::Value("text"),
                              json::Value::array({1, "a"}),
                              json::Value{{"k", 1}},
                              json::Value::binary({1, 2}),
                              json::Value(json::Value::value_t::discarded)};
  for (const json::Value& want : made) {
    SCOPED_TRACE(static_cast<int>(want.type()));
    const FactValue v = want;
    EXPECT_EQ(v.packed(), nullptr);
    EXPECT_EQ(v.type(), want.type());
    if (!want.is_discarded()) {
      EXPECT_EQ(v.get(), want);
    }
  }
  const std::string object = packed_as(FactValue::kJson, R"({"a":1})");
  const std::string text = packed_run(40, 'z', "1");
  // Both rounds run the same replacements, first over values that are still packed, then over
  // values a read has already made.
  for (bool read_first : {false, true}) {
    SCOPED_TRACE(read_first ? "read first" : "never read");
    auto packed = [&](const std::string& bytes) {
      FactValue v;
      v.pack(bytes.data());
      if (read_first) (void)v.get();
      return v;
    };
    FactValue assigned = packed(text);
    if (read_first) assigned.pack(text.data());  // packed again over a made value
    assigned = 7;
    EXPECT_EQ(assigned.get(), json::Value(7));
    EXPECT_EQ(assigned.packed(), nullptr);
    FactValue changed = packed(object);
    // mut has to parse the packed object before handing it out. Otherwise the new key would land
    // in an empty value and "a" would be lost.
    changed.mut()["b"] = 2;
    EXPECT_EQ(changed.get(), (json::Value{{"a", 1}, {"b", 2}}));
    FactValue from = packed(text);
    FactValue to;
    to = std::move(from);
    EXPECT_EQ(to.get(), json::Value(std::string(40, 'z') + "1"));
    // A moved-from value is left null, and so no longer refers to the packed bytes.
    EXPECT_TRUE(from.is_null());
    FactValue copied;
    copied = packed(object);
    EXPECT_EQ(copied.get(), (json::Value{{"a", 1}}));
    EXPECT_EQ(copied.packed(), nullptr);
  }
}

// Threads that read the same packed values at once each get the whole
// value: one makes it, the others wait for it, none sees it half made, and
// those that only ask its kind or view it meanwhile read no mark as bytes.
TEST(FactValue, ReadOnManyThreadsAtOnce) {
  constexpr int kValues = 20000;
  // The run length cycles from 100 to 106 and the number follows it: i = 8 gives 101 z's and then
  // "8".
  auto text_of = [](int i) { return std::string(static_cast<std::size_t>(100 + i % 7), 'z') + std::to_string(i); };
  std::vector<std::string> packed;
  packed.reserve(kValues);
  for (int i = 0; i < kValues; ++i) {
    if (i % 3 == 2) {
      packed.push_back(packed_as(FactValue::kJson, "{\"n\":" + std::to_string(i) + "}"));
    } else {
      packed.push_back(packed_run(static_cast<std::uint32_t>(100 + i % 7), 'z', std::to_string(i)));
    }
  }
  std::vector<FactValue> values(kValues);
  // Packing waits until the string vector is complete. Growing it could move short strings, whose
  // characters lie inside the string object, and leave the values with stale pointers.
  for (int i = 0; i < kValues; ++i) values[i].pack(packed[i].data());
  // One counter per thread, so counting failures needs no atomic. They are read after the joins.
  std::vector<int> wrong(6, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kValues; ++i) {
        const FactValue& v = values[i];
        const bool object = i % 3 == 2;
        bool ok;
        // Threads 0, 2 and 4 take the whole value while 1, 3 and 5 ask only for its kind, view and
        // text. All walk the values in the same order, which makes them likely to meet on the same
        // one.
        if (t % 2 == 0) {
          const json::Value& got = v.get();
          ok = object ? got == json::Value{{"n", i}} : got == json::Value(text_of(i));
        } else {
          ok = v.is_string() != object && v.is_object() == object && v.view().has_value() != object &&
               (object || v.is_text(text_of(i)));
        }
        if (!ok) ++wrong[t];
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong, std::vector<int>(6, 0));
}

// Pins the writer's output byte for byte. Object keys inside v come out sorted, 1.0 keeps its
// fraction, and by is written even when empty, while ses and bat appear only once set. Control
// characters are escaped and é stays as it is.
TEST(FactLine, ExactBytes) {
  Fact f;
  f.seq = 1;
  f.dev = "d";
  f.ts = -1;
  f.e = "x";
  f.a = "tag/a";
  f.v = json::parse(R"({"b":1,"a":1.0})").value();
  EXPECT_EQ(write_fact(f), R"({"seq":1,"dev":"d","ts":-1,"e":"x","a":"tag/a","v":{"a":1.0,"b":1},"by":""})");
  f.ses = "s1";
  f.bat = "b1";
  f.v = std::string("line\nfeed \x01 é");
  EXPECT_EQ(write_fact(f),
            "{\"seq\":1,\"dev\":\"d\",\"ts\":-1,\"e\":\"x\",\"a\":\"tag/a\",\"v\":\"line\\nfeed \\u0001 é\","
            "\"by\":\"\",\"ses\":\"s1\",\"bat\":\"b1\"}");
}

// Fields may come in any order, unknown ones are skipped, a null ses or bat means absent, and a
// missing by reads as empty. The array form goes by position: seq, dev, ts, e, a, v, then
// optionally by, ses and bat. Writing each result back to one canonical line proves that the
// shapes mean the same.
TEST(FactLine, ReadsEveryShapeTheWriterAndOthersUse) {
  const std::string canonical = R"({"seq":7,"dev":"d","ts":5,"e":"x","a":"a","v":null,"by":""})";
  const char* same[] = {
      R"({"v":null,"a":"a","e":"x","ts":5,"dev":"d","seq":7})",
      R"(  {"seq":7,"dev":"d","ts":5,"e":"x","a":"a","v":null,"extra":{"deep":[1,2]},"by":""}  )",
      R"({"seq":7,"dev":"d","ts":5,"e":"x","a":"a","v":null,"ses":null,"bat":null})",
      R"([7,"d",5,"x","a",null])",
      R"([7,"d",5,"x","a",null,""])",
  };
  for (const char* text : same) {
    auto f = read_fact(text);
    ASSERT_TRUE(f.ok()) << text << ": " << f.error().message;
    EXPECT_EQ(write_fact(f.value()), canonical) << text;
  }
  auto with_ses = read_fact(R"([7,"d",5,"x","a",null,"p","s","b"])");
  ASSERT_OK(with_ses);
  EXPECT_EQ(*with_ses->ses, "s");
  EXPECT_EQ(*with_ses->bat, "b");
  EXPECT_EQ(read_fact(R"({"seq":1,"dev":"d","ts":-1,"e":"x","a":"a","v":1})")->ts, -1);
}

TEST(FactLine, ReadingErrors) {
  struct Case {
    const char* text;
    const char* error;  // without the position
  } cases[] = {
      {R"({"seq":1,"seq":2})", "duplicate field `seq`"},
      {R"({"seq":1,"dev":"d","ts":1,"e":"x","a":"a","v":1,"ses":"s","ses":"t"})", "duplicate field `ses`"},
      {R"({"dev":"d","ts":1,"e":"x","a":"a","v":1})", "missing field `seq`"},
      {R"({"seq":1,"dev":"d","ts":1,"e":"x","a":"a"})", "missing field `v`"},
      {R"([1,"d",2,"e","a"])", "invalid length 5, expected struct Fact with 9 elements"},
      {R"([1,"d",2,"e","a",null,"",null,null,5])", "trailing characters"},
      {R"({"seq":-1,"dev":"d","ts":1,"e":"x","a":"a","v":1})", "invalid value: integer `-1`, expected u64"},
      {R"({"seq":1.5,"dev":"d","ts":1,"e":"x","a":"a","v":1})", "invalid type: floating point `1.5`, expected u64"},
      {R"({"seq":"1","dev":"d","ts":1,"e":"x","a":"a","v":1})", "invalid type: string \"1\", expected u64"},
      {R"({"seq":1,"dev":"d","ts":9223372036854775808,"e":"x","a":"a","v":1})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"seq":1,"dev":5,"ts":1,"e":"x","a":"a","v":1})", "invalid type: integer `5`, expected a string"},
      {R"({"seq":1,"dev":"d","ts":1,"e":"x","a":"a","v":1,"by":null})", "invalid type: null, expected a string"},
      {R"({"seq":1,"dev":"d","ts":1,"e":"x","a":"a","v":1,"ses":3})", "invalid type: integer `3`, expected a string"},
      {"5", "invalid type: integer `5`, expected struct Fact"},
      {R"({"seq":1,"dev":"d","ts":1,"e":"x","a":"a","v":1} {})", "trailing characters"},
      {R"({"seq":1,"dev":"d","ts":1,"e":"x","a":"a","v":{"a":)", "EOF while parsing a value"},
      {"", "EOF while parsing a value"},
  };
  for (const auto& c : cases) {
    auto f = read_fact(c.text);
    ASSERT_FALSE(f.ok()) << c.text;
    const std::string& m = f.error().message;
    // Cuts off the position, which differs from case to case; the next check makes sure it was
    // there.
    EXPECT_EQ(m.substr(0, m.find(" at line ")), c.error) << c.text;
    EXPECT_NE(m.find(" at line 1 column "), std::string::npos) << m;
  }
  // Nesting deeper than 128 levels, the fact's object counting as one.
  std::string deep = R"({"seq":1,"dev":"d","ts":1,"e":"x","a":"a","v":)";
  // The fact's own braces take one level, so 127 arrays reach exactly 128 and pass, while 128
  // arrays reach 129 and fail.
  std::string ok = deep + std::string(127, '[') + std::string(127, ']') + "}";
  std::string bad = deep + std::string(128, '[') + std::string(128, ']') + "}";
  EXPECT_OK(read_fact(ok));
  ASSERT_FALSE(read_fact(bad).ok());
  // rfind with position 0 tests for a prefix, since the message goes on with the position.
  EXPECT_EQ(read_fact(bad).error().message.rfind("recursion limit exceeded", 0), 0u);
}

// The same reader works on text and on an already parsed value. Errors from a value carry no line
// or column, so they are compared whole. Ten elements are reported as a wrong length here, but as
// trailing characters when read from text.
TEST(FactLine, ReadFromAValueGivesTheSameFactsAndTexts) {
  const char* texts[] = {
      R"({"seq":7,"dev":"d","ts":5,"e":"x","a":"a","v":[1.0,{"b":2,"a":1}],"by":"p","bat":"b"})",
      R"([7,"d",5,"x","a",null])",
  };
  for (const char* t : texts) {
    auto from_text = read_fact(t);
    auto from_value = json::read<Fact>(json::In(json::parse(t).value()));
    ASSERT_OK(from_text) << t;
    ASSERT_OK(from_value) << t;
    EXPECT_EQ(from_text.value(), from_value.value());
  }
  auto short_array = json::read<Fact>(json::In(json::parse(R"([1,"d",2,"e","a"])").value()));
  EXPECT_EQ(short_array.error().message, "invalid length 5, expected struct Fact with 9 elements");
  auto long_array = json::read<Fact>(json::In(json::parse(R"([1,"d",2,"e","a",1,"",null,null,1])").value()));
  EXPECT_EQ(long_array.error().message, "invalid length 10, expected fewer elements in array");
}

TEST(FactLine, WrittenFactsReadBackEqual) {
  Fact f = make(1700000000000, "dev-a", 42);
  f.v = json::parse(R"({"n":[1,1.0,-3,1e300,"\u0000"],"t":true})").value();
  f.by = "person:x";
  // Set but empty, so it has to be written out and read back as present.
  f.ses = "";
  auto back = read_fact(write_fact(f));
  ASSERT_OK(back);
  EXPECT_EQ(back.value(), f);
  Fact g = f;
  g.v = json::parse(R"({"n":[1.0,1.0,-3,1e300,"\u0000"],"t":true})").value();
  EXPECT_FALSE(g == f);  // 1 and 1.0 differ
  g = f;
  g.ses.reset();
  EXPECT_FALSE(g == f);  // an empty session is not an absent one
}

// The later ts wins, then the greater dev, then the greater seq. At equal ts, dev "b" with seq 1
// beats "ab" with seq 9, and "abc" beats its own prefix "ab". Both directions are checked, and of
// two facts equal in all three, neither beats the other.
TEST(FactBeats, ConflictRule) {
  struct Case {
    Fact a, b;
    bool a_beats_b, b_beats_a;
  } cases[] = {
      {make(10, "a", 1), make(9, "z", 9), true, false},
      {make(-1, "a", 1), make(-2, "b", 1), true, false},
      {make(5, "b", 1), make(5, "ab", 9), true, false},
      {make(5, "abc", 1), make(5, "ab", 9), true, false},
      {make(5, "d", 3), make(5, "d", 2), true, false},
      {make(5, "d", 3), make(5, "d", 3), false, false},
      {make(5, "\xc3\xa9", 1), make(5, "z", 1), true, false},  // bytes compare unsigned
  };
  // The é case works because its first byte, 0xc3, is 195 as unsigned and so above 'z' at 122; as
  // a signed char it would be negative and lose.
  for (const auto& c : cases) {
    EXPECT_EQ(c.a.beats(c.b), c.a_beats_b) << c.a.dev << " " << c.b.dev;
    EXPECT_EQ(c.b.beats(c.a), c.b_beats_a) << c.a.dev << " " << c.b.dev;
  }
  EXPECT_TRUE(older(make(1, "a", 1), make(1, "a", 2)));
}

TEST(CollectFacts, SkipsLinesThatDoNotRead) {
  // Seven lines, three of them facts. The second fact ends in a carriage return and still reads,
  // while the record with other fields is valid JSON but no fact, and is dropped without stopping
  // the rest.
  std::string text = write_fact(make(1, "a", 1)) + "\nnot json\n\n   \n" + write_fact(make(2, "a", 2)) + "\r\n" +
                     R"({"other":"record"})" + "\n" + write_fact(make(3, "a", 3));
  auto facts = collect_facts_from_lines(text);
  ASSERT_EQ(facts.size(), 3u);
  EXPECT_EQ(facts[2].seq, 3u);  // the last line has no line feed
  EXPECT_TRUE(collect_facts_from_lines("").empty());
  auto dup = collect_facts_from_lines(write_fact(make(1, "a", 1)) + "\n" + write_fact(make(1, "a", 1)));
  // Collecting does not remove duplicates: the same fact on two lines gives two entries.
  EXPECT_EQ(dup.size(), 2u);
}

// The call removes from its first list, in place, the facts that are fully equal to a known one,
// and returns how many went. Sharing dev and seq with a known fact is not enough: any other field
// that differs keeps the incoming fact.
TEST(DiffersFromKnownFact, RemovesOnlyEqualTwins) {
  // Takes the fact by value, so known1 and known2 themselves stay untouched.
  auto with = [](Fact f, auto change) {
    change(f);
    return f;
  };
  const Fact known1 = make(5, "d", 1), known2 = make(6, "d", 2);
  struct Case {
    const char* what;
    Fact incoming;
    bool stays;
  } cases[] = {
      {"an equal twin", known1, false},
      {"another by", with(known1, [](Fact& f) { f.by = "someone else"; }), true},
      {"another value", with(known2, [](Fact& f) { f.v = "other"; }), true},
      {"1 against 1.0", with(known2, [](Fact& f) { f.v = json::Value(1); }), true},
      {"another time", with(known1, [](Fact& f) { f.ts = 7; }), true},
      {"another entity", with(known2, [](Fact& f) { f.e = "y"; }), true},
      {"a batch where none was", with(known1, [](Fact& f) { f.bat = "b"; }), true},
      {"no twin: another number", make(5, "d", 3), true},
      {"no twin: another device", make(5, "e", 1), true},
  };
  std::vector<Fact> facts, want;
  for (const Case& c : cases) {
    std::vector<Fact> one = {c.incoming};
    EXPECT_EQ(differs_from_known_fact(one, {known1, known2}), c.stays ? 0u : 1u) << c.what;
    EXPECT_EQ(one.size(), c.stays ? 1u : 0u) << c.what;
    facts.push_back(c.incoming);
    if (c.stays) want.push_back(c.incoming);
  }
  // All at once, twice over: the order of what stays is kept.
  facts.push_back(known2);
  // Of ten facts, the copies of known1 and known2 go and eight stay. The known facts are passed in
  // the opposite order this time, which must not matter.
  EXPECT_EQ(differs_from_known_fact(facts, {known2, known1}), 2u);
  EXPECT_EQ(facts, want);
  // With nothing known there is nothing to match, so no fact is removed.
  EXPECT_EQ(differs_from_known_fact(facts, std::vector<Fact>{}), 0u);
  EXPECT_EQ(facts, want);
}

}  // namespace
}  // namespace orvane
