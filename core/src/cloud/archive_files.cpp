/*
 * Writes facts into JSON Lines files named by the hash of their text, and reads such files back,
 * refusing one whose name does not match. For regrouping, read_old_file turns an old file into its
 * coverage and line texts, sweepable picks the files whose rows contradict neither the archive nor
 * each other, and build_regroup merges a list of files into one. Rows are keyed by device and seq
 * throughout, and a key stands for one fact: the steps before the merge refuse a file that gives
 * it another.
 */
#include "cloud/archive_files.h"

#include <algorithm>

#include "base/digest.h"
#include "base/text.h"
#include "cloud/batches.h"

namespace orvane::archive {

namespace {

constexpr std::string_view kRegrouped = "regrouped/";
constexpr std::string_view kPacks = "packs/";

// The lines of a text cut at each line feed, without it; the piece after
// the last line feed counts only when not empty. Bytes are kept as they are.
std::vector<std::string_view> raw_lines(std::string_view text) {
  // A carriage return stays in the line, unlike in text_lines, because read_old_file keeps these
  // texts to be written out again.
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < text.size()) {
    auto nl = text.find('\n', i);
    if (nl == std::string_view::npos) {
      out.push_back(text.substr(i));
      break;
    }
    out.push_back(text.substr(i, nl - i));
    i = nl + 1;
  }
  return out;
}

// Without a line feed, find gives npos and the whole text is the line.
std::string first_line(std::string_view text) { return std::string(text.substr(0, text.find('\n'))); }

RowKey key_of(const Fact& f) { return {f.dev.str(), f.seq}; }

json::Value opt_sym(const OptSym& s) { return s ? json::Value(s->str()) : json::Value(); }

// Every number of every run of `covers` is a key of `a` or of `b`.
template <class A, class B>
bool holds_every_number(const RangeMap& covers, const A& a, const B& b) {
  for (const auto& [dev, set] : covers) {
    for (const auto& [s, e] : set) {
      // Both maps feed one set, so a number they share counts once: for the run 5..8, keys 5 and 6
      // in `a` with 6, 7 and 8 in `b` make the 4 needed.
      RangeSet seen;
      // Keys sort by device, then number, so the walk starts at the run's first key and ends at
      // the first key beyond the run or of another device.
      for (auto it = a.lower_bound({dev, s}); it != a.end() && it->first.first == dev && it->first.second <= e; ++it)
        seen.insert(it->first.second);
      for (auto it = b.lower_bound({dev, s}); it != b.end() && it->first.first == dev && it->first.second <= e; ++it)
        seen.insert(it->first.second);
      if (seen.count() != e - s + 1) return false;
    }
  }
  return true;
}

}  // namespace

std::string content_hash(std::string_view bytes) { return digest::sha256_hex(bytes).substr(0, 32); }

bool named_after_its_content(std::string_view path, std::string_view content) {
  auto slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  return name == content_hash(content) + ".jsonl";
}

std::string row_hash(const Fact& f) { return content_hash(write_fact(f)); }

std::uint64_t again_number(const Fact& f) {
  // The fields, their order and the null for a missing ses or bat all feed the hash. Any change
  // here gives known rows new numbers, and saw_row no longer finds them in maps already written.
  json::Value row = json::Value::array();
  row.push_back(f.dev.str());
  row.push_back(f.ts);
  row.push_back(f.e.str());
  row.push_back(f.a.str());
  row.push_back(f.v);
  row.push_back(f.by.str());
  row.push_back(opt_sym(f.ses));
  row.push_back(opt_sym(f.bat));
  auto d = digest::sha256(json::write(row));
  std::uint64_t n = 0;
  for (std::size_t i = 0; i < 8; ++i) n = (n << 8) | d[i];
  // The mask keeps the low 52 bits and the floor is added on top, so a remainder of 5 gives 2^52 +
  // 5. Such numbers cannot meet a seq below 2^52 in the same set, and a double still holds them
  // exactly.
  return (n & (kAgainFloor - 1)) + kAgainFloor;
}

bool saw_row(const RangeMap& saw, const Fact& f) {
  auto it = saw.find(f.dev.str());
  if (it == saw.end()) return false;
  // The second test finds the same content under another seq of the same device, since
  // again_number leaves seq out.
  return it->second.contains(f.seq) || it->second.contains(again_number(f));
}

// "back" outweighs "saw"; null, numbers, texts and lists give false.
bool says_archived(const json::Value& v) {
  if (v.is_boolean()) return v.get<bool>();
  return v.is_object() && v.contains("saw") && !v.contains("back");
}

std::optional<RangeMap> auto_saw(const json::Value& v) {
  if (!v.is_object()) return std::nullopt;
  // "back" is not looked at here, so a marker that says_archived refuses can still give its map.
  auto it = v.find("saw");
  if (it == v.end()) return std::nullopt;
  auto r = json::read<RangeMap>(json::In(*it));
  if (!r.ok()) return std::nullopt;
  return std::move(r).value();
}

// Wider than says_archived: only a literal false is left out, so null and an object with "back"
// count too.
bool is_no_activity(const Fact& f) { return f.a == "archived" && !(f.v.is_boolean() && !f.v.get<bool>()); }

bool in_summary(std::string_view a) {
  static constexpr std::string_view kNames[] = {"kind",     "type",         "title",  "status",   "deleted",
                                                "archived", "parent",       "list",   "assignee", "priority",
                                                "duplicate_of", "source",   "source_url", "triage_reason",
                                                "triage_reason_code"};
  static constexpr std::string_view kPrefixes[] = {"project/",    "tag/",        "legacy_id/",       "web_link/",
                                                   "attachment/", "blocked_by/", "blocked_by_kind/", "related_to/"};
  for (std::string_view n : kNames)
    if (a == n) return true;
  // The prefixes end in a slash: "tag/x" belongs, "tag" alone does not.
  for (std::string_view p : kPrefixes)
    if (a.starts_with(p)) return true;
  return false;
}

std::vector<Fact> facts_of(std::string_view text) {
  std::vector<Fact> out;
  for (std::string_view line : raw_lines(text)) {
    // A line that does not read is passed over silently; callers that must refuse the file for it,
    // such as read_regrouped, read the lines themselves.
    auto f = read_fact(line);
    if (f.ok()) out.push_back(std::move(f).value());
  }
  return out;
}

std::string regrouped_path(std::string_view hash) { return std::string(kRegrouped) + std::string(hash) + ".jsonl"; }

// ------------------------------------------------------------- archive files

std::optional<std::string> ticket_of_file(std::string_view text) {
  auto v = json::parse(first_line(text));
  if (!v.ok() || !v.value().is_object()) return std::nullopt;
  const json::Value& h = v.value();
  auto t = h.find("ticket");
  // "archive" need only be present, whatever its value, and the text is not checked against a file
  // name here.
  if (!h.contains("archive") || t == h.end() || !t->is_string()) return std::nullopt;
  return t->get<std::string>();
}

std::optional<std::map<RowKey, Fact>> read_archive_file(std::string_view path, std::string_view content) {
  if (!named_after_its_content(path, content)) return std::nullopt;
  std::map<RowKey, Fact> out;
  // std::move(f) only makes a reference here, so key_of(f) still reads a whole fact, whichever
  // argument is evaluated first.
  for (Fact& f : facts_of(content)) out.insert_or_assign(key_of(f), std::move(f));
  return out;
}

json::Value summary_of(const std::vector<Fact>& rows) {
  std::vector<std::string> names;
  auto index = [&names](std::string_view n) -> std::uint64_t {
    for (std::size_t i = 0; i < names.size(); ++i)
      if (names[i] == n) return i;
    names.emplace_back(n);
    return names.size() - 1;
  };
  json::Value list = json::Value::array();
  for (const Fact& f : rows) {
    // Devices and authors share one list, and the device is looked up first. Rows by d1/ann and
    // then d2/ann give the names [d1, ann, d2] and the index pairs 0, 1 and 2, 1. The rows are not
    // sorted here, so the caller's order decides the result.
    std::uint64_t dev = index(f.dev.view());
    std::uint64_t by = index(f.by.view());
    json::Value r = json::Value::array();
    r.push_back(f.a.str());
    r.push_back(f.v);
    r.push_back(f.ts);
    r.push_back(dev);
    r.push_back(f.seq);
    r.push_back(by);
    r.push_back(opt_sym(f.ses));
    r.push_back(opt_sym(f.bat));
    list.push_back(std::move(r));
  }
  json::Value out = json::Value::object();
  out["names"] = names;
  out["rows"] = std::move(list);
  return out;
}

json::Value ArchiveJob::catalog_value() const {
  json::Value out = json::Value::object();
  out["archivings"] = range_map_to_json(archivings);
  out["comments"] = json::Value(std::vector<std::string>(comments.begin(), comments.end()));
  out["late"] = late;
  out["rows"] = range_map_to_json(rows);
  out["summary"] = summary;
  return out;
}

ArchiveJob archive_job(std::string_view ticket, std::vector<Fact> rows, const json::Value& summary) {
  // The order of the rows is part of the hashed text, so it must not depend on how the caller
  // collected them. Only rows with equal device and seq keep the order they came in.
  std::stable_sort(rows.begin(), rows.end(), [](const Fact& a, const Fact& b) {
    if (a.dev != b.dev) return a.dev.view() < b.dev.view();
    return a.seq < b.seq;
  });
  ArchiveJob job;
  job.ticket = std::string(ticket);
  job.summary = summary;
  json::Value header = json::Value::object();
  header["archive"] = 1;
  header["summary"] = summary;
  header["ticket"] = job.ticket;
  json::write_to(job.text, header);
  job.text.push_back('\n');
  for (const Fact& f : rows) {
    write_fact_to(job.text, f);
    job.text.push_back('\n');
    job.rows[f.dev.str()].insert(f.seq);
    const bool own = f.e == ticket;
    if (own && is_no_activity(f)) job.archivings[f.dev.str()].insert(f.seq);
    if (!own) job.comments.insert(f.e.str());
    // The ticket's own "archived" rows never move `late`, whatever their value, while another
    // entity's do. An own row with the value false thus counts in neither `archivings` nor `late`.
    if (!(own && f.a == "archived")) job.late = std::max(job.late, f.ts);
  }
  // Hashed only once the last line feed is in, because named_after_its_content hashes the whole
  // file.
  job.hash = content_hash(job.text);
  job.path = file_path(ticket, job.hash);
  return job;
}

// ------------------------------------------------------------- regrouped files

std::optional<RegroupInfo> regroup_header(std::string_view text) {
  auto v = json::parse(first_line(text));
  if (!v.ok() || !v.value().is_object() || !v.value().contains("regrouped")) return std::nullopt;
  auto r = RegroupInfo::read_json(json::In(v.value()));
  if (!r.ok()) return std::nullopt;
  return std::move(r).value();
}

std::optional<Regrouped> read_regrouped(std::string_view path, std::string_view content) {
  if (!named_after_its_content(path, content)) return std::nullopt;
  auto info = regroup_header(content);
  if (!info) return std::nullopt;
  Regrouped out{std::move(*info), {}};
  std::vector<std::string_view> lines = raw_lines(content);
  RangeMap seen;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    if (is_blank(lines[i])) continue;
    auto f = read_fact(lines[i]);
    if (!f.ok()) return std::nullopt;
    // A set hides a key given twice: both facts go to the result, and it is read_old_file that
    // refuses them when they differ.
    seen[f.value().dev.str()].insert(f.value().seq);
    out.facts.push_back(std::move(f).value());
  }
  // Compared both ways: this pass refuses a device that the header lacks or lists with other
  // numbers, the next one a listed device without rows. A device listed with an empty set needs no
  // rows.
  for (const auto& [dev, set] : seen) {
    auto it = out.info.rows.find(dev);
    if (it == out.info.rows.end() || !(it->second == set)) return std::nullopt;
  }
  for (const auto& [dev, set] : out.info.rows) {
    if (set.empty()) continue;
    auto it = seen.find(dev);
    if (it == seen.end() || !(it->second == set)) return std::nullopt;
  }
  return out;
}

std::optional<OldFile> read_old_file(std::string_view path, std::string_view content) {
  OldFile out;
  out.path = std::string(path);
  std::vector<std::string_view> lines = raw_lines(content);
  std::map<RowKey, Fact> facts;
  // A key given twice must carry the same fact; the later line stays.
  auto add = [&](std::string_view line, Fact f) {
    RowKey k = key_of(f);
    auto it = facts.find(k);
    if (it != facts.end() && !(it->second == f)) return false;
    facts.insert_or_assign(k, std::move(f));
    out.rows.insert_or_assign(std::move(k), std::string(line));
    return true;
  };
  if (path.starts_with(kRegrouped)) {
    auto r = read_regrouped(path, content);
    if (!r) return std::nullopt;
    // The header's coverage can be wider than the rows, since build_regroup keeps covering the
    // numbers it drops.
    out.covers = r->info.covers;
    // Read a second time because the result needs each row's line text, which read_regrouped does
    // not return.
    for (std::size_t i = 1; i < lines.size(); ++i) {
      if (is_blank(lines[i])) continue;
      auto f = read_fact(lines[i]);
      if (!f.ok() || !add(lines[i], std::move(f).value())) return std::nullopt;
    }
    return out;
  }
  auto range = batch_range(path);
  if (!range) return std::nullopt;
  const std::string device(range->first);
  const auto [first, last] = range->second;
  // The name's whole range counts as covered, even where rows are missing; sweepable looks for the
  // gaps.
  out.covers[device].insert_range(first, last);
  std::vector<Fact> rows;
  std::vector<std::string_view> texts;
  for (std::string_view line : lines) {
    if (is_blank(line)) continue;
    auto f = read_fact(line);
    if (!f.ok()) return std::nullopt;
    rows.push_back(std::move(f).value());
    texts.push_back(line);
  }
  // Must run before the loop below moves the rows out. It asks only for the first and last number
  // of the range.
  if (!batch_is_whole(path, rows)) return std::nullopt;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // batch_is_whole passes over rows of other devices and numbers between or beyond the ends, so
    // a stray row is refused here.
    if (!(rows[i].dev == device) || rows[i].seq < first || rows[i].seq > last) return std::nullopt;
    if (!add(texts[i], std::move(rows[i]))) return std::nullopt;
  }
  return out;
}

std::vector<OldFile> sweepable(std::vector<OldFile> files, const RangeMap& archived_rows,
                               const std::map<RowKey, Fact>& archived_facts) {
  // The order decides conflicts: of two files with different facts for one key, the one with the
  // earlier path is taken and the other left out.
  std::stable_sort(files.begin(), files.end(), [](const OldFile& a, const OldFile& b) { return a.path < b.path; });
  std::map<RowKey, Fact> accepted;
  std::vector<OldFile> out;
  for (OldFile& file : files) {
    std::map<RowKey, Fact> rows;
    bool ok = true;
    for (const auto& [k, line] : file.rows) {
      auto f = read_fact(line);
      if (!f.ok()) {
        ok = false;
        break;
      }
      rows.emplace(k, std::move(f).value());
    }
    if (!ok) continue;
    // Regrouped files are exempt, as they may cover numbers whose rows were dropped. A batch for
    // 10..12 that holds only 10 and 12 passes when the archived facts hold 11.
    if (!file.path.starts_with(kRegrouped) && !holds_every_number(file.covers, rows, archived_facts)) continue;
    for (const auto& [k, f] : rows) {
      // A number listed as archived must be there with an equal fact. One that is listed but has
      // no fact at hand keeps the file out as well.
      if (range_map_contains(archived_rows, k.first, k.second)) {
        auto a = archived_facts.find(k);
        if (a == archived_facts.end() || !(a->second == f)) {
          ok = false;
          break;
        }
      }
      // build_regroup keeps one line per key, so merging two different facts would lose one.
      if (auto earlier = accepted.find(k); earlier != accepted.end() && !(earlier->second == f)) {
        ok = false;
        break;
      }
    }
    if (!ok) continue;
    // Done only after the whole file has passed, so a refused file leaves no rows behind for later
    // files to conflict with.
    for (auto& [k, f] : rows) accepted.insert_or_assign(k, std::move(f));
    out.push_back(std::move(file));
  }
  return out;
}

Regroup build_regroup(const std::vector<OldFile>& files, const RangeMap& drop) {
  Regroup out;
  // The views point into the line texts of `files`, which stay unchanged until the text is
  // written.
  std::map<RowKey, std::string_view> kept;
  for (const OldFile& file : files) {
    // Coverage is joined before `drop` is applied: files covering 1..5 with 2 dropped still cover
    // 1..5, while the rows list 1 and 3..5.
    for (const auto& [dev, set] : file.covers) out.info.covers[dev].union_with(set);
    for (const auto& [k, line] : file.rows) {
      if (range_map_contains(drop, k.first, k.second)) continue;
      // When two files hold the same key, the line of the later file in the list stays.
      kept.insert_or_assign(k, line);
    }
    out.info.replaces.push_back(file.path);
  }
  // Sorted so that this part of the hashed header does not depend on the order of `files`.
  std::sort(out.info.replaces.begin(), out.info.replaces.end());
  for (const auto& [k, line] : kept) out.info.rows[k.first].insert(k.second);
  json::Value header = json::Value::object();
  header["covers"] = range_map_to_json(out.info.covers);
  header["regrouped"] = 1;
  header["replaces"] = out.info.replaces;
  header["rows"] = range_map_to_json(out.info.rows);
  json::write_to(out.text, header);
  out.text.push_back('\n');
  for (const auto& [k, line] : kept) out.text.append(line).push_back('\n');
  out.path = regrouped_path(content_hash(out.text));
  return out;
}

// ------------------------------------------------------------- fact batches

std::optional<std::pair<std::string_view, std::pair<std::uint64_t, std::uint64_t>>> batch_range(
    std::string_view path) {
  std::optional<std::string_view> device = sync::device_of(path);
  // In a pack name the device is the piece after "packs/", up to the next slash. It is a view into
  // `path`, which must outlive the result.
  if (!device && path.starts_with(kPacks)) {
    std::string_view rest = path.substr(kPacks.size());
    device = rest.substr(0, rest.find('/'));
  }
  auto range = sync::seq_range(path);
  if (!device || !range) return std::nullopt;
  return std::make_pair(*device, *range);
}

bool batch_is_whole(std::string_view path, const std::vector<Fact>& facts) {
  auto range = batch_range(path);
  if (!range || facts.empty()) return false;
  bool first = false, last = false;
  for (const Fact& f : facts) {
    // Rows of other devices count for nothing. In a range of one number, such as 7..7, a single
    // row meets both ends.
    if (!(f.dev == range->first)) continue;
    first |= f.seq == range->second.first;
    last |= f.seq == range->second.second;
  }
  return first && last;
}

bool batch_has_every_number(std::string_view path, const std::vector<Fact>& facts) {
  auto range = batch_range(path);
  if (!range) return false;
  auto [first, last] = range->second;
  // An empty range has nothing to miss. It must leave here, since for 5..3 the unsigned last -
  // first + 1 below would wrap to a huge number.
  if (last < first) return true;
  RangeSet seen;
  for (const Fact& f : facts)
    if (f.dev == range->first) seen.insert(f.seq);
  // Counted within the range only, so rows outside it cannot make up for a gap.
  return seen.count_in(first, last) == last - first + 1;
}

}  // namespace orvane::archive
