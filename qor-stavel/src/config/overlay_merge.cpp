/*
 * Merges the overlay into the repository's TOML table in two phases. First the overlay is parsed,
 * scanned for foreign keys and read into typed records, and a failure in any of these ends the
 * merge with nothing changed. Then `Merge` writes the values one by one into a copy, collecting
 * the written paths and the conflicts in `out`. The line numbers gathered by the scan are shared
 * with `Merge`, which appends them to its messages. The key table behind the scan also answers
 * `is_instance_key`.
 */
#include "config/overlay_merge.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <utility>

#include "base/text.h"
#include "config/names.h"
#include "config/record_reader.h"

namespace qor_stavel {

namespace {

struct Section {
  std::string_view name;
  std::vector<std::string_view> keys;
};

// The one list of keys an overlay may give, section by section. It is built on first use and lives
// until the program ends, so the pointers `section_named` returns stay valid. A new key needs a
// row here, a field in the raw overlay record and a `set` call in `merge_overlay`; without the row
// the scan refuses it.
const std::vector<Section>& instance_keys() {
  static const std::vector<Section> table = {
      {"product", {"repository"}},
      {"owner", {"tracker_user", "github_login"}},
      {"tracker", {"team", "service_identity", "team_keys", "project", "socket"}},
      {"release", {"coordinators", "coordinator_assignee", "fix_assignee", "note_writer", "note_reviewer"}},
      {"review", {"coordinators", "coordinator_assignee", "coordinator_assignees", "human_reviewer"}},
      {"escalation", {"assignee"}},
      {"automation", {"assignee", "workflow_assignee"}},
  };
  return table;
}

const Section* section_named(std::string_view name) {
  for (const auto& s : instance_keys())
    if (s.name == name) return &s;
  return nullptr;
}

using Lines = std::map<std::string, std::int64_t>;
using Refused = std::vector<std::pair<std::int64_t, std::string>>;

std::int64_t line_of(const toml::key& k) { return static_cast<std::int64_t>(k.source().begin.line); }

// Sorts the overlay's keys into accepted ones, whose lines are kept by path, and refused ones. A
// section that is not written as a table has only its own line recorded, since its values have no
// key names to check.
void scan(const toml::table& top, Lines& lines, Refused& refused) {
  for (auto&& [k, v] : top) {
    std::string name(k.str());
    const Section* section = section_named(name);
    // These two are top-level keys without a row in the key table, so they must be accepted before
    // the test for an unknown section.
    if (name == "schema" || name == "notify") {
      lines[name] = line_of(k);
      continue;
    }
    if (!section) {
      refused.emplace_back(line_of(k), name);
      continue;
    }
    lines[name] = line_of(k);
    const auto* table = v.as_table();
    if (!table) continue;
    for (auto&& [ik, iv] : *table) {
      std::string path = name + "." + std::string(ik.str());
      // `angles` is missing from the key table because its entries are checked one level deeper.
      // With `title` in the first release angle, the refused path is "release.angles[0].title";
      // only `key` and `assignee` pass.
      if (ik.str() == "angles" && (name == "release" || name == "review")) {
        const auto* arr = iv.as_array();
        if (!arr) continue;
        for (std::size_t i = 0; i < arr->size(); ++i) {
          const auto* entry = (*arr)[i].as_table();
          if (!entry) continue;
          for (auto&& [ek, ev] : *entry) {
            std::string epath = path + "[" + std::to_string(i) + "]." + std::string(ek.str());
            if (ek.str() == "key" || ek.str() == "assignee") lines[epath] = line_of(ek);
            else refused.emplace_back(line_of(ek), epath);
          }
        }
        continue;
      }
      if (std::find(section->keys.begin(), section->keys.end(), ik.str()) != section->keys.end())
        lines[path] = line_of(ik);
      else
        refused.emplace_back(line_of(ik), path);
    }
  }
}

toml::array to_array(const std::vector<std::string>& texts) {
  toml::array a;
  for (const auto& t : texts) a.push_back(t);
  return a;
}

// Writes overlay values into one table and records what happened. It keeps references to the
// table, the overlay and the lines, so all three must outlive it. Conflicts are collected instead
// of thrown, and the merge goes on with the next key.
class Merge {
 public:
  Merge(toml::table& repo, std::string_view source, const InstanceOverlay& overlay, const Lines& lines)
      : repo_(repo), source_(source), overlay_(overlay), lines_(lines) {}

  // A path without a recorded line adds nothing to the message. That is the case for a required
  // key the overlay leaves out, or for a value given by position in an array.
  std::string suffix(const std::string& path) const {
    auto it = lines_.find(path);
    return it == lines_.end() ? "" : " (line " + std::to_string(it->second) + ")";
  }

  void problem(std::string key, std::string message) {
    // The line is looked up before `key` is moved into the problem; afterwards the path could no
    // longer be relied on.
    message += suffix(key);
    out.problems.push_back({std::move(key), std::move(message), overlay_.name});
  }

  // Takes both paths because they can differ: angles are numbered separately in the file and in
  // the overlay. The problem is filed under the repository's path, while the line shown is the
  // overlay's. No file is attached, as the message names both.
  void set_in_both(std::string path, const std::string& overlay_path) {
    out.problems.push_back({std::move(path),
                            "is set in both " + std::string(source_) + " and " + overlay_.name + suffix(overlay_path) +
                                ": a setting is defined in exactly one place, and the overlay never overrides the "
                                "repository's file",
                            std::nullopt});
  }

  // Creates the section when the file lacks it, so call it only with a value to place. The node
  // returned may still be something other than a table.
  toml::node* section(std::string_view name) {
    if (!repo_.contains(name)) repo_.insert(name, toml::table{});
    return repo_.get(name);
  }

  template <class V>
  void set(std::string_view sec, std::string_view key, V value) {
    std::string path = std::string(sec) + "." + std::string(key);
    auto* node = section(sec);
    auto* table = node->as_table();
    // A section the file writes as an array holds every key by position:
    // the overlay's value would be dropped unseen, so it is named instead.
    if (!table || table->contains(key)) {
      set_in_both(path, path);
      return;
    }
    table->insert(key, std::move(value));
    out.merged_keys.push_back(std::move(path));
  }

  // For an optional text this overload is preferred to the template, so an absent value stops here
  // and creates no section. The unwrapped string then goes to the template.
  void set(std::string_view sec, std::string_view key, const Text& v) {
    if (v) set(sec, key, *v);
  }
  void set(std::string_view sec, std::string_view key, const Texts& v) {
    if (v) set(sec, key, to_array(*v));
  }
  // The table is placed as one value: when the file already has this key, the two maps are not
  // combined login by login, and the conflict covers the whole key.
  void set(std::string_view sec, std::string_view key, const std::optional<TextMap>& v) {
    if (!v) return;
    toml::table t;
    for (const auto& [k, val] : *v) t.insert(k, val);
    set(sec, key, std::move(t));
  }

  // Gives assignees to angles the file already declares, matched by trimmed key and not by
  // position. If overlay entry 0 names the file's third angle under `review`, its messages about
  // the entry say "review.angles[0]", but the path written is "review.angles[2].assignee". A
  // faulty entry is reported and skipped, and the others still apply.
  void angles(std::string_view sec, const std::vector<RawOverlayAngle>& list) {
    std::set<std::string> seen;
    for (std::size_t i = 0; i < list.size(); ++i) {
      const auto& a = list[i];
      std::string E = std::string(sec) + ".angles[" + std::to_string(i) + "]";
      std::string key = a.key ? std::string(orvane::trim_white_space(*a.key)) : "";
      if (key.empty()) {
        problem(E + ".key", "is required: it names an angle the repository's file declares");
        continue;
      }
      if (!a.assignee || orvane::is_blank(*a.assignee)) {
        problem(E + ".assignee",
                "is required: an angle entry of the overlay gives the assignee of an angle, and nothing else");
        continue;
      }
      // Must come before the search: the first entry has already inserted an assignee, so a
      // repeated key would otherwise be reported as set in the repository's file.
      if (!seen.insert(key).second) {
        problem(E + ".key", "\"" + key + "\" is given twice");
        continue;
      }
      toml::table* angle = nullptr;
      std::size_t j = 0;
      if (auto* table = section(sec)->as_table())
        if (auto* arr = table->get_as<toml::array>("angles"))
          for (std::size_t n = 0; n < arr->size() && !angle; ++n)
            if (auto* t = (*arr)[n].as_table())
              if (auto* k = t->get_as<std::string>("key"); k && orvane::trim_white_space(k->get()) == key) {
                angle = t;
                j = n;
              }
      if (!angle) {
        problem(E + ".key", "\"" + key + "\" is not an angle of " + std::string(source_) +
                                ": the overlay gives an angle its assignee, it never declares one");
        continue;
      }
      std::string path = std::string(sec) + ".angles[" + std::to_string(j) + "].assignee";
      if (angle->contains("assignee")) {
        set_in_both(path, E + ".assignee");
        continue;
      }
      angle->insert("assignee", *a.assignee);
      out.merged_keys.push_back(std::move(path));
    }
  }

  // Channels are taken as a whole list. If the file has `notify` at all, even an empty one, no
  // overlay entry is added and one conflict is reported.
  void notify(std::vector<RawNotify> entries) {
    if (entries.empty()) return;
    if (repo_.contains("notify")) {
      set_in_both("notify", "notify");
      return;
    }
    toml::array a;
    for (auto& t : notify_entries_to_toml(std::move(entries))) a.push_back(std::move(t));
    repo_.insert("notify", std::move(a));
    out.merged_keys.push_back("notify");
  }

  OverlayOutcome out;

 private:
  toml::table& repo_;
  std::string_view source_;
  const InstanceOverlay& overlay_;
  const Lines& lines_;
};

}  // namespace

std::string trimmed_display(const RecordReadError& e) {
  auto text = e.display();
  auto last = text.find_last_not_of(" \t\r\n\v\f");
  // For a text of white space only, the search finds nothing and the result is empty.
  text.resize(last == std::string::npos ? 0 : last + 1);
  return text;
}

// Splits at the first dot: "tracker.team" is an instance key, whereas "tracker" alone and "schema"
// are not.
bool is_instance_key(std::string_view path) {
  if (path == "owner" || path == "notify") return true;
  auto dot = path.find('.');
  if (dot == std::string_view::npos) return false;
  const Section* s = section_named(path.substr(0, dot));
  if (!s) return false;
  auto key = path.substr(dot + 1);
  return std::find(s->keys.begin(), s->keys.end(), key) != s->keys.end();
}

// Success does not mean a merge without problems: conflicts and a wrong `schema` are returned
// inside the outcome, beside the keys that were merged. The caller has to look at `problems` too.
orvane::Result<OverlayOutcome, ConfigProblems> merge_overlay(toml::table& repository, std::string_view source,
                                                             const InstanceOverlay& overlay) {
  auto unreadable = [&](const RecordReadError& e) {
    return ConfigProblems{{"", "not a valid instance overlay: " + trimmed_display(e), overlay.name}};
  };
  auto doc = parse_toml_document(overlay.text);
  if (!doc.ok()) return orvane::fail(unreadable(doc.error()));
  Lines lines;
  Refused refused;
  // Runs before the typed read, so foreign keys are all reported together, each with its path and
  // line.
  scan(doc.value().table(), lines, refused);
  if (!refused.empty()) {
    // A TOML table is iterated in key order, not file order. Sorting the pairs puts the messages
    // in line order, then by path.
    std::sort(refused.begin(), refused.end());
    ConfigProblems problems;
    for (const auto& [line, path] : refused)
      problems.push_back({path,
                          "line " + std::to_string(line) +
                              ": not an instance key; it belongs in the repository's configuration, where it is "
                              "reviewed",
                          overlay.name});
    return orvane::fail(std::move(problems));
  }
  auto read = read_raw_overlay(doc.value());
  if (!read.ok()) return orvane::fail(unreadable(read.error()));
  RawOverlay o = std::move(read).value();

  // Work on a copy: a refusal must leave the caller's table as it was, and
  // nothing below refuses, so the copy replaces it at the end.
  toml::table merged = repository;
  Merge m(merged, source, overlay, lines);
  if (!o.schema) m.problem("schema", "is required (schema = 1)");
  else if (*o.schema != 1)
    m.problem("schema", "version " + std::to_string(*o.schema) + " is not read by this build (expected 1)");
  if (o.product) m.set("product", "repository", o.product->repository);
  if (o.owner) {
    m.set("owner", "tracker_user", o.owner->tracker_user);
    m.set("owner", "github_login", o.owner->github_login);
  }
  if (o.tracker) {
    m.set("tracker", "team", o.tracker->team);
    m.set("tracker", "service_identity", o.tracker->service_identity);
    m.set("tracker", "team_keys", o.tracker->team_keys);
    m.set("tracker", "project", o.tracker->project);
    m.set("tracker", "socket", o.tracker->socket);
  }
  // Without a release cycle in the file the overlay's release people have
  // nothing to attach to.
  if (o.release && merged.contains("release")) {
    m.set("release", "coordinators", o.release->coordinators);
    m.set("release", "coordinator_assignee", o.release->coordinator_assignee);
    m.set("release", "fix_assignee", o.release->fix_assignee);
    m.set("release", "note_writer", o.release->note_writer);
    m.set("release", "note_reviewer", o.release->note_reviewer);
    m.angles("release", o.release->angles);
  }
  if (o.escalation) m.set("escalation", "assignee", o.escalation->assignee);
  if (o.automation) {
    m.set("automation", "assignee", o.automation->assignee);
    m.set("automation", "workflow_assignee", o.automation->workflow_assignee);
  }
  // Unlike `release`, a `review` section missing from the file is created as soon as the overlay
  // has a value for it.
  if (o.review) {
    m.set("review", "coordinators", o.review->coordinators);
    m.set("review", "coordinator_assignee", o.review->coordinator_assignee);
    m.set("review", "coordinator_assignees", o.review->coordinator_assignees);
    m.set("review", "human_reviewer", o.review->human_reviewer);
    m.angles("review", o.review->angles);
  }
  m.notify(std::move(o.notify));
  repository = std::move(merged);
  return std::move(m.out);
}

}  // namespace qor_stavel
