#include "log/file_journal.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "log/fd_io.h"
#include "log/file_lock.h"
#include "log/fs.h"
#include "log/heap_room.h"
#include "base/text.h"

namespace orvane {

namespace {

constexpr std::size_t kTailBytes = 64;
constexpr std::size_t kMaxChunk = std::size_t{4} << 20;
constexpr std::size_t kMinChunk = std::size_t{1} << 12;
// A reading thread's buffer: a piece is read in rounds of at most this
// (sixteen threads of megabyte buffers held a tenth of a fresh open's peak).
constexpr std::size_t kMaxBuffer = std::size_t{256} << 10;
constexpr std::size_t kOpenFiles = 64;
// A read of this much on several threads gives their freed room back
// after it (heap_room::give_back_freed), but for this much of the main
// heap's top: as much as the runner lets it grow by at once.
constexpr std::uint64_t kGiveBackAfter = std::uint64_t{32} << 20;
constexpr std::size_t kKeepTop = std::size_t{64} << 20;
constexpr std::size_t kSlack = std::size_t{16} << 10;
// The sink folds on one thread; more readers than this only wait on it.
constexpr unsigned kMaxThreads = 16;
// Readers for a machine's cores: a quarter of them left to the fold's own
// threads, which run while the readers read ahead (on 15 cores, 11 readers
// against 15: a fresh open of a million facts in time order 7-9 % faster,
// merged 5-9 % slower, and 4 MB less at its peak at 100,000 tasks).
unsigned readers_for(unsigned cores) { return std::clamp(cores * 3 / 4, 1u, kMaxThreads); }

using fdio::Fd;
using fdio::open_retry;
using fdio::pread_full;
using fdio::sys_error;
using fdio::write_all;

// Keeps the last 64 bytes of what `tail` held followed by `more`.
void push_tail(std::string& tail, std::string_view more) {
  if (more.size() >= kTailBytes) {
    tail.assign(more.substr(more.size() - kTailBytes));
    return;
  }
  tail.append(more);
  if (tail.size() > kTailBytes) tail.erase(0, tail.size() - kTailBytes);
}

// A line that more lines of the same append follow begins with one tab
// (the readers take white space around a fact): a reader takes a batch in
// only once its unmarked last line is there whole, so an append cut short,
// by a kill or by a reader looking while it is written, leaves all of it
// or none.
constexpr char kMore = '\t';
// How much of a batch is gathered before it is written out.
constexpr std::size_t kWritePiece = std::size_t{1} << 20;

// A fact line read the fast way where it is in the journal's own form, the
// general way otherwise. Lines that do not read as facts (blank, damaged,
// cut inside a character) are skipped without a word. The fast way leaves
// the fact's texts to reader.take_texts, which must run before the line's
// bytes are reused.
bool read_line(JournalLineReader& reader, std::string_view line, std::vector<Fact>& out) {
  if (!line.empty() && line.front() == kMore) line.remove_prefix(1);
  if (line.empty()) return false;
  if (reader.read_into(line, out)) return true;
  auto g = read_fact_general(line);
  if (!g.ok()) return false;
  out.push_back(std::move(g).value());
  return true;
}

// One piece of a file read: the lines that begin in [begin, end). The last
// piece of a file reads on to `length`, where the file's whole batches end.
struct Piece {
  int fd = -1;
  std::uint64_t begin = 0, end = 0;
  std::uint64_t length = 0;  // how far the file is read
  bool first = false;  // begin is where a line begins
  bool last = false;
  // What reading it gave.
  std::vector<Fact> facts;
  PackedRoom room;  // where its string values are packed, when they are
  std::string tail;           // the last bytes consumed, up to 64
  std::uint64_t consumed = 0;  // just after the last line feed consumed
  std::uint64_t read_end = 0;  // how far the file was read, when it ended here
  bool owned = false;          // a line begins in it
  bool at_eof = false;         // the file ended inside this piece
  std::uint64_t skipped = 0;   // whole lines, not blank, that did not read as facts
  std::optional<Error> error;
};

// Each reading thread keeps its buffer and line reader across pieces.
struct PieceBuffer {
  std::unique_ptr<char[]> data;
  std::size_t cap = 0;
  JournalLineReader reader;
  // What the pieces read so far held, for the room the next one takes.
  std::uint64_t bytes = 0, facts = 0;
};

// Room for `more` facts after those `v` holds. Growing moves them with
// their values as they stand: a vector's own growth would unpack them.
void make_room(std::vector<Fact>& v, std::size_t more) {
  if (v.capacity() - v.size() >= more) return;
  std::vector<Fact> bigger;
  bigger.reserve(std::max(v.size() + more, 2 * v.capacity()));
  for (Fact& f : v) relocate(bigger.emplace_back(), f);
  v.swap(bigger);
}

void read_piece(Piece& pc, PieceBuffer& pb, bool pack) {
  pb.reader.drop_pending();  // of a piece that failed before
  pb.reader.pack_values(pack);
  PackedRoom* into = pack ? &pc.room : nullptr;
  struct Seen {
    PieceBuffer& pb;
    Piece& pc;
    std::uint64_t from;
    ~Seen() {
      pb.bytes += pc.consumed > from ? pc.consumed - from : 0;
      pb.facts += pc.facts.size();
    }
  } seen{pb, pc, pc.first ? pc.begin : pc.begin - 1};
  // A piece that does not begin a line starts one byte early: its first
  // line begins after the first line feed from there on.
  std::uint64_t pos = pc.first ? pc.begin : pc.begin - 1;
  std::uint64_t buf_at = pos;  // the file offset of the buffer's first byte
  // Room for the piece as the file's length had it, so a small read takes
  // a small buffer; a file grown since is read in more rounds.
  const std::uint64_t expect = pc.last ? (pc.length > pos ? pc.length - pos : 0) : pc.end + kSlack - pos;
  const std::size_t want = static_cast<std::size_t>(std::clamp<std::uint64_t>(expect + 1, kMinChunk, kMaxBuffer));
  if (pb.cap < want) {
    pb.data.reset(new char[want]);
    pb.cap = want;
  }
  // As many facts as lines of the length read so far fill it, and a
  // little more; a piece of shorter lines grows its list.
  const std::uint64_t line = pb.facts >= 64 ? std::max<std::uint64_t>(pb.bytes / pb.facts, 32) : 128;
  const std::uint64_t span = std::min<std::uint64_t>(expect, std::size_t{4} << 20);
  pc.facts.reserve(static_cast<std::size_t>(span / line + span / line / 8 + 16));
  // Made values' strings take about as much as the lines they come from.
  if (!pack) heap_room::make(static_cast<std::size_t>(span));
  pc.owned = pc.first;
  pc.consumed = pos;
  std::size_t carry = 0;
  for (;;) {
    if (carry == pb.cap) {  // one line longer than the buffer
      std::unique_ptr<char[]> bigger(new char[pb.cap * 2]);
      std::memcpy(bigger.get(), pb.data.get(), carry);
      pb.data = std::move(bigger);
      pb.cap *= 2;
    }
    // A piece before the last reads a little past its end, enough for
    // the line it ends in as a rule, not a whole buffer more.
    std::size_t room = pb.cap - carry;
    if (!pc.last) {
      std::uint64_t need = pc.end + kSlack > pos ? pc.end + kSlack - pos : 0;
      room = static_cast<std::size_t>(std::min<std::uint64_t>(room, std::max<std::uint64_t>(need, kMinChunk)));
    } else {
      room = static_cast<std::size_t>(std::min<std::uint64_t>(room, pc.length > pos ? pc.length - pos : 0));
    }
    ssize_t n = room == 0 ? 0 : ::pread(pc.fd, pb.data.get() + carry, room, static_cast<off_t>(pos));
    if (n < 0) {
      if (errno == EINTR) continue;
      pc.error = sys_error();
      return;
    }
    const char* b = pb.data.get();
    const char* e = b + carry + static_cast<std::size_t>(n);
    const char* line = b;
    pos += static_cast<std::uint64_t>(n);
    if (n == 0 && !pc.owned) {
      pc.at_eof = true;
      pc.read_end = buf_at;
      return;
    }
    if (!pc.owned) {
      // The first line feed at or after begin - 1, where it still starts a
      // line of this piece; the bytes before it end the piece before.
      const char* limit =
          pc.last ? e : b + std::min<std::uint64_t>(static_cast<std::uint64_t>(e - b), pc.end - 1 - buf_at);
      const void* lf = std::memchr(b, '\n', static_cast<std::size_t>(limit - b));
      if (!lf) {
        if (limit != e) return;  // the piece holds no line's beginning
        buf_at = pos;
        continue;
      }
      line = static_cast<const char*>(lf) + 1;
      pc.consumed = buf_at + static_cast<std::uint64_t>(line - b);
      pc.owned = true;
    }
    const char* first = line;
    bool done = false;
    for (;;) {
      if (!pc.last && buf_at + static_cast<std::uint64_t>(line - b) >= pc.end) {
        done = true;  // the rest begins the next piece's lines
        break;
      }
      const void* lf = std::memchr(line, '\n', static_cast<std::size_t>(e - line));
      if (!lf) break;
      const char* stop = static_cast<const char*>(lf);
      make_room(pc.facts, 1);
      if (!read_line(pb.reader, std::string_view(line, static_cast<std::size_t>(stop - line)), pc.facts) &&
          stop != line)
        ++pc.skipped;
      line = stop + 1;
    }
    if (line != first) push_tail(pc.tail, std::string_view(first, static_cast<std::size_t>(line - first)));
    pc.consumed = buf_at + static_cast<std::uint64_t>(line - b);
    if (done || n != 0) pb.reader.take_texts(pc.facts, into);  // before the buffer is read into again
    if (done) return;
    if (n == 0) {
      // The end of the file: a last line without its line feed counts, but
      // is not consumed.
      make_room(pc.facts, 1);
      read_line(pb.reader, std::string_view(line, static_cast<std::size_t>(e - line)), pc.facts);
      pb.reader.take_texts(pc.facts, into);
      pc.at_eof = true;
      pc.read_end = buf_at + static_cast<std::uint64_t>(e - b);
      return;
    }
    carry = static_cast<std::size_t>(e - line);
    std::memmove(pb.data.get(), line, carry);
    buf_at += static_cast<std::uint64_t>(line - b);
  }
}

// One file to read from `base`, and what reading it gave.
struct FileRead {
  std::string path;
  std::unique_ptr<Fd> fd;
  std::uint64_t base = 0;
  std::uint64_t length = 0;  // where its whole batches ended before the read
  std::string tail;          // the consumed bytes' last 64, from before `base` on
  std::uint64_t consumed = 0;
  std::uint64_t read_end = 0;
  std::uint64_t skipped = 0;
};

void add_skipped(const std::vector<FileRead>& files, std::map<std::string, std::uint64_t>& counts) {
  for (const FileRead& f : files)
    if (f.skipped > 0) counts[f.path] += f.skipped;
}

// Reads the files' lines from their bases to their ends and gives their
// facts to the sink in file order, each file's in line order: the order a
// single reader gives them in. Large files are cut into pieces at line
// ends; the pieces are read on up to `threads` threads, a bounded number
// ahead of the sink. With `pack`, string values come packed (FactPieces).
Result<void> read_files(std::vector<FileRead>& files, const FactPiecesSink& sink, unsigned threads,
                        std::size_t piece_bytes, std::size_t sink_batch, bool pack) {
  std::vector<Piece> pieces;
  std::vector<std::size_t> owner;  // the file of each piece
  std::uint64_t bytes = 0;
  for (std::size_t i = 0; i < files.size(); ++i) {
    FileRead& f = files[i];
    std::uint64_t span = f.length > f.base ? f.length - f.base : 0;
    bytes += span;
    std::uint64_t count = std::max<std::uint64_t>(1, (span + piece_bytes - 1) / piece_bytes);
    for (std::uint64_t k = 0; k < count; ++k) {
      Piece& pc = pieces.emplace_back();
      pc.fd = f.fd->get();
      pc.length = f.length;
      pc.begin = f.base + k * piece_bytes;
      pc.end = pc.begin + piece_bytes;
      pc.first = k == 0;
      pc.last = k + 1 == count;
      owner.push_back(i);
    }
  }
  const std::size_t total = pieces.size();
  // A thread for every piece's worth of bytes, so a small read stays on
  // the caller's.
  threads = static_cast<unsigned>(std::min<std::uint64_t>(threads, bytes / piece_bytes + 1));
  const std::size_t ahead = std::size_t{2} * std::max(threads, 1u);

  std::mutex mu;
  std::condition_variable work_cv, done_cv;
  std::vector<char> ready(total, 0);
  std::size_t next = 0, given = 0;
  // Who waits, so that nobody is woken for nothing piece after piece.
  std::size_t idle = 0, awaited = total;
  bool stop = false;
  std::vector<std::thread> workers;
  auto join = [&] {
    {
      std::lock_guard<std::mutex> g(mu);
      stop = true;
    }
    work_cv.notify_all();
    for (auto& t : workers) t.join();
    workers.clear();
  };
  struct Joiner {
    decltype(join)& j;
    ~Joiner() { j(); }
  } joiner{join};
  if (threads > 1) {
    for (unsigned t = 0; t < threads; ++t)
      workers.emplace_back([&] {
        PieceBuffer pb;
        for (;;) {
          std::size_t i;
          {
            std::unique_lock<std::mutex> g(mu);
            ++idle;
            work_cv.wait(g, [&] { return stop || (next < total && next < given + ahead); });
            --idle;
            if (stop) return;
            i = next++;
          }
          read_piece(pieces[i], pb, pack);
          bool wake;
          {
            std::lock_guard<std::mutex> g(mu);
            ready[i] = 1;
            wake = awaited == i;
          }
          if (wake) done_cv.notify_one();
        }
      });
  }

  PieceBuffer own;
  // The pieces' facts go to the sink in batches of a few tens of thousands,
  // as the pieces they were read in: a log folds such a batch on several
  // threads, a piece at a time on one.
  FactPieces pending;
  std::size_t pending_facts = 0;
  auto flush_pending = [&] {
    if (pending.facts.empty()) return;
    sink(pending);
    pending.facts.clear();
    pending.room.clear();
    pending_facts = 0;
  };
  auto give = [&](Piece& pc) {
    for (auto& b : pc.room) pending.room.push_back(std::move(b));
    pc.room.clear();
    if (pc.facts.empty()) return;
    pending_facts += pc.facts.size();
    pending.facts.push_back(std::move(pc.facts));
    if (pending_facts >= sink_batch) flush_pending();
  };
  std::size_t ended = files.size();  // the file whose end was met, skipping its later pieces
  for (std::size_t i = 0; i < total; ++i) {
    if (threads > 1) {
      std::unique_lock<std::mutex> g(mu);
      awaited = i;
      done_cv.wait(g, [&] { return ready[i] != 0; });
      awaited = total;
    } else {
      read_piece(pieces[i], own, pack);
    }
    Piece& pc = pieces[i];
    FileRead& f = files[owner[i]];
    if (pc.error) {
      flush_pending();
      return *pc.error;
    }
    if (ended != owner[i]) {
      // A file that ended early (cut short while read) leaves its later
      // pieces nothing of their own.
      give(pc);
      f.skipped += pc.skipped;
      if (pc.owned) {
        push_tail(f.tail, pc.tail);
        f.consumed = pc.consumed;
      }
      if (pc.at_eof) {
        f.read_end = pc.read_end;
        ended = owner[i];
      }
    }
    std::vector<Fact>().swap(pc.facts);
    pc.room.clear();
    if (threads > 1) {
      bool wake;
      {
        std::lock_guard<std::mutex> g(mu);
        given = i + 1;
        wake = idle > 0 && next < total;
      }
      if (wake) work_cv.notify_one();
    }
  }
  flush_pending();
  // Reading threads that read much leave their arenas' freed room behind
  // them (the pieces' fact lists, their buffers); the next steps of an
  // open fill the main heap's top, so that stays.
  join();
  if (threads > 1 && bytes >= kGiveBackAfter) heap_room::give_back_freed(kKeepTop);
  return {};
}


// A sink of pieces that hands `sink` each batch as one list.
FactPiecesSink in_one_list(const FactSink& sink) {
  return [&sink, batch = std::vector<Fact>()](FactPieces& cut) mutable {
    std::vector<std::vector<Fact>>& pieces = cut.facts;
    if (pieces.size() == 1) {
      sink(pieces.front());
      return;
    }
    std::size_t n = 0;
    for (const std::vector<Fact>& p : pieces) n += p.size();
    // A sink that folds leaves the room, whose pages are in memory
    // already: the next batch reuses it.
    batch.clear();
    batch.reserve(n);
    for (std::vector<Fact>& p : pieces) {
      batch.insert(batch.end(), std::make_move_iterator(p.begin()), std::make_move_iterator(p.end()));
      std::vector<Fact>().swap(p);
    }
    sink(batch);
  };
}

// The file's last bytes, read backwards from `end` in growing pieces, never
// below `floor`.
class Backwards {
 public:
  Backwards(int fd, std::uint64_t floor, std::uint64_t end) : fd_(fd), floor_(floor), pos_(end), end_(end) {}
  // The byte at `at` (floor <= at < end).
  Result<char> at(std::uint64_t at) {
    ORV_TRY(reach(at));
    return buf_[static_cast<std::size_t>(at - pos_)];
  }
  // The bytes from `from` to `to`, valid until the next call.
  Result<std::string_view> bytes(std::uint64_t from, std::uint64_t to) {
    ORV_TRY(reach(from));
    return std::string_view(buf_).substr(static_cast<std::size_t>(from - pos_), static_cast<std::size_t>(to - from));
  }
  // Just after the last line feed before `at`; the floor when there is none.
  Result<std::uint64_t> line_start(std::uint64_t at) {
    for (;;) {
      const std::size_t upto = static_cast<std::size_t>(at - pos_);
      const std::size_t lf = upto == 0 ? std::string::npos : buf_.rfind('\n', upto - 1);
      if (lf != std::string::npos) return pos_ + lf + 1;
      if (pos_ == floor_) return floor_;
      ORV_TRY(reach(pos_ - 1));
    }
  }

 private:
  Result<void> reach(std::uint64_t at) {
    while (at < pos_) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(chunk_, pos_ - floor_));
      std::string more(n, '\0');
      ORV_ASSIGN(std::size_t got, pread_full(fd_, more.data(), n, pos_ - n));
      if (got != n) return Error::journal("the file got shorter while it was read");
      buf_.insert(0, more);
      pos_ -= n;
      chunk_ = std::min(chunk_ * 2, kMaxChunk);
    }
    return {};
  }
  int fd_;
  std::uint64_t floor_, pos_, end_;
  std::size_t chunk_ = 512;
  std::string buf_;  // the bytes from pos_ to end_
};

// The sequence number of the last line before `end` that reads as a fact
// of `dev` (a complete last line without its line feed counts); none when
// no line does. Reads backwards, so it usually costs one small read.
constexpr std::uint64_t kAgainFloor = std::uint64_t{1} << 52;

Result<std::optional<std::uint64_t>> last_seq_of(int fd, std::uint64_t end, std::string_view dev) {
  Backwards back(fd, 0, end);
  for (std::uint64_t stop = end;;) {
    ORV_ASSIGN(std::uint64_t start, back.line_start(stop));
    ORV_ASSIGN(std::string_view line, back.bytes(start, stop));
    if (!line.empty()) {
      auto f = read_fact(line);
      if (f.ok() && f.value().dev == dev) return std::optional<std::uint64_t>(f.value().seq);
    }
    if (start == 0) return std::optional<std::uint64_t>();
    stop = start - 1;
  }
}

Result<std::vector<std::string>> list_files(const std::string& dir) {
  ORV_ASSIGN(std::vector<std::string> names, journal_file_names(dir));
  std::vector<std::string> paths;
  paths.reserve(names.size());
  for (const auto& n : names) paths.push_back(dir + "/" + n);
  return paths;
}

}  // namespace

Result<std::uint64_t> whole_end(int fd, std::uint64_t floor, std::uint64_t length) {
  if (length <= floor) return length;
  Backwards back(fd, floor, length);
  // Whether the line that starts at `at` says more follow.
  auto more_at = [&](std::uint64_t at) -> Result<bool> {
    if (at >= length) return false;
    ORV_ASSIGN(char c, back.at(at));
    return c == kMore;
  };
  ORV_ASSIGN(char last, back.at(length - 1));
  const bool ended = last == '\n';
  ORV_ASSIGN(std::uint64_t line, back.line_start(ended ? length - 1 : length));
  ORV_ASSIGN(bool open, more_at(line));
  if (!open && !ended && line > floor) {
    // Cut inside, or before the line feed of, the line that ends a batch.
    ORV_ASSIGN(std::uint64_t before, back.line_start(line - 1));
    ORV_ASSIGN(bool more, more_at(before));
    if (more) {
      open = true;
      line = before;
    }
  }
  if (!open) return length;
  // Back over the lines before it that say more follow.
  while (line > floor) {
    ORV_ASSIGN(std::uint64_t before, back.line_start(line - 1));
    ORV_ASSIGN(bool more, more_at(before));
    if (!more) break;
    line = before;
  }
  return line;
}


FileJournal::FileJournal(std::string dir)
    : dir_(std::move(dir)), read_threads_(readers_for(std::thread::hardware_concurrency())) {}

std::string FileJournal::lock_path() const { return dir_ + "/journal.lock"; }

std::string FileJournal::file_name(std::string_view dev) {
  std::string out;
  out.reserve(dev.size() + 6);
  std::size_t i = 0;
  while (i < dev.size()) {
    unsigned char c = static_cast<unsigned char>(dev[i]);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-') {
      out.push_back(static_cast<char>(c));
      ++i;
    } else {
      next_scalar(dev, i);  // one "_" for the whole character
      out.push_back('_');
    }
  }
  out += ".jsonl";
  return out;
}

namespace {

std::vector<const Fact*> refs_of(const std::vector<Fact>& facts) {
  std::vector<const Fact*> refs;
  refs.reserve(facts.size());
  for (const Fact& f : facts) refs.push_back(&f);
  return refs;
}

}  // namespace

Result<void> FileJournal::append(const std::vector<Fact>& facts) { return append_refs(refs_of(facts)); }

Result<void> FileJournal::append_refs(const std::vector<const Fact*>& facts) {
  return append_checked(facts, [](std::string_view) { return true; });
}

Result<void> FileJournal::append_taken_back(const std::vector<Fact>& facts) {
  return append_checked(refs_of(facts), [](std::string_view) { return false; });
}

Result<void> FileJournal::append_from_peers(const std::vector<Fact>& facts, std::string_view own) {
  return append_checked(refs_of(facts), [own](std::string_view dev) { return dev == own; });
}

Result<void> FileJournal::append_checked(const std::vector<const Fact*>& facts,
                                         const std::function<bool(std::string_view dev)>& one_writer) {
  if (facts.empty()) return {};
  for (const Fact* f : facts)
    if (f->dev.empty()) return Error::journal("a fact without a device id cannot be stored");
  const bool defer = defers_here();
  ORV_ASSIGN(FileLock lock, FileLock::acquire(lock_path(), LockMode::Shared));
  // Per file (two ids may share one), its devices in order, each device's
  // facts in order.
  std::map<std::string, std::map<std::string_view, std::vector<const Fact*>>> by_file;
  for (const Fact* f : facts) by_file[file_name(f->dev)][f->dev].push_back(f);
  // Every file written keeps its lock until all are: a later one failing
  // cuts the earlier ones back, so the operation lands whole or not at all.
  // Files are locked in name order, so two appenders never wait on each
  // other crosswise.
  struct Written {
    FileLock lock;
    Fd fd;
    std::uint64_t begin;
    std::string path;
    // Its length and times once written, when its own append was all that changed it.
    std::optional<Seen> after;
    std::string name;
    // Its stat just before and just after the one write, for the witness.
    std::optional<std::pair<struct stat, struct stat>> seen;
  };
  std::vector<Written> written;
  auto cut_back = [&written] {
    for (Written& w : written)
      if (::ftruncate(w.fd.get(), static_cast<off_t>(w.begin)) == 0) ::fsync(w.fd.get());
  };
  std::string data;
  for (const auto& [name, devices] : by_file) {
    std::string path = dir_ + "/" + name;
    auto fail = [&](Error e) -> Result<void> {
      cut_back();
      return e;
    };
    auto locked = FileLock::acquire(path, LockMode::Exclusive);
    if (!locked.ok()) return fail(fdio::about(path, locked.error()));
    FileLock file_lock = std::move(locked).value();
    Fd out(open_retry(path, O_RDWR | O_APPEND));
    if (!out.ok()) return fail(sys_error(path));
    struct stat st {};
    if (::fstat(out.get(), &st) != 0) return fail(sys_error(path));
    std::uint64_t begin = static_cast<std::uint64_t>(st.st_size);
    const bool was_known = known_state(path, seen_of(st));
    // A final batch cut short was never reported written, and its writer
    // is gone (it held this lock): it goes, so that no later line
    // completes it.
    auto whole = whole_end(out.get(), 0, begin);
    if (!whole.ok()) return fail(std::move(whole).error());
    if (whole.value() < begin) {
      if (::ftruncate(out.get(), static_cast<off_t>(whole.value())) != 0) return fail(sys_error(path));
      begin = whole.value();
    }
    data.clear();
    // A line left incomplete by a writer that died gets its line feed
    // first, so the new facts start on a line of their own.
    if (begin > 0) {
      char last = '\n';
      auto r = pread_full(out.get(), &last, 1, begin - 1);
      if (r.ok() && r.value() == 1 && last != '\n') data.push_back('\n');
    }
    for (const auto& [dev, list] : devices) {
      // The store numbers its facts above the highest it holds of its
      // device: a file already past that was written by someone else under
      // this id. Rows written again (numbers from 2^52 on) say nothing of
      // the writer.
      if (!one_writer(dev) || list.front()->seq >= kAgainFloor) continue;
      auto top = last_seq_of(out.get(), begin, dev);
      if (!top.ok()) return fail(std::move(top).error());
      if (top.value() && *top.value() < kAgainFloor && *top.value() >= list.front()->seq)
        return fail(Error::journal("another process writes as device " + std::string(dev)));
    }
    // A large batch goes out in pieces rather than as one text of its
    // size: every line but the last says more follow, so a writer killed
    // between two pieces leaves a final batch cut short at worst, as one
    // killed inside a single write would.
    auto cut_short = [&](const Error& e) {
      // Cut short (disk full, file too large): no part of it stays.
      if (::ftruncate(out.get(), static_cast<off_t>(begin)) == 0) ::fsync(out.get());
      return fail(fdio::about(path, e));
    };
    // The witness hears of a file written in one go, with its stats right
    // before and right after the write: nothing else can have changed it
    // in between, or after, and left the second stat as it is, unless
    // stamped within the write's own clock tick.
    bool one_write = witness_.wrote && !inside_write_ && begin == static_cast<std::uint64_t>(st.st_size);
    std::size_t last = 0;  // where the last line starts
    for (const auto& [dev, list] : devices) {
      for (const Fact* f : list) {
        if (data.size() >= kWritePiece) {
          if (auto piece = write_all(out.get(), data); !piece.ok()) return cut_short(piece.error());
          data.clear();
          one_write = false;
        }
        last = data.size();
        data.push_back(kMore);
        write_fact_to(data, *f);
        data.push_back('\n');
      }
    }
    data.erase(last, 1);  // the last line ends the batch
    Result<void> wrote;
    std::optional<std::pair<struct stat, struct stat>> seen;
    if (!inside_write_) {
      struct stat before {};
      one_write = one_write && ::fstat(out.get(), &before) == 0;
      wrote = write_all(out.get(), data);
      struct stat now {};
      if (wrote.ok() && one_write && ::fstat(out.get(), &now) == 0) seen.emplace(before, now);
    } else {
      const std::size_t half = data.size() / 2;
      wrote = write_all(out.get(), std::string_view(data).substr(0, half));
      if (wrote.ok()) inside_write_(path);
      if (wrote.ok()) wrote = write_all(out.get(), std::string_view(data).substr(half));
    }
    if (wrote.ok() && !defer && ::fsync(out.get()) != 0) wrote = sys_error(path);
    if (!wrote.ok()) return cut_short(wrote.error());
    // The file as this append left it: when nothing else had changed it
    // since it was read, it still holds nothing the reader lacks.
    std::optional<Seen> after;
    if (was_known && begin == static_cast<std::uint64_t>(st.st_size) && ::fstat(out.get(), &st) == 0)
      after = seen_of(st);
    written.push_back(Written{std::move(file_lock), std::move(out), begin, path, after, name, seen});
  }
  if (witness_.wrote)
    for (const Written& w : written)
      if (w.seen) witness_.wrote(w.name, w.seen->first, w.seen->second, defer);
  for (const Written& w : written) {
    if (w.after)
      appended_[w.path] = *w.after;
    else
      appended_.erase(w.path);
  }
  if (defer) {
    std::vector<Fd> files;
    for (Written& w : written) files.push_back(std::move(w.fd));
    keep_for_flush(std::move(files));
    return {};
  }
  for (Written& w : written)
    if (!w.fd.close()) {
      cut_back();
      return sys_error();
    }
  return {};
}

void FileJournal::defer_flush_on(std::thread::id thread) {
  std::lock_guard<std::mutex> hold(flush_mu_);
  if (std::find(defer_on_.begin(), defer_on_.end(), thread) == defer_on_.end()) defer_on_.push_back(thread);
}

bool FileJournal::defers_here() const {
  std::lock_guard<std::mutex> hold(flush_mu_);
  return std::find(defer_on_.begin(), defer_on_.end(), std::this_thread::get_id()) != defer_on_.end();
}

void FileJournal::keep_for_flush(std::vector<Fd> files) {
  std::lock_guard<std::mutex> hold(flush_mu_);
  for (Fd& f : files) unflushed_.push_back(std::move(f));
  ++written_;
}

std::uint64_t FileJournal::written_count() const {
  std::lock_guard<std::mutex> hold(flush_mu_);
  return written_;
}

std::uint64_t FileJournal::flushed_count() const {
  std::lock_guard<std::mutex> hold(flush_mu_);
  return flushed_;
}

Result<void> FileJournal::flush_pending() {
  std::lock_guard<std::mutex> one(flushing_mu_);
  std::vector<Fd> files;
  std::uint64_t upto = 0;
  {
    std::lock_guard<std::mutex> hold(flush_mu_);
    files.swap(unflushed_);
    upto = written_;
  }
  // One descriptor of a file flushes every write made to it, so a file
  // written by several appends costs one flush.
  std::set<std::pair<dev_t, ino_t>> done;
  for (Fd& f : files) {
    struct stat st {};
    if (::fstat(f.get(), &st) != 0) return sys_error(dir_);
    if (done.insert({st.st_dev, st.st_ino}).second && ::fsync(f.get()) != 0) return sys_error(dir_);
    if (!f.close()) return sys_error(dir_);
  }
  {
    std::lock_guard<std::mutex> hold(flush_mu_);
    flushed_ = std::max(flushed_, upto);
  }
  if (witness_.flushed) witness_.flushed();
  return {};
}

Result<void> FileJournal::load_into(const FactSink& sink) {
  ORV_ASSIGN(std::vector<std::string> paths, list_files(dir_));
  // A bounded number of files open at a time: a folder may hold many devices.
  for (std::size_t from = 0; from < paths.size(); from += kOpenFiles) {
    std::vector<FileRead> files;
    for (std::size_t i = from; i < std::min(paths.size(), from + kOpenFiles); ++i) {
      FileRead& f = files.emplace_back();
      f.path = paths[i];
      f.fd = std::make_unique<Fd>(open_retry(f.path, O_RDONLY));
      if (!f.fd->ok()) return sys_error(f.path);
      struct stat st {};
      const std::uint64_t length = ::fstat(f.fd->get(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
      ORV_ASSIGN(f.length, whole_end(f.fd->get(), 0, length));
    }
    ORV_TRY(read_files(files, in_one_list(sink), read_threads_, piece_bytes_, sink_batch_, false));
    add_skipped(files, skipped_lines_);
  }
  return {};
}

bool FileJournal::cut_back(std::string_view dev) const { return cut_back_.count(dir_ + "/" + file_name(dev)) != 0; }

FileJournal::Seen FileJournal::seen_of(const struct stat& st) {
  return Seen{static_cast<std::uint64_t>(st.st_size), {st.st_mtim.tv_sec, st.st_mtim.tv_nsec},
              {st.st_ctim.tv_sec, st.st_ctim.tv_nsec}};
}

bool FileJournal::known_state(const std::string& path, const Seen& seen) const {
  if (auto mark = marks_.find(path); mark != marks_.end() && mark->second.size == seen.size &&
                                     mark->second.modified == seen.modified && mark->second.changed == seen.changed)
    return true;
  auto own = appended_.find(path);
  return own != appended_.end() && own->second == seen;
}

bool FileJournal::unchanged_since_load() const {
  auto paths = list_files(dir_);
  if (!paths.ok()) return false;
  for (const std::string& path : paths.value()) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return false;
    if (!known_state(path, seen_of(st)))
      return false;
  }
  return true;
}

// A sink of one list moves the facts on: their values are made as read.
Result<void> FileJournal::load_new_into(const FactSink& sink) { return read_new(in_one_list(sink), false); }

Result<void> FileJournal::load_new_into_pieces(const FactPiecesSink& sink) { return read_new(sink, true); }

Result<void> FileJournal::read_new(const FactPiecesSink& sink, bool pack) {
  ORV_ASSIGN(std::vector<std::string> paths, list_files(dir_));
  std::map<std::string, FileMark> updates;
  std::set<std::string> cut;
  for (std::size_t from = 0; from < paths.size();) {
    std::vector<FileRead> files;
    std::vector<Seen> seen;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> read_files_of;
    for (; from < paths.size() && files.size() < kOpenFiles; ++from) {
      const std::string& path = paths[from];
      struct stat st {};
      if (::stat(path.c_str(), &st) != 0) return sys_error(path);
      const Seen now = seen_of(st);
      const std::uint64_t length = now.size;
      // Unchanged only when its change time is the same too: a rewrite in
      // place of the same length may have put its modification time back.
      auto mark = marks_.find(path);
      if (mark != marks_.end() && mark->second.size == length && mark->second.modified == now.modified &&
          mark->second.changed == now.changed)
        continue;

      auto in = std::make_unique<Fd>(open_retry(path, O_RDONLY));
      if (!in->ok()) return sys_error(path);
      struct stat opened {};
      if (::fstat(in->get(), &opened) != 0) return sys_error(path);
      const std::pair<std::uint64_t, std::uint64_t> file{static_cast<std::uint64_t>(opened.st_dev),
                                                         static_cast<std::uint64_t>(opened.st_ino)};
      FileRead& f = files.emplace_back();
      f.path = path;
      if (mark != marks_.end()) {
        // The bytes before the mark must still be the ones we read, in the
        // file we read them from.
        const FileMark& m = mark->second;
        bool kept = false;
        if (m.offset <= length && (!m.file || *m.file == file)) {
          std::string seen(m.tail.size(), '\0');
          ORV_ASSIGN(std::size_t got, pread_full(in->get(), seen.data(), seen.size(), m.offset - m.tail.size()));
          kept = got == seen.size() && seen == m.tail;
        }
        if (kept && m.size < length) {
          // Grown: read on from the mark.
          f.base = m.offset;
          f.tail = m.tail;
        } else if (!kept || length < std::max(m.offset, m.given) || m.given > m.offset) {
          // Read whole again, and facts given of it before may be gone: an
          // append cut back, a file rewritten. A final batch cut short
          // that went (it was never given) is no such loss.
          cut.insert(path);
        }
      }
      ORV_ASSIGN(f.length, whole_end(in->get(), f.base, length));
      f.consumed = f.base;
      f.fd = std::move(in);
      seen.push_back(now);
      read_files_of.push_back(file);
    }
    ORV_TRY(read_files(files, sink, read_threads_, piece_bytes_, sink_batch_, pack));
    add_skipped(files, skipped_lines_);
    for (std::size_t i = 0; i < files.size(); ++i) {
      // A complete last line whose line feed is not written yet was given
      // too, but not consumed: it is read again next time. A final batch
      // cut short is neither: the next visit looks again once the file
      // changed.
      FileMark next;
      next.tail = std::move(files[i].tail);
      next.offset = files[i].consumed;
      next.given = files[i].read_end;
      next.size = files[i].read_end < files[i].length ? files[i].read_end : seen[i].size;
      next.modified = seen[i].modified;
      next.changed = seen[i].changed;
      next.file = read_files_of[i];
      updates[files[i].path] = std::move(next);
    }
  }
  for (auto& [path, m] : updates) {
    appended_.erase(path);
    marks_[path] = std::move(m);
  }
  cut_back_ = std::move(cut);
  return {};
}

Result<RemoveResult> FileJournal::remove(const std::vector<Fact>& facts) {
  RemoveResult out;
  if (facts.empty()) return out;
  std::map<std::string_view, std::map<std::uint64_t, const Fact*>> wanted;
  for (const Fact& f : facts) wanted[f.dev][f.seq] = &f;  // a later one of the same pair counts
  ORV_ASSIGN(FileLock lock, FileLock::acquire(lock_path(), LockMode::Exclusive));
  for (const auto& [dev, by_seq] : wanted) {
    const std::string name = file_name(dev);
    const std::string path = dir_ + "/" + name;
    ORV_ASSIGN(std::optional<std::string> bytes, fs::read_file_if_exists(path));
    if (!bytes) continue;
    std::string_view all = *bytes;
    std::string kept;
    kept.reserve(all.size());
    std::uint64_t dropped = 0;
    std::size_t i = 0;
    while (i < all.size()) {
      std::size_t lf = all.find('\n', i);
      std::size_t end = lf == std::string_view::npos ? all.size() : lf + 1;
      std::string_view line = all.substr(i, (lf == std::string_view::npos ? all.size() : lf) - i);
      bool drop = false;
      if (!line.empty()) {
        auto f = read_fact(line);
        if (f.ok()) {
          auto w = by_seq.find(f.value().seq);
          drop = w != by_seq.end() && *w->second == f.value();
        }
      }
      if (drop) {
        ++dropped;
        // The batch's last line gone: the kept line before it, of the same
        // batch, ends it now.
        if ((line.empty() || line.front() != kMore) && !kept.empty() && kept.back() == '\n') {
          const std::size_t lf = kept.size() >= 2 ? kept.rfind('\n', kept.size() - 2) : std::string::npos;
          const std::size_t start = lf == std::string::npos ? 0 : lf + 1;
          if (kept[start] == kMore) kept.erase(start, 1);
        }
      } else {
        kept.append(all.substr(i, end - i));  // byte for byte, line feed included
      }
      i = end;
    }
    if (dropped == 0) continue;
    const std::string tmp = dir_ + "/." + name + ".tmp";
    ORV_TRY(fs::write_synced(tmp, kept));
    if (before_replace_) before_replace_(path);
    // An append that did not take the lock would be lost by the rename:
    // leave the file to it and tell the caller.
    auto now = fs::file_size(path);
    if (!now.ok() || now.value() != all.size()) {
      ::unlink(tmp.c_str());
      out.skipped.emplace_back(dev);
      continue;
    }
    ORV_TRY(fs::rename_over(tmp, path));
    marks_.erase(path);
    out.removed += dropped;
  }
  return out;
}

Result<std::vector<std::string>> journal_file_names(const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return sys_error(dir);
  std::vector<std::string> names;
  for (;;) {
    errno = 0;
    struct dirent* ent = ::readdir(d);
    if (!ent) break;
    if (ent->d_type == DT_DIR) continue;
    if (is_journal_file(ent->d_name)) names.emplace_back(ent->d_name);
  }
  ::closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace orvane
