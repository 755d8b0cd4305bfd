// The journal's reading with string values packed as lines are read,
// against the general reader line by line: values hand-written as other
// writers may write them (every escape, NUL, quotes, backslashes, other
// than ASCII, bytes that are not UTF-8, runs around the length kept as a
// run, texts far longer than a read piece, the same text on lines in a
// row), read from a real file in pieces of every size on one and several
// threads. Each line the general reader takes comes out as its fact, with
// its string value packed and read as the same text; no other line comes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/fact.h"
#include "log/file_journal.h"
#include "support/ok.h"

namespace orvane {
namespace {

namespace stdfs = std::filesystem;

std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// String values as JSON text, each as a writer may put it on the line.
std::vector<std::string> values() {
  std::vector<std::string> v = {
      R"("")", R"("plain")", R"("\u0000")", R"("a\u0000b")", repeat(R"(\u0000)", 40) + "x",
      R"("\"quoted\"")", R"("back\\slash")", R"("\\\\\"\"")", R"("\/")", R"("\b\f\n\r\t")",
      R"("\u00e9")", R"("\u00C9")", "\"\xc3\xa9\"", R"("\ud83d\ude00")", R"("\uD83D\uDE00")",
      R"("\ud83d")", R"("\ude00")", R"("\ud83dx")", R"("\ud83d\u0041")", R"("\u12")", R"("\x")",
      R"("\u004g")", "\"a\x01" "b\"", "\"a\tb\"", "\"a\x7f" "b\"", "\"\xff\"", "\"\xc0\x80\"",
      "\"\xed\xa0\x80\"", "\"\xc3\"", "\"\xf4\x90\x80\x80\"", "\"\xf0\x9f\x98\x80\"",
      // Runs just short of the kept length, at it, past it, the whole text,
      // of escaped bytes, of a byte escaped once inside the run.
      "\"" + std::string(31, 'z') + "1\"", "\"" + std::string(32, 'z') + "\"",
      "\"" + std::string(33, 'z') + "rest\"", "\"" + std::string(5000, 'z') + "\"",
      "\"" + repeat(R"(\u007a)", 40) + "a\"", "\"" + std::string(20, 'z') + R"(\u007a)" + std::string(20, 'z') + "b\"",
      "\"" + repeat(R"(\\)", 45) + "\"", "\"" + repeat(R"(\")", 45) + "q\"", "\"" + repeat("\xc3\xa9", 40) + "\"",
      "\"" + repeat(R"(\u00e9)", 40) + "\"", "\"" + std::string(32, '\x01') + "\"",
      // Longer than any read piece, with escapes throughout.
      "\"" + repeat(R"(ab\"c\\d\u00e9\n)", 8000) + "\"",
      // Not strings, around them.
      "1", "null", R"(["\u0000"])", R"({"k":"\ud83d\ude00"})",
  };
  return v;
}

std::string line_of(std::uint64_t seq, const std::string& value) {
  return "{\"seq\":" + std::to_string(seq) + ",\"dev\":\"d\",\"ts\":5,\"e\":\"x\",\"a\":\"a\",\"v\":" + value +
         ",\"by\":\"p\"}";
}

TEST(JournalValuesReview, PackedValuesAreTheGeneralReadersFacts) {
  // Each value on a line of its own, then on three lines in a row; some
  // lines in batches (a leading tab), the last line ending its batch.
  std::vector<std::string> lines;
  std::uint64_t seq = 0;
  for (const std::string& v : values()) lines.push_back(line_of(++seq, v));
  for (const std::string& v : values())
    for (int k = 0; k < 3; ++k) lines.push_back(line_of(++seq, v));
  std::vector<Fact> want;
  std::string text;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    auto f = read_fact_general(lines[i]);
    if (f.ok()) want.push_back(std::move(f).value());
    text += (i % 3 != 2 && i + 1 < lines.size() ? "\t" : "") + lines[i] + "\n";
  }
  ASSERT_GT(want.size(), lines.size() / 2);
  ASSERT_LT(want.size(), lines.size());

  const stdfs::path dir = stdfs::temp_directory_path() / ("orvane-review-values-" + std::to_string(::getpid()));
  stdfs::remove_all(dir);
  stdfs::create_directories(dir);
  std::ofstream(dir / "d.jsonl", std::ios::binary) << text;

  struct Reading {
    unsigned threads;
    std::size_t piece;
  };
  for (const Reading r : {Reading{1, 1}, Reading{1, 97}, Reading{4, 97}, Reading{4, 4096}, Reading{4, 1 << 20}}) {
    SCOPED_TRACE("threads " + std::to_string(r.threads) + ", pieces of " + std::to_string(r.piece));
    FileJournal j(dir.string());
    j.set_reading(r.threads, r.piece, 16);
    std::size_t k = 0, packed = 0;
    ASSERT_OK(j.load_new_into_pieces([&](FactPieces& cut) {
      for (std::vector<Fact>& piece : cut.facts)
        for (Fact& f : piece) {
          ASSERT_LT(k, want.size()) << write_fact(f);
          const Fact& w = want[k++];
          if (w.v.is_string()) {
            const std::string& s = w.v.get_ref<const std::string&>();
            if (f.v.packed()) ++packed;
            EXPECT_TRUE(f.v.is_string());
            EXPECT_TRUE(f.v.is_text(s)) << "seq " << w.seq;
          }
          EXPECT_EQ(write_fact(f), write_fact(w));
          EXPECT_TRUE(f == w) << "seq " << w.seq;
        }
    }));
    EXPECT_EQ(k, want.size());
    std::size_t strings = 0;
    for (const Fact& w : want) strings += w.v.is_string() ? 1 : 0;
    EXPECT_GT(strings, 100u);
    EXPECT_EQ(packed, strings);  // every string value came packed
  }
  stdfs::remove_all(dir);
}

}  // namespace
}  // namespace orvane
