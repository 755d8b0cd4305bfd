// Loads read on many threads in pieces against the same loads on one thread
// in one piece per file, and both against a plain reading of the files:
// every line in file order, each read by the general reader. Generated
// folders of several device files with torn, invalid and odd-form lines,
// lines longer than a piece, conflicting numbers and devices removed, then
// grown, rewritten and removed from between incremental loads. The seed is
// printed; ORVANE_SEED repeats a run.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "log/file_journal.h"
#include "log/fs.h"
#include "log/log.h"
#include "support/ok.h"
#include "support/seed.h"
#include "support/temp_dir.h"
#include "base/text.h"

namespace orvane {
namespace {

class Gen {
 public:
  explicit Gen(std::uint64_t seed) : rng_(seed) {}
  std::uint64_t below(std::uint64_t n) { return rng_() % n; }
  bool coin(int one_in) { return below(static_cast<std::uint64_t>(one_in)) == 0; }

  std::string dev() { return devs_[below(devs_.size())]; }

  std::string text() {
    static const char* pieces[] = {"a", "Z", "0", " ", "\"", "\\", "\n", "\t", "\x01", "\u00e9", "\U0001F600", "tag/"};
    std::string s;
    for (std::uint64_t i = below(6); i > 0; --i) s += pieces[below(std::size(pieces))];
    return s;
  }

  json::Value value() {
    switch (below(7)) {
      case 0: return coin(2);
      case 1: return static_cast<std::uint64_t>(below(100));
      case 2: return coin(2) ? json::Value(1.0) : json::Value(-0.0);
      case 3: return json::Value{{"start", 5}, {"end", -7}};
      case 4: return std::string(1 + below(coin(4) ? 3000 : 40), 'x');  // some longer than a piece
      default: return text();
    }
  }

  // A fact of the device with the next number, now and then one of a
  // number already used (with other content, or the same).
  Fact fact(const std::string& d) {
    Fact f;
    f.dev = d;
    std::uint64_t& top = tops_[d];
    f.seq = top > 0 && coin(12) ? 1 + below(top) : ++top;
    f.ts = 1000 + static_cast<std::int64_t>(below(8));  // equal times are common
    f.e = "E" + std::to_string(below(5));
    static const char* attrs[] = {"title", "status", "tag/x", "item"};
    f.a = attrs[below(std::size(attrs))];
    f.v = value();
    f.by = coin(3) ? "agent" : "p" + std::to_string(below(3));
    if (coin(4)) f.ses = text();
    if (coin(4)) f.bat = "b" + std::to_string(below(4));
    return f;
  }

  // A line of a device file, without its line feed.
  std::string line(const std::string& d) {
    Fact f = fact(coin(8) ? dev() : d);
    std::string w = write_fact(f);
    switch (below(14)) {
      case 0: return w.substr(0, below(w.size()));  // torn
      case 1: {
        static const char* junk[] = {"", "   ", "{\"seq\":", "\xff\xfe", "null", "[]", "}", "\r"};
        return junk[below(std::size(junk))];
      }
      case 2: return w + "\r";
      case 3: return " " + w;  // read by the general reader
      case 4: {
        std::string r = w;
        r.insert(r.find(",\"ts\""), ",\"zz\":[1,{\"q\":2}]");
        return r;
      }
      case 5: {
        std::string r = w;
        r[r.size() / 2] = static_cast<char>(below(256));
        return r;
      }
      default: return w;
    }
  }

  // Lines joined, the last with or without its line feed.
  std::string lines(const std::string& d, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += line(d) + "\n";
    if (coin(3)) out += line(d);
    return out;
  }

 private:
  std::mt19937_64 rng_;
  std::vector<std::string> devs_ = {"dev-a", "dev-b", "dev.c", "dev-d", "d\u00e9v-e"};
  std::map<std::string, std::uint64_t> tops_;
};

// The plain reading: every file in name order, every line (a last one
// without its line feed too) read by the general reader.
std::vector<Fact> plain_load(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    if (e.is_regular_file() && is_journal_file(e.path().filename().string()))
      names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  std::vector<Fact> out;
  for (const auto& n : names) {
    std::string text = fs::read_file(dir + "/" + n).value();
    std::size_t i = 0;
    while (i < text.size()) {
      std::size_t lf = text.find('\n', i);
      std::size_t end = lf == std::string::npos ? text.size() : lf;
      auto f = read_fact_general(std::string_view(text).substr(i, end - i));
      if (f.ok()) out.push_back(std::move(f).value());
      i = end + 1;
    }
  }
  return out;
}

struct Config {
  unsigned threads;
  std::size_t piece;
};
// The first is the reference: one thread, one piece a file.
const Config kConfigs[] = {{1, std::size_t{1} << 20}, {1, 1},   {1, 23}, {1, 300},
                           {2, 64},                  {4, 256}, {8, 97}, {16, 1024}};

std::vector<Fact> collect(FileJournal& j, bool only_new) {
  std::vector<Fact> out;
  auto sink = [&out](std::vector<Fact>& b) {
    for (Fact& f : b) out.push_back(std::move(f));
  };
  auto r = only_new ? j.load_new_into(sink) : j.load_into(sink);
  EXPECT_TRUE(r.ok()) << r.error().message();
  return out;
}

// Same facts in the same order, down to the text of every line.
void expect_same(const std::vector<Fact>& got, const std::vector<Fact>& want, const std::string& what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (std::size_t i = 0; i < got.size(); ++i) {
    ASSERT_EQ(write_fact(got[i]), write_fact(want[i])) << what << " at " << i;
    ASSERT_TRUE(got[i] == want[i]) << what << " at " << i;
  }
}

FactLog fold(std::vector<Fact> facts) {
  FactLog log;
  log.set_loading(true);
  log.apply_all(std::move(facts));
  log.set_loading(false);
  return log;
}

void expect_same_fold(const std::vector<Fact>& got, const std::vector<Fact>& want, const std::string& what) {
  FactLog a = fold(got), b = fold(want);
  EXPECT_EQ(a.size(), b.size()) << what;
  EXPECT_EQ(a.seq_conflicts().count, b.seq_conflicts().count) << what;
  EXPECT_EQ(a.seq_conflicts().first, b.seq_conflicts().first) << what;
  EXPECT_EQ(a.tops(), b.tops()) << what;
}

// The marks of a load_new that read every file to its end.
void expect_marks_at_ends(const FileJournal& j, const std::string& what) {
  for (const auto& [path, m] : j.marks()) {
    if (!std::filesystem::exists(path)) continue;
    std::string text = fs::read_file(path).value();
    std::size_t lf = text.rfind('\n');
    std::uint64_t offset = lf == std::string::npos ? 0 : lf + 1;
    EXPECT_EQ(m.offset, offset) << what << " " << path;
    EXPECT_EQ(m.size, text.size()) << what << " " << path;
    EXPECT_EQ(m.tail, text.substr(offset > 64 ? offset - 64 : 0, offset > 64 ? 64 : offset)) << what << " " << path;
  }
}

void append_raw(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::app | std::ios::binary) << text;
}

TEST(JournalRead, PiecesOnThreadsGiveWhatOneReaderGives) {
  const std::uint64_t seed = test_seed();
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE("seed " + std::to_string(seed) + " folder " + std::to_string(round));
    Gen g(seed * 1000 + static_cast<std::uint64_t>(round));
    TempDir dir;
    std::vector<std::string> devs;
    for (std::uint64_t n = 1 + g.below(5); devs.size() < n;) {
      std::string d = g.dev();
      if (std::find(devs.begin(), devs.end(), d) == devs.end()) devs.push_back(d);
    }
    auto path = [&](const std::string& d) { return dir.file(FileJournal::file_name(d)); };
    for (const auto& d : devs) ASSERT_OK(fs::write_synced(path(d), g.lines(d, g.below(120))));
    if (g.coin(3)) {
      ASSERT_OK(fs::write_synced(dir.file("empty.jsonl"), ""));
    }

    std::vector<std::unique_ptr<FileJournal>> readers;
    for (const Config& c : kConfigs) {
      readers.push_back(std::make_unique<FileJournal>(dir.str()));
      readers.back()->set_reading(c.threads, c.piece);
    }
    auto label = [&](std::size_t i, const char* step) {
      return std::string(step) + " with " + std::to_string(kConfigs[i].threads) + " threads, pieces of " +
             std::to_string(kConfigs[i].piece);
    };

    // Whole loads, and the first incremental load, against the plain reading.
    const std::vector<Fact> plain = plain_load(dir.str());
    for (std::size_t i = 0; i < readers.size(); ++i) {
      ASSERT_NO_FATAL_FAILURE(expect_same(collect(*readers[i], false), plain, label(i, "load")));
      std::vector<Fact> first = collect(*readers[i], true);
      ASSERT_NO_FATAL_FAILURE(expect_same(first, plain, label(i, "first load_new")));
      expect_same_fold(first, plain, label(i, "fold"));
      expect_marks_at_ends(*readers[i], label(i, "marks"));
    }

    // Then the folder changes between incremental loads: lines appended
    // (finishing a line left without its line feed, or not), facts
    // appended by a writer, a device's facts removed entirely and some of
    // another's, a file rewritten whole.
    FileJournal writer(dir.str());
    for (int step = 0; step < 4; ++step) {
      const std::string& d = devs[g.below(devs.size())];
      switch (g.below(4)) {
        case 0: append_raw(path(d), g.lines(d, g.below(40))); break;
        case 1: {
          std::vector<Fact> facts;
          for (std::uint64_t k = 1 + g.below(20); k > 0; --k) {
            Fact f = g.fact(d);
            f.seq += 1'000'000 + static_cast<std::uint64_t>(step) * 1000 + k;  // above what the file holds
            facts.push_back(f);
          }
          std::reverse(facts.begin(), facts.end());
          auto r = writer.append(facts);
          ASSERT_OK(r);
          break;
        }
        case 2: {
          std::vector<Fact> gone;
          for (const Fact& f : plain_load(dir.str()))
            if (f.dev == d || g.coin(5)) gone.push_back(f);
          ASSERT_OK(writer.remove(gone));
          break;
        }
        default: ASSERT_OK(fs::write_synced(path(d), g.lines(d, g.below(60)))); break;
      }
      std::vector<Fact> want = collect(*readers[0], true);
      expect_marks_at_ends(*readers[0], label(0, "marks"));
      for (std::size_t i = 1; i < readers.size(); ++i) {
        ASSERT_NO_FATAL_FAILURE(expect_same(collect(*readers[i], true), want, label(i, "load_new")));
        for (const auto& [p, m] : readers[0]->marks()) {
          const auto& other = readers[i]->marks().at(p);
          EXPECT_EQ(other.offset, m.offset) << label(i, "mark") << " " << p;
          EXPECT_EQ(other.size, m.size) << label(i, "mark") << " " << p;
          EXPECT_EQ(other.tail, m.tail) << label(i, "mark") << " " << p;
        }
      }
      for (std::size_t i = 0; i < readers.size(); ++i)
        ASSERT_NO_FATAL_FAILURE(expect_same(collect(*readers[i], false), plain_load(dir.str()), label(i, "load")));
    }
  }
}

}  // namespace
}  // namespace orvane
