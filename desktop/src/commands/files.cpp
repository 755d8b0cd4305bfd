/*
 * Keeps the program's data under one folder: facts in journal files by device, blobs named by
 * their hash, archive copies by ticket, and the settings object desktop.json. Each kind has a lock
 * of its own, though plain reads of desktop.json take none. Blobs and archive copies are written
 * through a temporary file, and one already there is left as it is. Appending facts is the
 * intricate path: rows stored earlier are dropped so that a batch can be offered again. open_files
 * makes the folders the others work in, and failures come back as texts.
 */
#include "commands/files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>

#include <atomic>
#include <set>
#include <system_error>

#include "base/base64.h"
#include "base/digest.h"
#include "base/text.h"
#include "common/secrets.h"
#include "log/fs.h"

namespace orvane::desktop {

namespace fsys = std::filesystem;
using runner::failure;

namespace {

runner::Failure journal_failure(const Error& e) { return {e.message()}; }
runner::Failure journal_failure(std::string text) { return {Error::journal(std::move(text)).message()}; }

std::string facts_text(const std::vector<Fact>& facts) {
  std::string out = "[";
  for (std::size_t i = 0; i < facts.size(); ++i) {
    if (i) out += ',';
    write_fact_to(out, facts[i]);
  }
  out += ']';
  return out;
}

bool is_hex(char c) { return hex_value(c) >= 0; }

// Takes 64 hex digits in either case. The hash becomes a file name, so this also keeps out slashes
// and dots.
bool valid_blob_hash(std::string_view h) {
  if (h.size() != 64) return false;
  for (char c : h)
    if (!is_hex(c)) return false;
  return true;
}

// A temporary name no other writer of the folder uses: this process's id
// and a counter, created exclusively.
std::string unique_tmp(const fsys::path& target) {
  // For the target "a", process 41 gives a.41.1.tmp, then a.41.2.tmp: the id separates processes,
  // the atomic counter separates threads.
  static std::atomic<std::uint64_t> counter{0};
  return target.string() + "." + std::to_string(::getpid()) + "." + std::to_string(++counter) + ".tmp";
}

// Writes `bytes` to a fresh temporary sibling, flushed, and renames it over
// `target`; the temporary file is removed on a failure.
TextResult<> write_through_unique_tmp(const fsys::path& target, std::string_view bytes) {
  auto r = runner::write_file_via(unique_tmp(target), target, bytes, 0644);
  if (!r.ok()) return journal_failure(r.error().text);
  return {};
}

bool exists_at(const fsys::path& p) {
  std::error_code ec;
  // Looks at the entry itself, so a dangling symbolic link counts as there. A status that cannot
  // be read counts as absent, and the callers then go on to write.
  return fsys::symlink_status(p, ec).type() != fsys::file_type::not_found && !ec;
}

}  // namespace

// The other three members are built from data_dir, so it has to stay declared before them in the
// class: members are initialised in the order of their declaration.
Files::Files(fsys::path data)
    : data_dir(std::move(data)),
      journal(std::make_unique<FileJournal>((data_dir / "facts").string())),
      blobs_dir(data_dir / "blobs"),
      archive_dir(data_dir / "archive") {}

TextResult<std::unique_ptr<Files>> open_files(const fsys::path& data) {
  const std::pair<const char*, const char*> folders[] = {
      {"facts", "fact folder"}, {"blobs", "blob folder"}, {"archive", "archive copies folder"}};
  for (const auto& [name, what] : folders) {
    std::error_code ec;
    fsys::create_directories(data / name, ec);
    if (ec) {
      std::string why = std::string(name) == "facts" ? Error::journal(ec.message()).message() : ec.message();
      return failure(std::string(what) + ": " + why);
    }
  }
  return std::make_unique<Files>(data);
}

// ------------------------------------------------------------- facts

TextResult<std::string> facts_load(Files& f) {
  std::lock_guard<std::mutex> hold(f.journal_lock);
  const fsys::path dir = f.data_dir / "facts";
  std::error_code ec;
  fsys::create_directories(dir, ec);
  if (ec) return journal_failure(ec.message());
  f.journal = std::make_unique<FileJournal>(dir.string());
  auto facts = f.journal->load_new();
  if (!facts.ok()) return journal_failure(facts.error());
  return facts_text(facts.value());
}

TextResult<std::string> facts_new(Files& f) {
  std::lock_guard<std::mutex> hold(f.journal_lock);
  auto facts = f.journal->load_new();
  if (!facts.ok()) return journal_failure(facts.error());
  return facts_text(facts.value());
}

TextResult<std::string> facts_read(Files& f) {
  std::lock_guard<std::mutex> hold(f.journal_lock);
  auto facts = f.journal->load();
  if (!facts.ok()) return journal_failure(facts.error());
  return facts_text(facts.value());
}

namespace {

// The whole batches of an open device file from `from` on: up to where a
// final batch cut short begins (it goes at the next append, so it must not
// count as stored).
TextResult<std::string> whole_text(int fd, const std::string& path, std::uint64_t from) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return journal_failure(fdio::sys_error(path));
  auto end = whole_end(fd, 0, static_cast<std::uint64_t>(st.st_size));
  if (!end.ok()) return journal_failure(end.error());
  // The whole batches now end before the caller's starting point; without this check the
  // subtraction below would wrap to a huge size.
  if (end.value() < from) return journal_failure("the file got shorter");
  std::string text(static_cast<std::size_t>(end.value() - from), '\0');
  auto got = fdio::pread_full(fd, text.data(), text.size(), from);
  if (!got.ok()) return journal_failure(got.error());
  text.resize(got.value());
  return text;
}

// Opens a device file of D; none when it does not exist.
TextResult<std::optional<fdio::Fd>> open_device_file(const std::string& path) {
  fdio::Fd in(fdio::open_retry(path, O_RDONLY));
  if (in.ok()) return std::optional<fdio::Fd>(std::move(in));
  // errno still has to be the one open_retry left, so no call that could change it may come in
  // between.
  if (errno == ENOENT) return std::optional<fdio::Fd>();
  return journal_failure(fdio::sys_error(path));
}

std::string device_path(const Files& f, std::string_view dev) {
  return (f.data_dir / "facts" / FileJournal::file_name(dev)).string();
}

// The rows of `devs` their files hold now.
TextResult<std::vector<Fact>> stored_rows_of(const Files& f, const std::set<std::string>& devs) {
  // A set of paths, so devices whose names lead to the same file have it read once.
  std::set<std::string> paths;
  for (const std::string& d : devs) paths.insert(device_path(f, d));
  std::vector<Fact> out;
  for (const std::string& path : paths) {
    auto in = open_device_file(path);
    if (!in.ok()) return in.error();
    if (!in.value()) continue;
    auto text = whole_text(in.value()->get(), path, 0);
    if (!text.ok()) return text.error();
    for (Fact& x : collect_facts_from_lines(text.value()))
      if (devs.count(std::string(x.dev.str()))) out.push_back(std::move(x));
  }
  return out;
}

// The highest row of `dev` in its file, if any, reading only what the file
// gained since the last look (all of it when it changed otherwise).
TextResult<std::optional<std::uint64_t>> highest_stored(Files& f, const std::string& dev) {
  const std::string path = device_path(f, dev);
  auto in = open_device_file(path);
  if (!in.ok()) return in.error();
  // Remembered per file: how far it was read, the last bytes before that point, and the highest
  // seq of each device seen in it. facts_append holds journal_lock around this.
  Files::FileTop& top = f.tops[path];
  if (!in.value()) {
    // A file that is gone loses its record, or a new one would be read from the old offset.
    top = {};
    return std::optional<std::uint64_t>();
  }
  const int fd = in.value()->get();
  struct stat st {};
  if (::fstat(fd, &st) != 0) return journal_failure(fdio::sys_error(path));
  bool same = top.offset <= static_cast<std::uint64_t>(st.st_size);
  if (same && !top.tail.empty()) {
    // Size alone does not show a rewrite, so the bytes just before the offset are compared with
    // those remembered: with offset 500 and a tail of 64, bytes 436 to 499. The tail is never
    // longer than the offset, so the subtraction cannot wrap.
    std::string seen(top.tail.size(), '\0');
    auto got = fdio::pread_full(fd, seen.data(), seen.size(), top.offset - top.tail.size());
    same = got.ok() && got.value() == seen.size() && seen == top.tail;
  }
  if (!same) top = {};
  auto text = whole_text(fd, path, top.offset);
  // The whole batches may end before the offset, which whole_text refuses; the file is then read
  // once more from its start.
  if (!text.ok() && top.offset > 0) {
    top = {};
    text = whole_text(fd, path, 0);
  }
  if (!text.ok()) return text.error();
  for (const Fact& x : collect_facts_from_lines(text.value())) {
    auto [it, fresh] = top.highest.emplace(std::string(x.dev.str()), x.seq);
    if (!fresh) it->second = std::max(it->second, x.seq);
  }
  const std::string& read = text.value();
  constexpr std::size_t kTail = 64;
  if (read.size() >= kTail) {
    top.tail = read.substr(read.size() - kTail);
  } else {
    // A short read adds to the old tail, which is then trimmed from the front: 64 bytes plus 10
    // new ones lose the first 10.
    top.tail += read;
    if (top.tail.size() > kTail) top.tail.erase(0, top.tail.size() - kTail);
  }
  // Moves past whole batches only, so a batch that was cut short is looked at again next time.
  top.offset += read.size();
  auto it = top.highest.find(dev);
  return it == top.highest.end() ? std::optional<std::uint64_t>() : std::optional<std::uint64_t>(it->second);
}

// The devices among `devs` of which some row offered may be stored: those
// whose file holds a row at or above the lowest offered.
TextResult<std::set<std::string>> maybe_stored(Files& f, const std::vector<Fact>& facts,
                                               const std::set<std::string>& devs) {
  std::map<std::string, std::uint64_t> lowest;
  for (const Fact& x : facts) {
    const std::string dev(x.dev.str());
    if (!devs.count(dev)) continue;
    auto [it, fresh] = lowest.emplace(dev, x.seq);
    if (!fresh) it->second = std::min(it->second, x.seq);
  }
  std::set<std::string> out;
  for (const auto& [dev, low] : lowest) {
    auto top = highest_stored(f, dev);
    if (!top.ok()) return top.error();
    // If rows 7 and 9 are offered, a highest stored row of 6 means that neither is in the file; 8
    // means that 7 could be, so the device is returned.
    if (top.value() && *top.value() >= low) out.insert(dev);
  }
  return out;
}

std::set<std::string> devices_of(const std::vector<Fact>& facts, const std::function<bool(std::string_view)>& keep) {
  std::set<std::string> devs;
  for (const Fact& x : facts)
    if (keep(x.dev.str())) devs.insert(std::string(x.dev.str()));
  return devs;
}

}  // namespace

// Appends so that a batch offered again after a lost answer still succeeds. With a device id of
// its own, peers' rows already stored are dropped before the append, and the own device's only
// after the journal has refused them.
TextResult<> facts_append(Files& f, const std::vector<Fact>& facts) {
  if (facts.empty()) return {};
  const json::Value own_id = meta_get(f.data_dir, "device_id");
  std::lock_guard<std::mutex> hold(f.journal_lock);
  std::vector<Fact> rest = facts;
  // Appends `rest`. Refused as a second writer of a device of `devs`, the
  // rows it offers again (an answer lost) that are stored already, equal,
  // are dropped and the others appended; a different twin is another writer.
  const auto append_once = [&](auto&& append, const std::set<std::string>& devs) -> TextResult<> {
    auto r = append(rest);
    if (r.ok()) return {};
    // The second-writer refusal is recognised by its wording alone: a change to that text in the
    // journal would turn off the retry below.
    if (!r.error().text().starts_with("another process writes as device")) return journal_failure(r.error());
    auto stored = stored_rows_of(f, devs);
    if (!stored.ok()) return stored.error();
    // On 0 the journal's first refusal stands. Otherwise the equal rows are now out of rest, and
    // what is left is offered once more.
    if (differs_from_known_fact(rest, stored.value()) == 0) return journal_failure(r.error());
    // Everything offered was stored already, so the call counts as a success with nothing left to
    // write.
    if (rest.empty()) return {};
    auto again = append(rest);
    if (!again.ok()) return journal_failure(again.error());
    return {};
  };
  if (own_id.is_string()) {
    // Only the page's own device can have a second writer. A peer's rows
    // come in any order (an archive's summary rows after that peer's later
    // ones) and may be offered again (an answer lost, the runner pulled
    // them first): its file's last row says nothing of which are stored.
    // Its highest row does: when the file holds one at or above the lowest
    // offered, its stored rows are read and the equal ones dropped.
    const std::string own = own_id.get<std::string>();
    auto peers = maybe_stored(f, rest, devices_of(rest, [&own](std::string_view d) { return d != own; }));
    if (!peers.ok()) return peers.error();
    if (!peers.value().empty()) {
      auto stored = stored_rows_of(f, peers.value());
      if (!stored.ok()) return stored.error();
      differs_from_known_fact(rest, stored.value());
      if (rest.empty()) return {};
    }
    return append_once([&](const std::vector<Fact>& list) { return f.journal->append_from_peers(list, own); }, {own});
  }
  // No device of its own yet: every device is held to one writer.
  return append_once([&](const std::vector<Fact>& list) { return f.journal->append(list); },
                     devices_of(rest, [](std::string_view) { return true; }));
}

TextResult<std::uint64_t> facts_remove(Files& f, const std::vector<Fact>& facts) {
  if (facts.empty()) return std::uint64_t{0};
  std::lock_guard<std::mutex> hold(f.journal_lock);
  auto r = f.journal->remove(facts);
  if (!r.ok()) return journal_failure(r.error());
  return r.value().removed;
}

// ------------------------------------------------------------- blobs

TextResult<> blob_put(Files& f, const std::string& hash, const std::string& base64) {
  auto bytes = base64::decode_strict(base64);
  if (!bytes.ok()) return failure("invalid base64: " + bytes.error().message);
  std::lock_guard<std::mutex> hold(f.blobs_lock);
  if (!valid_blob_hash(hash)) return journal_failure("invalid hash: " + hash);
  if (digest::sha256_hex(bytes.value()) != ascii_lower(hash))
    return journal_failure("the bytes do not have the hash " + hash);
  const fsys::path target = f.blobs_dir / hash;
  // The name is the hash of the content, so a file already there needs no second write.
  if (exists_at(target)) return {};
  return write_through_unique_tmp(target, bytes.value());
}

TextResult<std::optional<std::string>> blob_get(Files& f, const std::string& hash) {
  std::lock_guard<std::mutex> hold(f.blobs_lock);
  if (!valid_blob_hash(hash)) return journal_failure("invalid hash: " + hash);
  auto bytes = fs::read_file_if_exists((f.blobs_dir / hash).string());
  if (!bytes.ok()) return journal_failure(bytes.error());
  if (!bytes.value()) return std::optional<std::string>{};
  // Checked at each read, so a file changed on disk gives an error instead of wrong bytes.
  if (digest::sha256_hex(*bytes.value()) != ascii_lower(hash))
    return journal_failure("blob " + hash + " does not match its hash");
  return std::optional<std::string>{base64::encode(*bytes.value())};
}

std::vector<std::string> blob_list(Files& f) {
  std::vector<std::string> out;
  std::error_code ec;
  fsys::directory_iterator it(f.blobs_dir, ec);
  // A folder that cannot be opened gives an empty list, and an error midway ends the list early;
  // neither is reported.
  if (ec) return out;
  for (; it != fsys::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::string name = it->path().filename().string();
    // The length leaves out temporary files, whose names are longer than the 64 characters of a
    // hash. The names end up in JSON, hence the UTF-8 check.
    if (name.size() == 64 && valid_utf8(name)) out.push_back(std::move(name));
  }
  return out;
}

// ------------------------------------------------------------- archive copies

namespace {

struct ArchivePath {
  std::string ticket;
  std::string name;
};

// Cuts the path from its fixed-length ends. For archive/T-1/ plus 32 hex digits plus .jsonl, rest
// is 36 characters long and its slash stands at 36 - 33 = 3.
std::optional<ArchivePath> split_archive_path(std::string_view path) {
  constexpr std::string_view head = "archive/", tail = ".jsonl";
  // 34 is the least that can stand between head and tail: one ticket character, the slash and 32
  // hex digits. Tested first, so the lengths subtracted below cannot wrap.
  if (!path.starts_with(head) || path.size() < head.size() + tail.size() + 34) return std::nullopt;
  if (path.substr(path.size() - tail.size()) != tail) return std::nullopt;
  std::string_view rest = path.substr(head.size(), path.size() - head.size() - tail.size());
  if (rest.size() < 34 || rest[rest.size() - 33] != '/') return std::nullopt;
  std::string_view ticket = rest.substr(0, rest.size() - 33), name = rest.substr(rest.size() - 32);
  if (ticket.empty() || ticket.size() > 128) return std::nullopt;
  // No dot or slash gets through, so the ticket is a single folder name and cannot lead out of
  // archive_dir.
  for (char c : ticket)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_'))
      return std::nullopt;
  for (char c : name)
    if (!is_hex(c)) return std::nullopt;
  return ArchivePath{std::string(ticket), std::string(name)};
}

}  // namespace

bool valid_archive_path(std::string_view path) { return split_archive_path(path).has_value(); }

TextResult<> archive_copy_put(Files& f, const std::string& path, const std::string& content) {
  std::lock_guard<std::mutex> hold(f.archive_lock);
  auto p = split_archive_path(path);
  if (!p) return journal_failure("not an archive file: " + path);
  const fsys::path folder = f.archive_dir / p->ticket;
  const fsys::path target = folder / (p->name + ".jsonl");
  if (exists_at(target)) return {};
  std::error_code ec;
  fsys::create_directories(folder, ec);
  if (ec) return journal_failure(ec.message());
  return write_through_unique_tmp(target, content);
}

TextResult<std::vector<std::pair<std::string, std::string>>> archive_copies_get(
    Files& f, const std::vector<std::string>& paths) {
  std::lock_guard<std::mutex> hold(f.archive_lock);
  std::vector<std::pair<std::string, std::string>> out;
  for (const std::string& path : paths) {
    auto p = split_archive_path(path);
    // One bad path fails the whole call, while a path without a copy is just passed over.
    if (!p) return journal_failure("not an archive file: " + path);
    auto text = fs::read_file_if_exists((f.archive_dir / p->ticket / (p->name + ".jsonl")).string());
    if (!text.ok()) return journal_failure(text.error());
    if (!text.value()) continue;
    if (!valid_utf8(*text.value())) return journal_failure("stream did not contain valid UTF-8");
    out.emplace_back(path, std::move(*text.value()));
  }
  return out;
}

// ------------------------------------------------------------- desktop.json

namespace {

fsys::path meta_path(const fsys::path& data) { return data / "desktop.json"; }

// The object, or why the file is not one (none: the file is missing).
Result<json::Object, std::string> read_meta_checked(const fsys::path& data) {
  auto text = fs::read_file_if_exists(meta_path(data).string());
  if (!text.ok()) return Fail<std::string>{text.error().text()};
  if (!text.value()) return json::Object{};
  auto v = json::parse(*text.value());
  if (!v.ok() || !v.value().is_object()) return Fail<std::string>{"desktop.json is not a JSON object"};
  return v.value().get<json::Object>();
}

}  // namespace

// A missing, an unreadable and a malformed file all look like an empty object here. A writer must
// not start from this, or it would save over the keys it could not read.
json::Object read_desktop_meta(const fsys::path& data) {
  auto r = read_meta_checked(data);
  return r.ok() ? std::move(r).value() : json::Object{};
}

TextResult<> write_desktop_meta(Files& f, const std::string& key, const json::Value& value) {
  // Held from the read to the write, so that two keys set at once do not undo each other.
  std::lock_guard<std::mutex> hold(f.meta_lock);
  auto read = read_meta_checked(f.data_dir);
  if (!read.ok()) {
    const fsys::path aside = f.data_dir / "desktop.json.broken";
    std::error_code ec;
    // The value is not stored by this call: the file moves aside and the caller gets a failure.
    // The next call then finds no file and starts from an empty object.
    fsys::rename(meta_path(f.data_dir), aside, ec);
    if (ec) return failure(read.error() + " (it could not be moved aside: " + ec.message() + ")");
    return failure(read.error() + ": it was kept as desktop.json.broken");
  }
  json::Value object = std::move(read).value();
  // Null is not stored under the key but removes it, and meta_get reports a missing key as null.
  if (value.is_null())
    object.erase(key);
  else
    object[key] = value;
  return runner::write_private_file(meta_path(f.data_dir), json::write_pretty(object));
}

json::Value meta_get(const fsys::path& data, const std::string& key) {
  json::Object o = read_desktop_meta(data);
  auto it = o.find(key);
  return it == o.end() ? json::Value() : it->second;
}

}  // namespace orvane::desktop
