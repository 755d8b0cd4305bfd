#include "file_journal.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "file_lock.h"
#include "fs.h"
#include "text.h"

namespace orvane {

namespace {

constexpr std::size_t kTailBytes = 64;
constexpr std::size_t kMaxChunk = std::size_t{4} << 20;
constexpr std::size_t kMinChunk = std::size_t{1} << 12;

Error sys_error() { return Error::journal(std::strerror(errno)); }

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }
  // Closes now, reporting a failure of the close itself.
  bool close() {
    int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
  }

 private:
  int fd_;
};

int open_retry(const std::string& path, int flags, mode_t mode = 0644) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Reads up to n bytes at off; fewer only at the end of the file.
Result<std::size_t> pread_full(int fd, char* out, std::size_t n, std::uint64_t off) {
  std::size_t got = 0;
  while (got < n) {
    ssize_t r = ::pread(fd, out + got, n - got, static_cast<off_t>(off + got));
    if (r < 0) {
      if (errno == EINTR) continue;
      return sys_error();
    }
    if (r == 0) break;
    got += static_cast<std::size_t>(r);
  }
  return got;
}

Result<void> write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return sys_error();
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// Keeps the last 64 bytes of what `tail` held followed by `more`.
void push_tail(std::string& tail, std::string_view more) {
  if (more.size() >= kTailBytes) {
    tail.assign(more.substr(more.size() - kTailBytes));
    return;
  }
  tail.append(more);
  if (tail.size() > kTailBytes) tail.erase(0, tail.size() - kTailBytes);
}

// Reads the file from `start` to its end in big chunks and calls on_line for
// every line ended by a line feed (without it). What follows the last line
// feed is left in `rest`; the consumed bytes go through `tail` when given.
// Gives the number of bytes read.
template <class F>
Result<std::uint64_t> scan_lines(int fd, std::uint64_t start, std::uint64_t expected, std::string& rest,
                                 std::string* tail, F&& on_line) {
  std::size_t cap = static_cast<std::size_t>(std::clamp<std::uint64_t>(expected + 1, kMinChunk, kMaxChunk));
  std::unique_ptr<char[]> buf(new char[cap]);
  std::size_t carry = 0;
  std::uint64_t pos = start, total = 0;
  for (;;) {
    if (carry == cap) {  // one line longer than the buffer
      std::unique_ptr<char[]> bigger(new char[cap * 2]);
      std::memcpy(bigger.get(), buf.get(), carry);
      buf = std::move(bigger);
      cap *= 2;
    }
    ssize_t n = ::pread(fd, buf.get() + carry, cap - carry, static_cast<off_t>(pos));
    if (n < 0) {
      if (errno == EINTR) continue;
      return sys_error();
    }
    if (n == 0) break;
    pos += static_cast<std::uint64_t>(n);
    total += static_cast<std::uint64_t>(n);
    const char* b = buf.get();
    const char* e = b + carry + static_cast<std::size_t>(n);
    const char* line = b;
    while (const void* lf = std::memchr(line, '\n', static_cast<std::size_t>(e - line))) {
      const char* end = static_cast<const char*>(lf);
      on_line(std::string_view(line, static_cast<std::size_t>(end - line)));
      line = end + 1;
    }
    if (tail && line != b) push_tail(*tail, std::string_view(b, static_cast<std::size_t>(line - b)));
    carry = static_cast<std::size_t>(e - line);
    std::memmove(buf.get(), line, carry);
  }
  rest.assign(buf.get(), carry);
  return total;
}

// Collects the facts of lines and hands them on in batches. Lines that do
// not read as facts (blank, damaged, cut inside a character) are skipped
// without a word.
class Batcher {
 public:
  explicit Batcher(const FactSink& sink) : sink_(sink) { batch_.reserve(kBatch); }
  void line(std::string_view line) {
    if (line.empty()) return;
    auto f = read_fact(line);
    if (!f.ok()) return;
    batch_.push_back(std::move(f).value());
    if (batch_.size() == kBatch) flush();
  }
  void flush() {
    if (batch_.empty()) return;
    sink_(batch_);
    batch_.clear();
  }

 private:
  static constexpr std::size_t kBatch = 4096;
  const FactSink& sink_;
  std::vector<Fact> batch_;
};

// The sequence number of the last line before `end` that reads as a fact
// of `dev` (a complete last line without its line feed counts); none when
// no line does. Reads backwards, so it usually costs one small read.
Result<std::optional<std::uint64_t>> last_seq_of(int fd, std::uint64_t end, std::string_view dev) {
  std::string buf;  // the bytes from `pos` up to the lines already looked at
  std::uint64_t pos = end;
  std::size_t chunk = kMinChunk;
  for (;;) {
    std::size_t lf = buf.rfind('\n');
    if (lf == std::string::npos && pos > 0) {
      std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(chunk, pos));
      std::string more(n, '\0');
      ORV_ASSIGN(std::size_t got, pread_full(fd, more.data(), n, pos - n));
      if (got != n) return Error::journal("the file got shorter while it was read");
      buf.insert(0, more);
      pos -= n;
      chunk = std::min(chunk * 2, kMaxChunk);
      continue;
    }
    std::string_view line = std::string_view(buf).substr(lf == std::string::npos ? 0 : lf + 1);
    if (!line.empty()) {
      auto f = read_fact(line);
      if (f.ok() && f.value().dev == dev) return std::optional<std::uint64_t>(f.value().seq);
    }
    if (lf == std::string::npos) return std::optional<std::uint64_t>();
    buf.resize(lf);
  }
}

Result<std::vector<std::string>> list_files(const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return sys_error();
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
  std::vector<std::string> paths;
  paths.reserve(names.size());
  for (const auto& n : names) paths.push_back(dir + "/" + n);
  return paths;
}

}  // namespace

FileJournal::FileJournal(std::string dir) : dir_(std::move(dir)) {}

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

Result<void> FileJournal::append(const std::vector<Fact>& facts) {
  if (facts.empty()) return {};
  for (const Fact& f : facts)
    if (f.dev.empty()) return Error::journal("a fact without a device id cannot be stored");
  ORV_ASSIGN(FileLock lock, FileLock::acquire(lock_path(), LockMode::Shared));
  std::map<std::string_view, std::vector<const Fact*>> by_dev;
  for (const Fact& f : facts) by_dev[f.dev].push_back(&f);
  std::string data;
  for (const auto& [dev, list] : by_dev) {
    std::string path = dir_ + "/" + file_name(dev);
    // Appenders of other devices share the journal lock; this one keeps
    // the device file to itself from the look at its end to the flush.
    ORV_ASSIGN(FileLock file_lock, FileLock::acquire(path, LockMode::Exclusive));
    Fd out(open_retry(path, O_RDWR | O_APPEND));
    if (!out.ok()) return sys_error();
    struct stat st {};
    if (::fstat(out.get(), &st) != 0) return sys_error();
    const std::uint64_t begin = static_cast<std::uint64_t>(st.st_size);
    data.clear();
    // A line left incomplete by a writer that died gets its line feed
    // first, so the new facts start on a line of their own.
    if (begin > 0) {
      char last = '\n';
      auto r = pread_full(out.get(), &last, 1, begin - 1);
      if (r.ok() && r.value() == 1 && last != '\n') data.push_back('\n');
    }
    // The store numbers its facts above the highest it holds of its device:
    // a file already past that was written by someone else under this id.
    ORV_ASSIGN(std::optional<std::uint64_t> top, last_seq_of(out.get(), begin, dev));
    if (top && *top >= list.front()->seq)
      return Error::journal("another process writes as device " + std::string(dev));
    for (const Fact* f : list) {
      write_fact_to(data, *f);
      data.push_back('\n');
    }
    auto written = write_all(out.get(), data);
    if (written.ok() && ::fsync(out.get()) != 0) written = sys_error();
    if (!written.ok()) {
      // Cut short (disk full, file too large): no part of it stays.
      if (::ftruncate(out.get(), static_cast<off_t>(begin)) == 0) ::fsync(out.get());
      return std::move(written).failure();
    }
    if (!out.close()) return sys_error();
  }
  return {};
}

Result<void> FileJournal::load_into(const FactSink& sink) {
  ORV_ASSIGN(std::vector<std::string> files, list_files(dir_));
  std::string rest;
  Batcher out(sink);
  for (const std::string& path : files) {
    Fd in(open_retry(path, O_RDONLY));
    if (!in.ok()) return sys_error();
    struct stat st {};
    std::uint64_t expected = ::fstat(in.get(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    ORV_TRY(scan_lines(in.get(), 0, expected, rest, nullptr, [&out](std::string_view line) { out.line(line); }));
    out.line(rest);  // a last line without its line feed counts
  }
  out.flush();
  return {};
}

Result<void> FileJournal::load_new_into(const FactSink& sink) {
  ORV_ASSIGN(std::vector<std::string> files, list_files(dir_));
  std::map<std::string, FileMark> updates;
  std::string rest;
  Batcher out(sink);
  for (const std::string& path : files) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return sys_error();
    const std::uint64_t length = static_cast<std::uint64_t>(st.st_size);
    const std::pair<std::int64_t, std::int64_t> modified{st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
    auto mark = marks_.find(path);
    if (mark != marks_.end() && mark->second.size == length && mark->second.modified == modified) continue;

    Fd in(open_retry(path, O_RDONLY));
    if (!in.ok()) return sys_error();
    std::uint64_t base = 0;
    FileMark next;
    if (mark != marks_.end() && mark->second.size < length) {
      // Grown: the bytes before the mark must still be the ones we read.
      const FileMark& m = mark->second;
      std::string seen(m.tail.size(), '\0');
      ORV_ASSIGN(std::size_t got, pread_full(in.get(), seen.data(), seen.size(), m.offset - m.tail.size()));
      if (got == seen.size() && seen == m.tail) {
        base = m.offset;
        next.tail = m.tail;
      }
    }
    ORV_ASSIGN(std::uint64_t read,
               scan_lines(in.get(), base, length > base ? length - base : 0, rest, &next.tail,
                          [&out](std::string_view line) { out.line(line); }));
    // A complete last line whose line feed is not written yet is given too,
    // but not consumed: it is read again next time.
    out.line(rest);
    next.offset = base + (read - rest.size());
    next.size = base + read;
    next.modified = modified;
    updates[path] = std::move(next);
  }
  out.flush();
  for (auto& [path, m] : updates) marks_[path] = std::move(m);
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

}  // namespace orvane
