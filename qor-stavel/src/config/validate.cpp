// The validation: every stage in a fixed order, each recording every defect
// it finds and filling in defaults. A problem never stops a later step.
#include <re2/re2.h>

#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "base/text.h"
#include "config/overlay_merge.h"
#include "config/process_config.h"
#include "github/repo_ref.h"

namespace qor_stavel {

// Puts file, key and message together with colons and leaves out what the problem does not have.
// Without a file, a missing schema reads `schema: is required (schema = 1)`.
std::string problem_text(const ConfigProblem& p) {
  std::string out;
  if (p.file) out += *p.file + ": ";
  if (!p.key.empty()) out += p.key + ": ";
  out += p.message;
  return out;
}

std::string problems_text(const ConfigProblems& problems) {
  std::string out;
  for (const auto& p : problems) {
    if (!out.empty()) out += "; ";
    out += problem_text(p);
  }
  return out;
}

namespace {

using Opt = std::optional<std::string>;

std::string in_quotes(std::string_view s) { return "\"" + std::string(s) + "\""; }

std::string choices(std::initializer_list<std::string_view> words) {
  std::string out;
  for (auto w : words) {
    if (!out.empty()) out += ", ";
    out += in_quotes(w);
  }
  return out;
}

// Names one list entry, counted from 0: at("notify", 1) gives notify[1], to which callers append
// `.kind` and the like.
std::string at(std::string_view key, std::size_t i) { return std::string(key) + "[" + std::to_string(i) + "]"; }

// 2fa-login passes; an empty name, -x and Login do not.
bool lower_name(std::string_view s) {
  if (s.empty()) return false;
  auto first = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
  if (!first(s[0])) return false;
  for (char c : s.substr(1))
    if (!first(c) && c != '-') return false;
  return true;
}

// Judges the spelling alone and looks at no file. Each segment between slashes must be a real
// name, so an empty path, `a//b`, `a/` and `a/../b` all fail.
bool repository_path(std::string_view p) {
  if (p.starts_with("/") || p.find('\\') != std::string_view::npos) return false;
  std::size_t start = 0;
  while (true) {
    auto slash = p.find('/', start);
    auto seg = p.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (seg.empty() || seg == "." || seg == "..") return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

bool has_white_space(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size())
    if (orvane::is_white_space(orvane::next_scalar(s, i))) return true;
  return false;
}

// Counts matches that do not overlap, stepping over each one found. p must not be empty, or the
// search would not advance.
std::size_t occurrences(std::string_view text, std::string_view p) {
  std::size_t n = 0;
  for (auto i = text.find(p); i != std::string_view::npos; i = text.find(p, i + p.size())) ++n;
  return n;
}

// git's own rules for a ref name (git check-ref-format).
bool git_ref_name(std::string_view name) {
  if (name.empty() || name == "@" || name.starts_with("/") || name.ends_with("/") || name.ends_with(".")) return false;
  if (name.find("..") != std::string_view::npos || name.find("//") != std::string_view::npos ||
      name.find("@{") != std::string_view::npos)
    return false;
  // Read as unsigned so that the bytes of UTF-8 characters, 0x80 and up, pass. As signed chars
  // they would be negative and fall under the control-character test.
  for (unsigned char c : name)
    if (c < 0x20 || c == 0x7f || std::string_view(" ~^:?*[\\").find(static_cast<char>(c)) != std::string_view::npos)
      return false;
  // These two rules hold for each component between slashes and not just for the whole name, so
  // refs/heads/a.lock/b fails.
  std::size_t start = 0;
  while (start <= name.size()) {
    auto slash = name.find('/', start);
    auto part = name.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (part.starts_with(".") || part.ends_with(".lock")) return false;
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return true;
}

// The search goes on after the inserted sample, so a sample that itself contained the placeholder
// would not be filled again.
std::string filled(std::string text, std::string_view placeholder, std::string_view sample) {
  for (auto i = text.find(placeholder); i != std::string::npos; i = text.find(placeholder, i + sample.size()))
    text.replace(i, placeholder.size(), sample);
  return text;
}

// How often a template must carry a placeholder; a count of 0 forbids it.
struct Placeholder {
  std::string_view text;
  std::size_t times;
};

// Turns raw values into checked ones for the stages and gathers the problems on the way. A reader
// that finds a defect records it and still returns something, such as none, a fallback or a
// shorter list, so the stage can go on to its next key. The problem list is held by reference and
// must outlive the frame.
class Frame {
 public:
  explicit Frame(ConfigProblems& problems) : problems_(problems) {}

  // The hint hangs on the wording: it is added when the message contains `is required` and
  // is_instance_key accepts the key. A reworded message about a missing key would lose it. The
  // file is left unset.
  void add(std::string key, std::string message) {
    if (message.find("is required") != std::string::npos && is_instance_key(key))
      message += " (an instance key: the repository's file or its instance overlay carries it)";
    problems_.push_back({std::move(key), std::move(message), std::nullopt});
  }

  // Returns the value without surrounding white space. An absent key and a blank one give
  // different messages, and both give none.
  Opt required(const std::string& key, const Opt& raw) {
    if (!raw) {
      add(key, "is required");
      return std::nullopt;
    }
    auto t = orvane::trim_white_space(*raw);
    if (t.empty()) {
      add(key, "must not be empty");
      return std::nullopt;
    }
    return std::string(t);
  }

  // Absence is no problem here, but a key written with nothing in it is: both return none, and the
  // recorded problem is what tells them apart.
  Opt optional(const std::string& key, const Opt& raw) {
    if (!raw) return std::nullopt;
    auto t = orvane::trim_white_space(*raw);
    if (t.empty()) {
      add(key, "must not be empty when given");
      return std::nullopt;
    }
    return std::string(t);
  }

  // `logins`: entries are logins, and two that name one account repeat.
  std::vector<std::string> list(const std::string& key, const Texts& raw, bool required,
                                std::vector<std::string> fallback = {}, bool logins = false) {
    // The fallback serves an absent list; one written as `[]` stays empty, and is a problem only
    // when the list is required.
    if (!raw) {
      if (required) {
        add(key, "is required and must name at least one entry");
        return {};
      }
      return fallback;
    }
    if (raw->empty() && required) add(key, "must name at least one entry");
    std::vector<std::string> kept;
    std::set<std::string> seen;
    // Blank and repeated entries are reported and dropped, the first of a repeated pair is kept,
    // and the order stays. The reported index is that of the list as written.
    for (std::size_t i = 0; i < raw->size(); ++i) {
      std::string t(orvane::trim_white_space((*raw)[i]));
      if (t.empty()) {
        add(at(key, i), "must not be empty");
        continue;
      }
      // Logins are compared in normalized form but kept as written, so two spellings that
      // normalize alike count as a repeat.
      if (!seen.insert(logins ? normalize_github_login(t) : t).second) {
        add(at(key, i), in_quotes(t) + " is listed twice");
        continue;
      }
      kept.push_back(std::move(t));
    }
    return kept;
  }

  // 4294967295 is the largest std::uint32_t, so the cast loses nothing. Zero, negative and larger
  // numbers are reported, and the fallback is returned so that the stage can go on.
  std::uint32_t count(const std::string& key, const Integer& raw, std::uint32_t fallback) {
    if (!raw) return fallback;
    if (*raw >= 1 && *raw <= 4294967295LL) return static_cast<std::uint32_t>(*raw);
    add(key, "must be a positive integer, got " + std::to_string(*raw));
    return fallback;
  }

  // Checks a template in two steps: how often each listed placeholder occurs, then whether a brace
  // is left once those are taken out. One text can therefore give several problems.
  void placeholders(const std::string& key, const std::string& text, std::initializer_list<Placeholder> list) {
    if (orvane::is_blank(text)) {
      add(key, "must not be empty");
      return;
    }
    std::string rest = text;
    std::string allowed;
    for (const auto& p : list) {
      auto n = occurrences(text, p.text);
      if (n != p.times) {
        std::string detail = p.times == 0   ? "must not contain " + std::string(p.text)
                             : p.times == 1 ? "must contain " + std::string(p.text) + " exactly once"
                                            : "must contain " + std::string(p.text) + " exactly " +
                                                  std::to_string(p.times) + " times";
        add(key, in_quotes(text) + " " + detail);
      }
      if (p.times != 0) allowed += (allowed.empty() ? "" : ", ") + std::string(p.text);
    }
    // Forbidden placeholders are taken out too, so they are reported once by the count and not
    // again as unknown. `v{version}-{build}` leaves `v-{build}` when `{version}` is listed, and
    // its braces give the problem.
    for (const auto& p : list)
      for (auto i = rest.find(p.text); i != std::string::npos; i = rest.find(p.text, i)) rest.erase(i, p.text.size());
    if (rest.find_first_of("{}") != std::string::npos)
      add(key, in_quotes(text) + " carries an unknown placeholder (allowed: " + allowed + ")");
  }

  // A name that fails is still returned; the recorded problem is what stops the configuration at
  // the end of validate_stavel_config.
  std::string workflow(const std::string& key, const Opt& raw, std::string fallback) {
    auto name = optional(key, raw).value_or(std::move(fallback));
    if (!((name.ends_with(".yml") || name.ends_with(".yaml")) && name.find('/') == std::string::npos))
      add(key, in_quotes(name) + " must be a workflow file name (`<name>.yml`)");
    return name;
  }

  void path(const std::string& key, std::string_view p) {
    if (!repository_path(p)) add(key, in_quotes(p) + " must be a path inside the repository (`dir/file`)");
  }

  // Returns the variable's name, not its value: `env:BOT_TOKEN` gives BOT_TOKEN. The name begins
  // at index 4 with a capital or an underscore, and digits may follow from index 5. The message
  // does not repeat the rejected text, so a secret written here by mistake is not copied into the
  // report.
  Opt secret(const std::string& key, std::string_view raw) {
    bool ok = raw.starts_with("env:") && raw.size() > 4;
    for (std::size_t i = 4; ok && i < raw.size(); ++i) {
      char c = raw[i];
      bool upper = (c >= 'A' && c <= 'Z') || c == '_';
      ok = upper || (i > 4 && c >= '0' && c <= '9');
    }
    if (!ok) {
      add(key, "must be a secret reference `env:<VARIABLE>` (a value is never written in the file)");
      return std::nullopt;
    }
    return std::string(raw.substr(4));
  }

 private:
  ConfigProblems& problems_;
};

// Reads both fields before it decides, so one run reports defects in either. A malformed name is
// recorded but still returned, and release_stage then builds its default tags from it.
std::optional<ProductConfig> product_stage(Frame& f, const std::optional<RawProduct>& raw) {
  if (!raw) {
    f.add("product", "the [product] table is required");
    return std::nullopt;
  }
  auto name = f.required("product.name", raw->name);
  if (name && !lower_name(*name))
    f.add("product.name", in_quotes(*name) +
                              " must be lower-case letters, digits and hyphens, starting with a letter or digit "
                              "(it is used in tags and labels)");
  auto repository = f.required("product.repository", raw->repository);
  if (repository) {
    // Splits at the first slash. A second slash falls into the repo part, where it is not an
    // allowed character, so `a/b/c` fails.
    auto slash = repository->find('/');
    auto part_ok = [](std::string_view s) {
      if (s.empty() || s == "." || s == "..") return false;
      for (char c : s)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
              c == '_'))
          return false;
      return true;
    };
    if (slash == std::string::npos || !part_ok(std::string_view(*repository).substr(0, slash)) ||
        !part_ok(std::string_view(*repository).substr(slash + 1)))
      f.add("product.repository", in_quotes(*repository) + " must be `<owner>/<repo>` as GitHub names it");
  }
  if (!name || !repository) return std::nullopt;
  return ProductConfig{std::move(*name), std::move(*repository)};
}

// A missing login under a human go policy is recorded without dropping the owner; a missing
// tracker_user drops it.
std::optional<OwnerConfig> owner_stage(Frame& f, const std::optional<RawOwner>& raw, bool human_go) {
  if (!raw) {
    f.add("owner", "the [owner] table is required: escalations are assigned to the owner");
    return std::nullopt;
  }
  auto user = f.required("owner.tracker_user", raw->tracker_user);
  auto login = f.optional("owner.github_login", raw->github_login);
  if (!login && human_go)
    f.add("owner.github_login",
          "is required when release.go_policy = \"human\": the owner's approval is read on GitHub");
  if (!user) return std::nullopt;
  return OwnerConfig{std::move(*user), std::move(login)};
}

std::optional<TrackerConfig> tracker_stage(Frame& f, const std::optional<RawTracker>& raw) {
  if (!raw) {
    f.add("tracker", "the [tracker] table is required");
    return std::nullopt;
  }
  TrackerConfig t;
  // Falls to false when a written choice has no matching enum value, or kind is missing. The stage
  // still reads its other keys and gives up its result at the end, so the defects of the table are
  // reported together.
  bool valid = true;
  if (!raw->kind) {
    f.add("tracker.kind", "is required (one of \"linear\", \"orvane\")");
    valid = false;
  } else if (auto k = tracker_kind_named(*raw->kind)) {
    t.kind = *k;
  } else {
    f.add("tracker.kind", in_quotes(*raw->kind) + " is not one of \"linear\", \"orvane\"");
    valid = false;
  }
  auto team = f.required("tracker.team", raw->team);
  auto identity = f.required("tracker.service_identity", raw->service_identity);
  t.team_keys = f.list("tracker.team_keys", raw->team_keys, false);
  // Prefixes have 1 to 10 characters: ABC and Q2 pass, 2Q and abc do not.
  for (std::size_t j = 0; j < t.team_keys.size(); ++j) {
    const auto& k = t.team_keys[j];
    bool ok = !k.empty() && k.size() <= 10 && k[0] >= 'A' && k[0] <= 'Z';
    for (char c : k) ok = ok && ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'));
    if (!ok)
      f.add(at("tracker.team_keys", j),
            in_quotes(k) + " must be capital letters and digits, starting with a letter (an identifier prefix such as `ABC`)");
  }
  t.project = f.optional("tracker.project", raw->project);
  if (raw->link_fallback) {
    if (*raw->link_fallback == "none") t.link_fallback = LinkFallback::None;
    else if (*raw->link_fallback == "body-url") t.link_fallback = LinkFallback::BodyUrl;
    else {
      f.add("tracker.link_fallback", in_quotes(*raw->link_fallback) + " is not one of \"none\", \"body-url\"");
      valid = false;
    }
  }
  // A blank label is reported by optional and then replaced by the default like an absent one.
  t.no_deploy_label = f.optional("tracker.no_deploy_label", raw->no_deploy_label).value_or("no-deploy");
  t.socket = f.optional("tracker.socket", raw->socket);
  if (!valid || !team || !identity) return std::nullopt;
  t.team = std::move(*team);
  t.service_identity = std::move(*identity);
  return t;
}

// Splits at hyphens and capitalizes each part: `data-flow` gives `Data Flow review`. Empty parts
// from doubled hyphens are passed over, and a part that starts with a digit stays as it is.
std::string default_title(std::string_view key) {
  std::string out;
  std::size_t start = 0;
  while (start <= key.size()) {
    auto dash = key.find('-', start);
    auto part = std::string(key.substr(start, dash == std::string_view::npos ? std::string_view::npos : dash - start));
    if (!part.empty()) {
      if (part[0] >= 'a' && part[0] <= 'z') part[0] = static_cast<char>(part[0] - 'a' + 'A');
      if (!out.empty()) out += ' ';
      out += part;
    }
    if (dash == std::string_view::npos) break;
    start = dash + 1;
  }
  return out + " review";
}

// A common shape for release and review angles, so that validate_angles can check both.
// release_stage fills in no paths and review_stage no title.
struct AngleEntry {
  Opt key, title, assignee, notes;
  Texts paths;
};

// The key is settled first: an entry whose key is missing, malformed, repeated or reserved is
// skipped, and its other fields go unchecked. release_form tells release angles, which have titles
// and a reserved name, from review angles, which have paths.
std::vector<AngleConfig> validate_angles(Frame& f, const std::string& list_key, const std::vector<AngleEntry>& entries,
                                         bool release_form) {
  std::vector<AngleConfig> out;
  std::set<std::string> seen;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto& e = entries[i];
    std::string E = at(list_key, i);
    auto key = f.required(E + ".key", e.key);
    if (!key) continue;
    if (!lower_name(*key)) {
      f.add(E + ".key", in_quotes(*key) + " must be lower-case letters, digits and hyphens (it names the branch "
                                       "`qa/<candidate>/<angle>`)");
      continue;
    }
    if (!seen.insert(*key).second) {
      f.add(E + ".key", in_quotes(*key) + " is configured twice");
      continue;
    }
    // The coordinator's verdict already uses this name as the last part of its branch, so an angle
    // with the same key would land on that branch.
    if (release_form && *key == "consolidation") {
      f.add(E + ".key", in_quotes(*key) + " is reserved for the coordinator's verdict (`qa/<candidate>/" + *key +
                            "`): name the angle otherwise");
      continue;
    }
    AngleConfig a;
    a.key = *key;
    Opt title = release_form ? f.optional(E + ".title", e.title) : std::nullopt;
    a.title = title ? *title : default_title(*key);
    a.assignee = f.optional(E + ".assignee", e.assignee);
    a.notes = f.optional(E + ".notes", e.notes);
    // Absent and empty paths must stay apart. An absent list leaves a.paths untouched, while an
    // empty one is reported.
    if (!release_form && e.paths) {
      if (e.paths->empty())
        f.add(E + ".paths",
              "must name at least one glob (leave the key out for an angle asked by its ticket label alone, or write "
              "[\"*\"] for every PR)");
      else
        a.paths = f.list(E + ".paths", e.paths, false);
    }
    out.push_back(std::move(a));
  }
  return out;
}

const std::vector<ChangelogSectionConfig>& default_changelog_sections() {
  static const std::vector<ChangelogSectionConfig> sections = {
      {"feat", "Features"},   {"fix", "Bug Fixes"}, {"perf", "Performance"},    {"revert", "Reverts"},
      {"docs", "Documentation"}, {"style", "Style"}, {"chore", "Chores"},       {"refactor", "Refactoring"},
      {"test", "Tests"},      {"build", "Build"},   {"ci", "Continuous Integration"}};
  return sections;
}

// Adds to r in place and returns nothing; defects reach the caller through the frame alone.
void release_lists(Frame& f, const RawRelease& raw, ReleaseConfig& r) {
  if (raw.version_files) {
    for (std::size_t i = 0; i < raw.version_files->size(); ++i) {
      const auto& v = (*raw.version_files)[i];
      std::string E = at("release.version_files", i);
      auto path = f.required(E + ".path", v.path);
      auto pattern = f.required(E + ".pattern", v.pattern);
      // Path and pattern are each checked before an incomplete entry is dropped, so a missing path
      // does not hide a bad pattern.
      if (path) f.path(E + ".path", *path);
      if (pattern) f.placeholders(E + ".pattern", *pattern, {{"{version}", 1}});
      if (!path || !pattern) continue;
      bool repeat = false;
      // One file may appear several times with different patterns; a repeat is the same pair of
      // path and pattern.
      for (const auto& k : r.version_files) repeat = repeat || (k.path == *path && k.pattern == *pattern);
      if (repeat) {
        f.add(E, "is listed twice");
        continue;
      }
      r.version_files.push_back({std::move(*path), std::move(*pattern)});
    }
  }
  if (!raw.changelog_sections) {
    r.changelog_sections = default_changelog_sections();
  } else {
    if (raw.changelog_sections->empty())
      f.add("release.changelog_sections", "must name at least one type (leave the key out for the defaults)");
    std::set<std::string> types;
    for (std::size_t i = 0; i < raw.changelog_sections->size(); ++i) {
      const auto& s = (*raw.changelog_sections)[i];
      std::string E = at("release.changelog_sections", i);
      auto type = f.required(E + ".type", s.type);
      auto section = f.required(E + ".section", s.section);
      // The type is checked even when its section is missing. Only types made of lower-case
      // letters enter the set, so a malformed one is not reported as a repeat as well.
      if (type) {
        bool letters = true;
        for (char c : *type) letters = letters && c >= 'a' && c <= 'z';
        if (!letters) f.add(E + ".type", in_quotes(*type) + " must be a Conventional Commit type (lower-case letters)");
        else if (!types.insert(*type).second) f.add(E + ".type", in_quotes(*type) + " is listed twice");
      }
      if (type && section) r.changelog_sections.push_back({std::move(*type), std::move(*section)});
    }
  }
  if (raw.changelog_dir) {
    f.path("release.changelog_dir", *raw.changelog_dir);
    r.changelog_dir = raw.changelog_dir;
  }
}

// Once the table exists, only an unknown later_passes or go_policy makes this return none. Other
// defects are recorded and the stage runs to its end.
std::optional<ReleaseConfig> release_stage(Frame& f, const std::optional<RawRelease>& in, const std::string& product) {
  if (!in) {
    f.add("release",
          "the [release] section is required: every project has a release cycle (write `angles = []` under it for a "
          "release with no QA angle)");
    return std::nullopt;
  }
  const RawRelease& raw = *in;
  ReleaseConfig r;
  bool valid = true;
  // For a product named shop the defaults are `shop-v{version}-rc.{rc}` and `shop-v{version}`.
  // They go through the same checks as written templates, and the release tag must not carry
  // `{rc}`, hence its count of 0.
  r.candidate_tag = raw.candidate_tag.value_or(product + "-v{version}-rc.{rc}");
  f.placeholders("release.candidate_tag", r.candidate_tag, {{"{version}", 1}, {"{rc}", 1}});
  r.release_tag = raw.release_tag.value_or(product + "-v{version}");
  f.placeholders("release.release_tag", r.release_tag, {{"{version}", 1}, {"{rc}", 0}});
  // A tag the cut makes from a template must be one git takes.
  for (auto [key, tag] : {std::pair{"release.candidate_tag", &r.candidate_tag}, std::pair{"release.release_tag", &r.release_tag}}) {
    // A blank template was already reported by placeholders.
    if (orvane::is_blank(*tag)) continue;
    // `shop-v{version}-rc.{rc}` becomes shop-v1.2.3-rc.1 and is tested as
    // refs/tags/shop-v1.2.3-rc.1, because git's rules apply to the finished name.
    auto sample = filled(filled(*tag, "{version}", "1.2.3"), "{rc}", "1");
    if (!git_ref_name("refs/tags/" + sample))
      f.add(key, in_quotes(*tag) + " does not make a git tag name (" + in_quotes(sample) + " for version 1.2.3)");
  }
  r.branch_prefix = raw.branch_prefix.value_or("release/");
  // At least two characters, since a lone `/` names no path. The git check runs only if this one
  // passes, so a prefix gives one problem at most; `release/` is tested as refs/heads/release/1.2.
  if (r.branch_prefix.size() < 2 || !r.branch_prefix.ends_with("/") || has_white_space(r.branch_prefix))
    f.add("release.branch_prefix", in_quotes(r.branch_prefix) + " must be a branch path ending with `/`");
  else if (!git_ref_name("refs/heads/" + r.branch_prefix + "1.2"))
    f.add("release.branch_prefix", in_quotes(r.branch_prefix) + " does not make a git branch name (" +
                                       in_quotes(r.branch_prefix + "1.2") + " for version 1.2)");
  r.max_rc_passes = f.count("release.max_rc_passes", raw.max_rc_passes, 2);
  if (raw.later_passes) {
    if (*raw.later_passes == "full") r.later_passes = LaterPasses::Full;
    else if (*raw.later_passes == "gate-and-coordinator") r.later_passes = LaterPasses::GateAndCoordinator;
    else {
      f.add("release.later_passes", in_quotes(*raw.later_passes) + " is not one of " + choices({"full", "gate-and-coordinator"}));
      valid = false;
    }
  }
  if (raw.go_policy) {
    if (*raw.go_policy == "computed") r.go_policy = GoPolicy::Computed;
    else if (*raw.go_policy == "human") r.go_policy = GoPolicy::Human;
    else {
      f.add("release.go_policy", in_quotes(*raw.go_policy) + " is not one of " + choices({"computed", "human"}));
      valid = false;
    }
  }
  r.record = raw.record.value_or(".qor-stavel/qa/{candidate}/");
  f.placeholders("release.record", r.record, {{"{candidate}", 1}});
  // The record is a folder of the repository: its name filled in must stay
  // inside it.
  if (!orvane::is_blank(r.record)) {
    auto folder = filled(r.record, "{candidate}", "shop-v1.0.0-rc.1");
    // The default fills in to `.qor-stavel/qa/shop-v1.0.0-rc.1/`. Its last slash would leave an
    // empty segment, which repository_path refuses, so one slash is dropped first.
    if (folder.ends_with("/")) folder.pop_back();
    f.path("release.record", folder);
  }
  static constexpr std::string_view kMultiComponent =
      "a multi-component product is not supported by the release cycle yet: it prepares one version per product "
      "(`release prepare`); remove the key";
  // An empty components list passes, while the two keys below are refused for being present at
  // all.
  if (raw.components && !raw.components->empty()) f.add("release.components", std::string(kMultiComponent));
  if (raw.version_component) f.add("release.version_component", std::string(kMultiComponent));
  if (raw.gate_record) f.add("release.gate_record", std::string(kMultiComponent));
  r.bookkeeping_paths = f.list("release.bookkeeping_paths", raw.bookkeeping_paths, false);
  r.stagnation_hours = f.count("release.stagnation_hours", raw.stagnation_hours, 2);
  // `angles = []` is a stated choice and lifts the demand for coordinators. An absent list is a
  // problem and keeps that demand, so both can be reported in one run.
  bool no_angles = raw.angles && raw.angles->empty();
  if (!raw.angles) {
    f.add("release.angles",
          "at least one angle is required, or `angles = []` written under [release] for a release with no QA angle (its "
          "GO rests on the gate)");
  } else if (!raw.angles->empty()) {
    std::vector<AngleEntry> entries;
    for (const auto& a : *raw.angles) entries.push_back({a.key, a.title, a.assignee, a.notes, std::nullopt});
    r.angles = validate_angles(f, "release.angles", entries, true);
  }
  r.coordinators = f.list("release.coordinators", raw.coordinators, !no_angles, {}, true);
  r.coordinator_assignee = f.optional("release.coordinator_assignee", raw.coordinator_assignee);
  r.fix_assignee = f.optional("release.fix_assignee", raw.fix_assignee);
  r.note_writer = f.optional("release.note_writer", raw.note_writer);
  r.note_reviewer = f.optional("release.note_reviewer", raw.note_reviewer);
  r.escalation_label = f.optional("release.escalation_label", raw.escalation_label).value_or("blocked-by-human");
  r.hold_label = f.optional("release.hold_label", raw.hold_label).value_or("hold");
  // Compared without regard to ASCII case, so `Hold` and `hold` clash.
  if (orvane::ascii_lower(r.hold_label) == orvane::ascii_lower(r.escalation_label))
    f.add("release.hold_label", in_quotes(r.hold_label) +
                                    " is also release.escalation_label: the label a person puts to hold the GO must "
                                    "differ from the one the bridge adds at an escalation");
  r.auto_candidate = raw.auto_candidate.value_or(false);
  r.cut_workflow = f.workflow("release.cut_workflow", raw.cut_workflow, "release-cut.yml");
  r.gate_workflow = f.workflow("release.gate_workflow", raw.gate_workflow, "release-gate.yml");
  r.gate_rerun_workflow = f.workflow("release.gate_rerun_workflow", raw.gate_rerun_workflow, "release-gate-auto-rerun.yml");
  r.publish_workflow = f.workflow("release.publish_workflow", raw.publish_workflow, "release-publish.yml");
  r.build_jobs = f.list("release.build_jobs", raw.build_jobs, false);
  r.gate_rerun_wait_minutes = f.count("release.gate_rerun_wait_minutes", raw.gate_rerun_wait_minutes, 30);
  release_lists(f, raw, r);
  if (!valid) return std::nullopt;
  return r;
}

std::optional<ReviewConfig> review_stage(Frame& f, const std::optional<RawReview>& in) {
  if (!in) {
    f.add("review", "the [review] table is required");
    return std::nullopt;
  }
  const RawReview& raw = *in;
  ReviewConfig r;
  bool valid = true;
  if (raw.merge_method) {
    if (*raw.merge_method == "squash") r.merge_method = MergeMethod::Squash;
    else if (*raw.merge_method == "merge") r.merge_method = MergeMethod::Merge;
    else {
      f.add("review.merge_method", in_quotes(*raw.merge_method) + " is not one of " + choices({"squash", "merge"}));
      valid = false;
    }
  }
  r.require_up_to_date = raw.require_up_to_date.value_or(false);
  if (raw.diff_size_extra_angle) {
    auto v = *raw.diff_size_extra_angle;
    // Zero is allowed, unlike in count, and turns the angle by size off; the check on
    // diff_size_angle below asks for a name only above zero.
    if (v >= 0 && v <= 4294967295LL) r.diff_size_extra_angle = static_cast<std::uint32_t>(v);
    else f.add("review.diff_size_extra_angle", "must be zero or a positive integer, got " + std::to_string(v));
  }
  r.diff_size_angle = f.optional("review.diff_size_angle", raw.diff_size_angle);
  if (r.diff_size_extra_angle > 0 && !r.diff_size_angle)
    f.add("review.diff_size_angle", "is required while review.diff_size_extra_angle is " +
                                        std::to_string(r.diff_size_extra_angle) +
                                        " (leave the threshold out, or 0, to add no angle by size)");
  if (raw.human_approval) {
    std::string v(orvane::trim_white_space(*raw.human_approval));
    // `never` asks for no review, so the key is noted as retired and is no problem. Other values
    // are refused, because nothing in this stage carries out what they ask for.
    if (v == "never") r.retired_keys.push_back("review.human_approval");
    else
      f.add("review.human_approval",
            in_quotes(v) +
                ": review.human_approval and review.human_reviewer are retired: a human review is a review angle "
                "assigned to a person (a `[[review.angles]]` table whose `assignee` is that person), asked by its "
                "paths or by its `angle/<key>` label on the ticket");
  }
  if (r.diff_size_angle && !lower_name(*r.diff_size_angle))
    f.add("review.diff_size_angle", in_quotes(*r.diff_size_angle) + " must be lower-case letters, digits and hyphens");
  r.coordinator_assignee = f.optional("review.coordinator_assignee", raw.coordinator_assignee);
  // Noted by presence alone; the value is neither read nor checked.
  if (raw.human_reviewer) r.retired_keys.push_back("review.human_reviewer");
  r.ticketless_authors = f.list("review.ticketless_authors", raw.ticketless_authors, false);
  if (!raw.angles) {
    f.add("review.angles",
          "is required: one `[[review.angles]]` table per angle, or `angles = []` under [review] for no PR review");
  } else {
    std::vector<AngleEntry> entries;
    for (const auto& a : *raw.angles) entries.push_back({a.key, std::nullopt, a.assignee, a.notes, a.paths});
    r.angles = validate_angles(f, "review.angles", entries, false);
  }
  r.coordinators = f.list("review.coordinators", raw.coordinators, false, {}, true);
  if (raw.coordinator_assignees) {
    std::set<std::string> coordinators;
    // Both sides are normalized before they are compared, and the resulting map is keyed by the
    // normalized login. Two spellings of one account therefore meet at the same key and are
    // reported as a duplicate.
    for (const auto& c : r.coordinators) coordinators.insert(normalize_github_login(c));
    for (const auto& [login, participant] : *raw.coordinator_assignees) {
      auto canonical = normalize_github_login(login);
      if (canonical.empty() || !coordinators.contains(canonical))
        f.add("review.coordinator_assignees", login + " is not in review.coordinators");
      auto person = std::string(orvane::trim_white_space(participant));
      if (person.empty() || canonical.empty())
        f.add("review.coordinator_assignees", "logins and participants must be nonempty");
      if (r.coordinator_assignees.contains(canonical))
        f.add("review.coordinator_assignees", "duplicate coordinator login (including App aliases)");
      r.coordinator_assignees[canonical] = std::move(person);
    }
  }
  // Needs the angles, the threshold and the coordinators, so it must come after all three are
  // filled. Without an angle or a threshold, an empty coordinator list is accepted.
  if ((r.diff_size_extra_angle > 0 || !r.angles.empty()) && r.coordinators.empty())
    f.add("review.coordinators",
          "is required and must name at least one entry while a PR can get an angle (a review angle or a size "
          "threshold): the coordinator approves its round");
  if (!valid) return std::nullopt;
  return r;
}

// The table is optional as a whole, so the result is a plain value: without it the defaults of
// BridgeConfig stand. A defective URL is stored all the same, as its problem already keeps the
// configuration from being returned.
BridgeConfig bridge_stage(Frame& f, const std::optional<RawBridge>& raw) {
  BridgeConfig b;
  if (!raw) return b;
  if (raw->queue_url) {
    // Compiled once and kept for later calls. The whole text must match, so even a trailing slash
    // is refused as a path; a port of one to five digits may follow the host.
    static const re2::RE2 origin("^https://[A-Za-z0-9](?:[A-Za-z0-9.-]*[A-Za-z0-9])?(?::[0-9]{1,5})?$");
    if (!re2::RE2::FullMatch(*raw->queue_url, origin))
      f.add("bridge.queue_url", "must be an HTTPS origin (no credentials, path, query or fragment)");
    b.queue_url = raw->queue_url;
  }
  // Compares presence, which catches either key given alone and accepts both or neither.
  if (raw->queue_url.has_value() != raw->queue_token.has_value())
    f.add("bridge.queue_url", "queue_url and queue_token must be configured together");
  if (raw->queue_token) b.queue_token = f.secret("bridge.queue_token", *raw->queue_token);
  b.poll_minutes = f.count("bridge.poll_minutes", raw->poll_minutes, 5);
  if (raw->github_identity) {
    // `app` assigns nothing and leaves the member's default in place.
    if (*raw->github_identity == "token") b.github_identity = GitHubIdentity::Token;
    else if (*raw->github_identity != "app")
      f.add("bridge.github_identity", in_quotes(*raw->github_identity) + " is not one of \"app\", \"token\"");
  }
  b.sweep_hours = f.count("bridge.sweep_hours", raw->sweep_hours, 24);
  return b;
}

std::vector<NotifyConfig> notify_stage(Frame& f, const std::vector<RawNotify>& entries) {
  static const std::set<std::string_view> kEvents = {"release-note", "escalation", "stagnation", "stuck-pr",
                                                     "blind-pass"};
  std::vector<NotifyConfig> out;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto& e = entries[i];
    std::string E = at("notify", i);
    // Stays empty when the kind is missing or unknown. The later checks rely on that, and the
    // entry is then not kept.
    std::optional<NotifyChannel> kind;
    if (!e.kind) f.add(E + ".kind", "is required (one of \"telegram\", \"email\", \"google-chat\")");
    else if (!(kind = notify_channel_named(*e.kind)))
      f.add(E + ".kind", in_quotes(*e.kind) + " is not one of \"telegram\", \"email\", \"google-chat\"");
    // The name was recognized, so this is a different problem from an unknown kind, and it is
    // reported under the same key.
    if (kind && *kind != NotifyChannel::Telegram) f.add(E + ".kind", "this build ships the \"telegram\" channel only");
    auto target = f.required(E + ".target", e.target);
    Opt target_var = target ? f.secret(E + ".target", *target) : std::nullopt;
    Opt token;
    // A written token is checked for each kind. An empty kind does not compare equal to Telegram,
    // so an unknown channel gets no second problem about its token.
    if (e.token) token = f.secret(E + ".token", *e.token);
    else if (kind == NotifyChannel::Telegram) f.add(E + ".token", "is required for telegram (a reference to the bot token)");
    auto events = f.list(E + ".events", e.events, true);
    for (std::size_t j = 0; j < events.size(); ++j)
      if (!kEvents.contains(events[j]))
        f.add(at(E + ".events", j),
              in_quotes(events[j]) + " is not one of release-note, escalation, stagnation, stuck-pr, blind-pass");
    // Kept when both the channel and the target's variable are known. The other defects of the
    // entry do not drop it here.
    if (kind && target_var) out.push_back({*kind, std::move(*target_var), std::move(token), std::move(events)});
  }
  return out;
}

}  // namespace

// Runs the stages one after another even when an earlier one failed, so a single call reports the
// defects of the whole configuration. Their order here is the order of the reported problems.
std::optional<ProcessConfig> validate_stavel_config(RawConfig raw, ConfigProblems& problems) {
  Frame f(problems);
  // The list may already hold problems from the caller; those added from here on decide the
  // result.
  const auto before = problems.size();
  if (!raw.schema) f.add("schema", "is required (schema = 1)");
  else if (*raw.schema != 1)
    f.add("schema", "version " + std::to_string(*raw.schema) + " is not read by this build (expected 1)");
  // Taken from the raw table, because owner_stage needs the policy even when release_stage returns
  // none.
  bool human_go = raw.release && raw.release->go_policy && *raw.release->go_policy == "human";
  auto product = product_stage(f, raw.product);
  auto tracker = tracker_stage(f, raw.tracker);
  // Without a product the word `product` fills the default tags, so the release table can still be
  // checked.
  auto release = release_stage(f, raw.release, product ? product->name : "product");
  auto review = review_stage(f, raw.review);
  auto owner = owner_stage(f, raw.owner, human_go);
  auto bridge = bridge_stage(f, raw.bridge);
  // Without its table the struct keeps its own defaults, and the same goes for automation below.
  EscalationConfig escalation;
  if (raw.escalation) {
    escalation.assignee = f.optional("escalation.assignee", raw.escalation->assignee);
    escalation.after_hours = f.count("escalation.after_hours", raw.escalation->after_hours, 2);
  }
  AutomationConfig automation;
  if (raw.automation) {
    automation.assignee = f.optional("automation.assignee", raw.automation->assignee);
    automation.workflow_assignee = f.optional("automation.workflow_assignee", raw.automation->workflow_assignee);
  }
  auto notify = notify_stage(f, raw.notify);
  // A configuration built beside a problem is never handed on: a caller
  // that forgot to look at the list would run on a value reported wrong.
  if (!product || !owner || !tracker || !release || !review || problems.size() != before) return std::nullopt;
  return ProcessConfig{std::move(*product), std::move(*owner),   std::move(*tracker),
                       std::move(*release), std::move(*review),  std::move(bridge),
                       std::move(escalation), std::move(automation), std::move(notify)};
}

}  // namespace qor_stavel
