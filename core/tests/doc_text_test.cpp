// Document bodies merge to one text whatever the order, the repeats and the
// concurrency of their changes, and a bad change from a peer is left out.
#include "doc_text/doc_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace orvane::doc_text {
namespace {

// Actors are 16 lower-case hex digits. Fixed ones make the changes of a test the same on each run.
const std::string kA = "aaaaaaaaaaaaaaaa";
const std::string kB = "bbbbbbbbbbbbbbbb";
const std::string kC = "cccccccccccccccc";

// One device's copy of a body: the change texts it holds.
struct Replica {
  std::vector<std::string> changes;
  // Merges from scratch on each call, so a test that edits through body() also checks that the
  // changes made so far read back.
  Body body() const { return Body::merge({changes.begin(), changes.end()}); }
  std::string text() const { return body().text(); }
  // Takes a change already made from this replica's current body. An empty text means there was
  // nothing to change and is not stored; the change is returned so that a test can look at its id
  // or text.
  Change edit(const Change& c) {
    if (!c.text.empty()) changes.push_back(c.text);
    return c;
  }
  // Adds the texts not yet held, compared whole. They go at the end, so two replicas may hold the
  // same changes in different orders.
  void take(const std::vector<std::string>& from) {
    for (const auto& t : from)
      if (std::find(changes.begin(), changes.end(), t) == changes.end()) changes.push_back(t);
  }
};

TEST(DocText, EditsOfOneWriterGiveTheTextTheyAskFor) {
  Replica r;
  r.edit(r.body().set_text("Hello world", kA));
  r.edit(r.body().replace(6, 5, "there", kA));
  r.edit(r.body().replace(0, 0, "¡", kA));
  r.edit(r.body().set_text("¡Hello there, café!", kA));
  EXPECT_EQ(r.text(), "¡Hello there, café!");
  // Positions and lengths count characters, not bytes: the text has 19 characters, but ¡ and é
  // take two bytes each in UTF-8.
  EXPECT_EQ(r.body().length(), 19u);
  // The count may run past the end and is cut there, so this deletes everything after the first
  // character.
  r.edit(r.body().replace(1, 100, "", kA));
  EXPECT_EQ(r.text(), "¡");
  EXPECT_TRUE(r.body().replace(1, 5, "", kA).text.empty()) << "nothing to change, no change";
  EXPECT_EQ(r.body().skipped(), 0u);
}

TEST(DocText, AnEmptyBodyTakesItsFirstEditLikeAMergedOne) {
  // A body that was never merged is the empty body, not a broken one.
  for (const Body& empty : {Body(), Body::merge({})}) {
    const Change c = empty.set_text("first words", kA);
    EXPECT_EQ(merged_text({c.text}), "first words");
    EXPECT_EQ(empty.length(), 0u);
    EXPECT_TRUE(empty.replace(0, 3, "", kA).text.empty());
  }
}

TEST(DocText, ABodyEditedInPlaceReadsAsTheMergeOfItsChanges) {
  // Two writers, then one editor keeping its body across many edits: after
  // each, its body and the merge of every change give the same text and
  // make the same next change.
  Replica r;
  Replica other;
  r.edit(r.body().set_text("shared start of the text", kA));
  other.take(r.changes);
  // Position 6 is the space after "shared", so START replaces " star" and follows the "d". The
  // next edit deletes that "d", so the merge has to place text after a character that is no longer
  // shown.
  other.edit(other.body().replace(6, 5, "START", kB));
  r.edit(r.body().replace(0, 6, "", kA));  // deleted characters after an origin
  r.take(other.changes);
  // From here on held is changed in place by edit and edit_to and never merged again, while r
  // gathers the same changes for the merge it is compared with.
  Body held = r.body();
  std::mt19937 rng(11);
  for (int i = 0; i < 60; ++i) {
    // The position may be the very end, and the count may reach beyond it, so appending and
    // cut-off deletions are covered too.
    const std::size_t at = rng() % (held.length() + 1);
    const std::size_t n = rng() % 4;
    const std::string with = i % 3 == 0 ? "" : i % 3 == 1 ? "é" : "xyz";
    // Rounds 9, 19, 29 and so on rewrite the whole text; the others take turns at a plain
    // deletion, a two-byte character and a run of three.
    const Change c = i % 10 == 9 ? held.edit_to("rewritten " + held.text(), kC) : held.edit(at, n, with, kC);
    if (!c.text.empty()) r.changes.push_back(c.text);
    const Body merged = r.body();
    ASSERT_EQ(held.text(), merged.text()) << i;
    ASSERT_EQ(held.length(), merged.length());
    // Equal text is not enough. The next change also depends on the counters and on the deleted
    // characters a body keeps, so both bodies must make the same one. replace leaves the body it
    // is called on as it is.
    EXPECT_EQ(held.replace(at / 2, 2, "q", kC).text, merged.replace(at / 2, 2, "q", kC).text) << i;
  }
}

TEST(DocText, ChangeIdsAreUniqueEvenForDeletionsAlone) {
  Replica r;
  r.edit(r.body().set_text("abcdef", kA));
  const Change d1 = r.edit(r.body().replace(0, 1, "", kA));
  const Change d2 = r.edit(r.body().replace(0, 1, "", kA));
  // A deletion types no characters that would use up counters, so each change needs a counter of
  // its own for the two ids to differ.
  EXPECT_NE(d1.id, d2.id);
  // The id starts with the 16 digits of the actor and a dot, 17 characters.
  EXPECT_EQ(d1.id.substr(0, 17), kA + ".");
  EXPECT_EQ(r.text(), "cdef");
}

TEST(DocText, ConcurrentEditsOfTwoDevicesMergeToOneTextWithBoth) {
  Replica a;
  a.edit(a.body().set_text("The quick brown fox jumps over the lazy dog", kA));
  Replica b = a;
  a.edit(a.body().replace(4, 5, "slow", kA));   // quick -> slow
  // Position 35 is counted in b's own copy, which still says "quick". The change names characters
  // rather than positions, so the shorter "slow" does not shift it when the two are merged.
  b.edit(b.body().replace(35, 4, "sleepy", kB));  // lazy -> sleepy
  auto from_a = a.changes, from_b = b.changes;
  a.take(from_b);
  b.take(from_a);
  EXPECT_EQ(a.text(), "The slow brown fox jumps over the sleepy dog");
  EXPECT_EQ(a.text(), b.text());
}

TEST(DocText, AnyOrderAndRepeatsGiveTheSameText) {
  Replica a, b, c;
  a.edit(a.body().set_text("one two three", kA));
  b.take(a.changes);
  c.take(a.changes);
  a.edit(a.body().replace(0, 3, "1", kA));
  b.edit(b.body().replace(4, 3, "2", kB));
  c.edit(c.body().replace(8, 5, "3", kC));
  // By now c reads "one two 3", 9 characters. Position 13 lies past the end and is taken as the
  // end, so the "!" is appended.
  c.edit(c.body().replace(13, 0, "!", kC));
  std::vector<std::string> all = a.changes;
  for (const auto& t : b.changes) all.push_back(t);
  for (const auto& t : c.changes) all.push_back(t);
  const std::string want = Body::merge({all.begin(), all.end()}).text();
  EXPECT_EQ(want, "1 2 3!");
  std::mt19937 rng(7);
  for (int round = 0; round < 20; ++round) {
    std::vector<std::string> v = all;
    // Repeats the first few changes, none in round 0 and up to six later. The first change is
    // already in the list three times, once from each replica.
    v.insert(v.end(), all.begin(), all.begin() + round % all.size());
    std::shuffle(v.begin(), v.end(), rng);
    EXPECT_EQ(Body::merge({v.begin(), v.end()}).text(), want);
  }
}

TEST(DocText, AWholeBodyRewriteKeepsAConcurrentEditOutsideItsSpan) {
  Replica a;
  a.edit(a.body().set_text("alpha beta gamma delta", kA));
  Replica b = a;
  // set_text replaces just the part that differs, "beta" by "BETA". Were the whole text deleted
  // and typed again, the other device's edit of "delta" would be made on deleted characters.
  a.edit(a.body().set_text("alpha BETA gamma delta", kA));
  b.edit(b.body().replace(17, 5, "DELTA", kB));
  a.take(b.changes);
  EXPECT_EQ(a.text(), "alpha BETA gamma DELTA");
}

TEST(DocText, TextTypedAtOnePlaceByTwoDevicesStaysWholeAndInOneOrder) {
  Replica a;
  a.edit(a.body().set_text("[]", kA));
  Replica b = a;
  // Both runs are typed after the same "[". Their letters must not mix, and both merge orders must
  // agree, but the test does not fix which run comes first.
  a.edit(a.body().replace(1, 0, "left", kA));
  b.edit(b.body().replace(1, 0, "right", kB));
  Replica ab = a, ba = b;
  ab.take(b.changes);
  ba.take(a.changes);
  EXPECT_EQ(ab.text(), ba.text());
  EXPECT_TRUE(ab.text() == "[leftright]" || ab.text() == "[rightleft]") << ab.text();
}

TEST(DocText, AnInsertWhoseOriginIsNotKnownWaitsForIt) {
  Replica a;
  const Change first = a.edit(a.body().set_text("ab", kA));
  const Change second = a.edit(a.body().replace(2, 0, "cd", kA));
  // "cd" follows the "b" of the first change. Without that change there is no place for it, so it
  // is not shown; once both are there it appears, even when it is listed first.
  EXPECT_EQ(Body::merge({second.text}).text(), "");
  EXPECT_EQ(Body::merge({second.text, first.text}).text(), "abcd");
}

TEST(DocText, ChangesThatDoNotReadAreLeftOutAndCounted) {
  Replica a;
  const Change good = a.edit(a.body().set_text("kept", kA));
  // One byte over the limit for a change.
  const std::string big(kMaxChangeBytes + 1, ' ');
  const std::vector<std::pair<const char*, std::string>> bad = {
      {"not JSON", "{\"v\":1,"},
      {"another version", R"({"v":2,"a":"bbbbbbbbbbbbbbbb","n":5,"i":[[5,0,"","x"]]})"},
      {"no version", R"({"a":"bbbbbbbbbbbbbbbb","n":5,"i":[[5,0,"","x"]]})"},
      {"an actor of 15 digits", R"({"v":1,"a":"bbbbbbbbbbbbbbb","n":5,"i":[[5,0,"","x"]]})"},
      {"an actor in upper case", R"({"v":1,"a":"BBBBBBBBBBBBBBBB","n":5,"i":[[5,0,"","x"]]})"},
      {"no own counter", R"({"v":1,"a":"bbbbbbbbbbbbbbbb","i":[[5,0,"","x"]]})"},
      {"a counter of 0", R"({"v":1,"a":"bbbbbbbbbbbbbbbb","n":5,"i":[[0,0,"","x"]]})"},
      {"a counter past 2^53", R"({"v":1,"a":"bbbbbbbbbbbbbbbb","n":5,"i":[[9007199254740993,0,"","x"]]})"},
      {"a run past 2^53", R"({"v":1,"a":"bbbbbbbbbbbbbbbb","n":5,"i":[[9007199254740992,0,"","xy"]]})"},
      {"a float counter", R"({"v":1,"a":"bbbbbbbbbbbbbbbb","n":5,"i":[[5.0,0,"","x"]]})"},
      {"an origin actor without its counter", R"({"v":1,"a":"bbbbbbbbbbbbbbbb","n":5,"i":[[5,0,"aaaaaaaaaaaaaaaa","x"]]})"},
      {"an empty run", R"({"v":1,"a":"bbbbbbbbbbbbbbbb","n":5,"i":[[5,0,"",""]]})"},
      {"a run of three fields", R"({"v":1,"a":"bbbbbbbbbbbbbbbb","n":5,"i":[[5,0,""]]})"},
      {"a deletion backwards", R"({"v":1,"a":"bbbbbbbbbbbbbbbb","n":5,"d":[["aaaaaaaaaaaaaaaa",3,2]]})"},
      {"a deletion too wide", R"({"v":1,"a":"bbbbbbbbbbbbbbbb","n":5,"d":[["aaaaaaaaaaaaaaaa",1,99999999]]})"},
      {"a deletion of a bad actor", R"({"v":1,"a":"bbbbbbbbbbbbbbbb","n":5,"d":[["x",1,2]]})"},
      {"too big", big},
  };
  std::vector<std::string> all{good.text};
  for (const auto& [what, text] : bad) {
    SCOPED_TRACE(what);
    // Merged beside a good change, so a bad one must neither spoil the others nor leave part of
    // itself in the text.
    const Body b = Body::merge({good.text, text});
    EXPECT_EQ(b.text(), "kept");
    EXPECT_EQ(b.skipped(), 1u);
    all.push_back(text);
  }
  // The bad changes are all different, and each counts once when they are merged together.
  EXPECT_EQ(Body::merge({all.begin(), all.end()}).skipped(), bad.size());
}

TEST(DocText, OfTwoChangesClaimingOneCharacterTheFirstKeepsItInAnyOrder) {
  Replica a;
  const Change base = a.edit(a.body().set_text("ab", kA));
  const std::string x = R"({"v":1,"a":"bbbbbbbbbbbbbbbb","n":9,"i":[[9,0,"","X"]]})";
  const std::string y = R"({"v":1,"a":"bbbbbbbbbbbbbbbb","n":9,"i":[[9,0,"","Y"]]})";
  // Its run claims characters 9 and 10, and just the first is taken. It is left out whole, so no Z
  // appears for character 10 either.
  const std::string later = R"({"v":1,"a":"bbbbbbbbbbbbbbbb","n":10,"i":[[9,0,"","ZZ"]]})";
  for (const auto& order : std::vector<std::vector<std::string>>{
           {base.text, x, y, later}, {later, y, base.text, x}, {y, later, x, base.text, y}}) {
    const Body b = Body::merge({order.begin(), order.end()});
    // Same own counter and length: the lower text keeps the claim.
    EXPECT_EQ(b.text(), "Xab");
    // The two left out are y and later. In the third order y comes twice and still counts once,
    // since a repeat is not another change.
    EXPECT_EQ(b.skipped(), 2u);
  }
}

// The body two writers made, and changes a peer could send on top of it:
// none of them changes the text there, each is counted as it should be, and
// the next edit still applies.
TEST(DocText, HostileChangesLeaveTheTextAndTheNextEditApplies) {
  Replica r;
  // Counters run on across writers: the 25 characters typed here are followed by 26, although kB
  // had typed nothing before.
  r.edit(r.body().set_text("Hello world and more text", kA));  // kA 1..25
  r.edit(r.body().replace(6, 5, "there", kB));                 // kB 26..30
  const std::string there = "Hello there and more text";
  ASSERT_EQ(r.text(), there);
  struct Case {
    const char* what;
    std::string change;
    // 1 for a change that is refused and 0 for one that reads but has nothing to act on, such as a
    // deletion of characters nobody typed. A refused change has no effect at all: the one that
    // claims character 3 and deletes 1 to 25 deletes nothing.
    std::size_t skipped;
  };
  const std::string top = std::to_string(kMaxCounter);
  const std::vector<Case> cases = {
      {"own counter at the top", R"({"v":1,"a":"cccccccccccccccc","n":)" + top + "}", 1},
      {"a character at the top",
       R"({"v":1,"a":"cccccccccccccccc","n":)" + top + R"(,"i":[[)" + top + R"(,0,"","!"]]})", 1},
      {"a run ending at the top", R"({"v":1,"a":"cccccccccccccccc","n":5,"i":[[9007199254740991,0,"","xy"]]})", 1},
      {"a deletion with its counter at the top",
       R"({"v":1,"a":"cccccccccccccccc","n":)" + top + R"(,"d":[["aaaaaaaaaaaaaaaa",1,5]]})", 1},
      {"one character claiming the first one", R"({"v":1,"a":"aaaaaaaaaaaaaaaa","n":1,"i":[[1,0,"","X"]]})", 1},
      {"a claim inside another writer's run", R"({"v":1,"a":"bbbbbbbbbbbbbbbb","n":99,"i":[[28,0,"","XYZ"]]})", 1},
      {"a claim past the end of a run", R"({"v":1,"a":"aaaaaaaaaaaaaaaa","n":1,"i":[[24,0,"","QQQ"]]})", 1},
      {"a claim that deletes the rest",
       R"({"v":1,"a":"aaaaaaaaaaaaaaaa","n":1,"i":[[3,0,"","X"]],"d":[["aaaaaaaaaaaaaaaa",1,25]]})", 1},
      {"a change claiming one character twice",
       R"({"v":1,"a":"cccccccccccccccc","n":40,"i":[[40,0,"","ab"],[41,0,"","c"]]})", 1},
      {"an unknown parent", R"({"v":1,"a":"cccccccccccccccc","n":50,"i":[[50,7,"dddddddddddddddd","zz"]]})", 0},
      {"a parent past its writer's counters",
       R"({"v":1,"a":"cccccccccccccccc","n":60,"i":[[60,999,"aaaaaaaaaaaaaaaa","zz"]]})", 0},
      {"a deletion of an unknown writer", R"({"v":1,"a":"cccccccccccccccc","n":40,"d":[["dddddddddddddddd",1,5]]})", 0},
      {"a deletion past its writer's counters",
       R"({"v":1,"a":"cccccccccccccccc","n":40,"d":[["aaaaaaaaaaaaaaaa",26,99]]})", 0},
      {"a deletion of characters not typed yet",
       R"({"v":1,"a":"cccccccccccccccc","n":45,"d":[["cccccccccccccccc",1,999]]})", 0},
  };
  // Each claims characters of its own, so their counts add up.
  std::vector<std::string> all = r.changes;
  std::size_t skipped = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> v = r.changes;
    v.push_back(c.change);
    // The second pass merges the same changes in reverse, with the hostile one first.
    for (int pass = 0; pass < 2; ++pass) {
      const Body b = Body::merge({v.begin(), v.end()});
      EXPECT_EQ(b.text(), there);
      EXPECT_EQ(b.skipped(), c.skipped);
      // kC is also the writer named in many of the hostile changes. Its new characters must still
      // show, even after a change that deletes kC's characters 1 to 999 ahead of time.
      const Change next = b.replace(6, 5, "you", kC);
      ASSERT_EQ(next.unmade, Unmade::No);
      ASSERT_FALSE(next.text.empty());
      std::vector<std::string> w = v;
      w.push_back(next.text);
      EXPECT_EQ(Body::merge({w.begin(), w.end()}).text(), "Hello you and more text");
      std::reverse(v.begin(), v.end());
    }
    all.push_back(c.change);
    skipped += c.skipped;
  }
  // All of them at once, whatever the order.
  std::mt19937 rng(3);
  for (int round = 0; round < 10; ++round) {
    const Body b = Body::merge({all.begin(), all.end()});
    EXPECT_EQ(b.text(), there);
    EXPECT_EQ(b.skipped(), skipped);
    std::shuffle(all.begin(), all.end(), rng);
  }
}

// A change that leaves the counter just below the top is taken in; an edit
// that would need a counter past it is refused, never made unreadable.
TEST(DocText, AnEditIsMadeOnlyWhenItsChangeReads) {
  Replica r;
  r.edit(r.body().set_text("kept", kA));
  // A change that neither types nor deletes but uses up counters: its own is 2^53 - 3, which
  // leaves two below 2^53.
  r.changes.push_back(R"({"v":1,"a":"bbbbbbbbbbbbbbbb","n":9007199254740989})");
  const Body b = r.body();
  ASSERT_EQ(b.skipped(), 0u);
  const Change two = b.replace(4, 0, "ab", kC);  // 2^53 - 2 and - 1
  ASSERT_EQ(two.unmade, Unmade::No);
  EXPECT_EQ(Body::merge({r.changes[0], r.changes[1], two.text}).text(), "keptab");
  // Three characters would need 2^53 itself. The second change is made after "ab" has taken the
  // last two counters, and even a deletion is refused there because it needs a counter of its own.
  for (const Change& c : {b.replace(4, 0, "abc", kC), Body::merge({r.changes[0], r.changes[1], two.text}).replace(0, 1, "", kC)}) {
    EXPECT_EQ(c.unmade, Unmade::NoCounterLeft);
    EXPECT_TRUE(c.id.empty() && c.text.empty());
  }
  Body held = b;
  EXPECT_EQ(held.edit(0, 4, "abc", kC).unmade, Unmade::NoCounterLeft);
  EXPECT_EQ(held.text(), "kept") << "a refused edit leaves the body as it was";

  // The characters alone fill the limit, so the JSON around them takes the change over it.
  const Change big = Body().set_text(std::string(kMaxChangeBytes, 'x'), kA);
  EXPECT_EQ(big.unmade, Unmade::TooBig);
  EXPECT_TRUE(big.text.empty());
  // An empty text can mean two things, and unmade tells them apart: No when there was nothing to
  // do, another value when the edit was refused.
  EXPECT_EQ(Body().replace(0, 0, "", kA).unmade, Unmade::No) << "nothing to change is not a refusal";
}

// Three devices edit at random, taking in some of the others' changes now
// and then; a few hostile changes ride along. Each edit still reads as its
// device made it, and every order of the three sets, with repeats, and
// shuffles of them give one body.
TEST(DocText, ThreeReplicasMergedInEveryOrderGiveOneBody) {
  const std::vector<std::string> hostile = {
      R"({"v":1,"a":"aaaaaaaaaaaaaaaa","n":1,"i":[[1,0,"","X"]]})",
      R"({"v":1,"a":"bbbbbbbbbbbbbbbb","n":2,"i":[[3,0,"","YY"]],"d":[["aaaaaaaaaaaaaaaa",1,99]]})",
      R"({"v":1,"a":"cccccccccccccccc","n":9007199254740992})",
      R"({"v":1,"a":"cccccccccccccccc","n":7,"i":[[7,3,"dddddddddddddddd","?"]]})",
      R"({"v":1,"a":"dddddddddddddddd","n":5,"d":[["dddddddddddddddd",1,9]]})",
  };
  for (unsigned seed = 1; seed <= 4; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    std::vector<Replica> rs(3);
    const std::vector<std::string> actors{kA, kB, kC};
    const std::vector<std::string> words{"a", "é", " ", "zz", "\n", "ψ"};
    for (int step = 0; step < 200; ++step) {
      const std::size_t who = rng() % 3;
      if (rng() % 4 == 0) {
        // The step of one or two, modulo 3, always picks one of the other two devices.
        rs[who].take(rs[(who + 1 + rng() % 2) % 3].changes);
        continue;
      }
      if (rng() % 40 == 0) rs[who].take({hostile[rng() % hostile.size()]});
      Body b = rs[who].body();
      const Change c = b.edit(rng() % (b.length() + 1), rng() % 3, words[rng() % words.size()], actors[who]);
      // The hostile change with its counter at 2^53 may be held by now. It is refused, so it must
      // not use up the counters for later edits.
      ASSERT_EQ(c.unmade, Unmade::No);
      rs[who].edit(c);
      // b was changed in place by edit, while text() merges the stored changes again; both must
      // read the same.
      ASSERT_EQ(rs[who].text(), b.text()) << "step " << step;
    }
    std::vector<std::size_t> perm{0, 1, 2};
    // The first merge sets the text and the skipped count that the later ones are held to.
    std::optional<std::pair<std::string, std::size_t>> first;
    // perm starts sorted, so next_permutation goes through all six orders before it returns false.
    do {
      std::vector<std::string> v;
      for (std::size_t k : perm) v.insert(v.end(), rs[k].changes.begin(), rs[k].changes.end());
      // The changes of the first device are added a second time, so repeats are part of every
      // order.
      v.insert(v.end(), rs[perm[0]].changes.begin(), rs[perm[0]].changes.end());
      // The first pass merges the lists as joined, the second after the shuffle at the end of the
      // loop.
      for (int shuffled = 0; shuffled < 2; ++shuffled) {
        const Body b = Body::merge({v.begin(), v.end()});
        if (!first) first.emplace(b.text(), b.skipped());
        ASSERT_EQ(b.text(), first->first);
        ASSERT_EQ(b.skipped(), first->second);
        std::shuffle(v.begin(), v.end(), rng);
      }
    } while (std::next_permutation(perm.begin(), perm.end()));
    // Each device, having taken in the others', reads that body too.
    for (auto& r : rs) {
      // This includes r itself. Its own texts are all found, so nothing is added to the list while
      // take walks it.
      for (const auto& o : rs) r.take(o.changes);
      EXPECT_EQ(r.text(), first->first);
    }
  }
}

// Three devices edit at random and now and then take in some of the others'
// changes: each edit gives its device the text it asked for, and once every
// device holds every change they all read the same text.
TEST(DocText, RandomSessionsConvergeAndKeepEachEdit) {
  for (unsigned seed = 1; seed <= 5; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    std::vector<Replica> rs(3);
    const std::vector<std::string> actors{kA, kB, kC};
    const std::u32string alphabet = U"abcé xyz\n";
    for (int step = 0; step < 300; ++step) {
      const std::size_t who = rng() % 3;
      Replica& r = rs[who];
      if (rng() % 4 == 0) {
        r.take(rs[(who + 1 + rng() % 2) % 3].changes);
        continue;
      }
      const Body b = r.body();
      const std::size_t start = b.length() ? rng() % (b.length() + 1) : 0;
      // Never reaches past the end: with 2 characters left the modulus is min(4, 3), so the count
      // is 0 to 2, and it is at most 3 anywhere.
      const std::size_t count = b.length() > start ? rng() % std::min<std::size_t>(4, b.length() - start + 1) : 0;
      std::string with;
      for (std::size_t k = rng() % 4; k > 0; --k) {
        char32_t c = alphabet[rng() % alphabet.size()];
        // é is the one character of the alphabet outside ASCII, so it is added as its two UTF-8
        // bytes.
        if (c < 0x80) with.push_back(static_cast<char>(c));
        else with += "é";
      }
      // The text this device expects, by scalars.
      std::u32string now;
      const std::string& t = b.text();
      // The text holds ASCII and é alone, so a byte from 0x80 up begins an é and the walk moves on
      // by two bytes.
      for (std::size_t i = 0; i < t.size();) {
        unsigned char ch = static_cast<unsigned char>(t[i]);
        if (ch < 0x80) now.push_back(ch), ++i;
        else now.push_back(U'é'), i += 2;
      }
      std::u32string w;
      for (char ch : with) w.push_back(static_cast<unsigned char>(ch));
      // The expected text is put together by hand from what stood before the span, the new text
      // and what stood after it, without using the body's own editing.
      std::string expect;
      for (std::size_t i = 0; i < start; ++i) expect += now[i] < 0x80 ? std::string(1, char(now[i])) : "é";
      expect += with;
      for (std::size_t i = start + count; i < now.size(); ++i) expect += now[i] < 0x80 ? std::string(1, char(now[i])) : "é";
      r.edit(b.replace(start, count, with, actors[who]));
      ASSERT_EQ(r.text(), expect);
    }
    // The first device gathers all changes here, and the others then take the same set in another
    // order.
    for (auto& r : rs)
      for (const auto& o : rs) r.take(o.changes);
    EXPECT_EQ(rs[0].text(), rs[1].text());
    EXPECT_EQ(rs[1].text(), rs[2].text());
  }
}

TEST(DocText, NewActorsAreSixteenHexDigitsAndDiffer) {
  const std::string a = new_actor(), b = new_actor();
  EXPECT_EQ(a.size(), 16u);
  // Passes digits and the letters a to f in lower case, the form the reader wants of an actor.
  EXPECT_TRUE(std::all_of(a.begin(), a.end(), [](char c) { return std::isxdigit(c) && !std::isupper(c); }));
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace orvane::doc_text
