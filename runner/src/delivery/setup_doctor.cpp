/*
 * Runs one pass for a project. It computes the set-up record and stores it, follows up the opened
 * pull request, decides whether the settings check is due, and if so refreshes the upgrade part
 * from GitHub, runs the check and records the result. run_setup_and_doctor drives these steps in
 * that order, and the helpers above it each work out one part. The store is taken in short js.with
 * calls with the pull request and upgrade reads from GitHub between them, so values read in one
 * call may have moved on by the next. A mutex-guarded map keeps each project's last run for the
 * life of the process.
 */
#include "delivery/setup_doctor.h"

#include <charconv>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "base/text.h"
#include "delivery/settings_check.h"
#include "model/stavel.h"
#include "setup/setup_plan.h"
#include "store/delivery/stavel_config.h"
#include "store/delivery/stavel_records.h"

namespace orvane::runner::delivery {

namespace {

namespace qs = qor_stavel;
namespace records = stavel_records;

// Built at first use, which the language makes thread-safe, so it does not depend on the order in
// which globals are set up.
std::mutex& runs_lock() {
  static std::mutex m;
  return m;
}
// Hands out the bare map, so a caller must hold runs_lock() for as long as it uses the reference
// or an iterator. It starts empty in each process.
std::map<std::string, std::int64_t>& last_runs() {
  static std::map<std::string, std::int64_t> runs;
  return runs;
}
// A project with no run in this process gives 0, which loses to any later stored time in the
// std::max of the due check.
std::int64_t last_doctor_run(const std::string& project) {
  std::lock_guard lock(runs_lock());
  auto it = last_runs().find(project);
  return it == last_runs().end() ? 0 : it->second;
}

// An absent key or a value of another type gives an empty list, and elements that are not strings
// are dropped: ["a", 3, "b"] gives a and b.
std::vector<std::string> string_list(const json::Value& answers, const char* key) {
  std::vector<std::string> out;
  if (answers.is_object() && answers.contains(key) && answers[key].is_array())
    for (const json::Value& v : answers[key])
      if (v.is_string()) out.push_back(v.get<std::string>());
  return out;
}

std::string string_at(const json::Value& answers, const char* key) {
  if (answers.is_object() && answers.contains(key) && answers[key].is_string()) return answers[key].get<std::string>();
  return "";
}

// The set-up record this pass computes, before what it carries over.
StavelSetup setup_record(const BridgeContext& ctx, const json::Value& answers) {
  StavelSetup r;
  r.version = std::string(kEmbeddedStavelVersion);
  r.minor_line = minor_line_of(kEmbeddedStavelVersion);
  r.method_repository = qs::default_method_repository();
  r.app_slug = ctx.app_slug;
  r.answers = answers;
  // Without the slug there is no plan to make, but the record still goes back with its version,
  // answers and this error, so the caller stores the reason instead of failing the pass.
  if (!ctx.app_slug) {
    r.error = "QOR_STAVEL_APP_SLUG is not set on the runner";
    return r;
  }
  qs::SetupAnswers a;
  a.product = string_at(answers, "product");
  a.repository = ctx.repository;
  // The temporary list lives until the loop ends, so its strings can be moved out rather than
  // copied.
  for (std::string& key : string_list(answers, "review_angles")) a.review_angles.push_back({std::move(key), {}});
  a.release_angles = string_list(answers, "release_angles");
  a.test_command = string_at(answers, "test_command");
  a.app_slug = *ctx.app_slug;
  a.method_repository = r.method_repository;
  // A plan that cannot be made is likewise stored as the record's error; branch, title, body and
  // files then stay unset.
  auto plan = qs::setup_plan(a);
  if (!plan.ok()) {
    r.error = plan.error();
    return r;
  }
  r.branch = plan->branch;
  r.title = plan->commit_message;
  r.body = plan->body;
  for (qs::SetupFile& f : plan->files) r.files.push_back({std::move(f.path), std::move(f.text)});
  return r;
}

// The set-up pull request's number, when the URL is one of the project's
// repository.
std::optional<std::uint64_t> pull_number(const std::string& url, const std::string& repository) {
  auto web = github_web_origin();
  if (!web.ok()) return std::nullopt;
  // The slash after "pull" and the full prefix keep out other repositories. For the repository
  // "o/r", a URL ending in "/o/r/pull/12/" leaves "12/" and gives 12.
  const std::string head = *web + "/" + repository + "/pull/";
  if (!url.starts_with(head)) return std::nullopt;
  std::string_view rest = std::string_view(url).substr(head.size());
  while (rest.ends_with("/")) rest.remove_suffix(1);
  // std::from_chars takes no plus sign, so one is removed by hand.
  if (rest.starts_with("+")) rest.remove_prefix(1);
  if (rest.empty()) return std::nullopt;
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), n);
  // The number must fill the rest: "12/files" stops at the slash and gives none, as does a number
  // too large for 64 bits.
  if (ec != std::errc() || end != rest.data() + rest.size()) return std::nullopt;
  return n;
}

// Whether the set-up pull request was found merged just now: that forces
// the doctor.
bool follow_opened_pr(const BridgeContext& ctx, JobStore& js) {
  // Each early return leaves the stored pull request as it is, so the next pass looks at it again.
  auto opened = js.with([&](Store& s) { return records::stavel_opened_pr(s, ctx.project); });
  if (!opened) return false;
  auto number = pull_number(opened->url, ctx.repository);
  if (!number) return false;
  auto client = ctx.clients();
  auto repo = project_repository_slug(ctx);
  if (!client.ok() || !repo.ok()) return false;
  auto pull = (*client)->pull_status(*repo, *number);
  // A pull request closed without a merge goes on to be ended in the store too, but it does not
  // force the doctor.
  if (!pull.ok() || *pull == PullStatus::Open) return false;
  auto ended = js.with([&](Store& s) { return records::end_stavel_pr(s, ctx.project, opened->url); });
  return *pull == PullStatus::Merged && ended.ok() && *ended;
}

// The line with a "qor-stavel-version:" value replaced by the minor line.
std::string with_version_value(const std::string& line, const std::string& minor) {
  constexpr std::string_view key = "qor-stavel-version:";
  // Skips white space and one opening quote, then takes the value up to white space, a quote or
  // "#". With the minor line v2.3, `qor-stavel-version: "v2.2" # pin` becomes `qor-stavel-version:
  // "v2.3" # pin`; the quotes, the remark and the line end stay.
  std::size_t at = line.find(key);
  if (at == std::string::npos) return line;
  std::size_t i = at + key.size();
  while (i < line.size()) {
    std::size_t next = i;
    // next_scalar moves `next` past a whole character, so `i` and `end` stay on the character
    // boundaries that replace_span insists on.
    if (!is_white_space(next_scalar(line, next))) break;
    i = next;
  }
  if (i < line.size() && (line[i] == '\'' || line[i] == '"')) ++i;
  std::size_t end = i;
  while (end < line.size()) {
    std::size_t next = end;
    char32_t c = next_scalar(line, next);
    if (is_white_space(c) || c == '\'' || c == '"' || c == '#') break;
    end = next;
  }
  // A key with no value after it is left alone; nothing is inserted.
  if (end == i) return line;
  return replace_span(line, {i, end}, minor);
}

// The upgrade part of the record from the repository; false when GitHub
// could not be read and the carried-over part stays.
bool read_upgrade(const BridgeContext& ctx, const qs::InstanceOverlay& overlay, StavelSetup& r) {
  // Every return of false comes before the first write to `r`, so a failed read leaves the record
  // as it was passed in. Keep new reads that can fail above those writes.
  auto client = ctx.clients();
  if (!client.ok()) return false;
  auto repo = project_repository_slug(ctx);
  if (!repo.ok()) return false;
  RepoReads& api = **client;
  auto branch = api.default_branch(*repo);
  if (!branch.ok()) return false;
  auto config = api.read_file(*repo, std::string(qs::kConfigPath), *branch);
  if (!config.ok()) {
    // A config file that is not there is an answer, not a failure: the upgrade part is cleared and
    // the caller stores that. Any other error says nothing about the repository, so the old part
    // stays.
    if (!config.error().is_not_found()) return false;
    r.upgrade_files.reset();
    r.caller_refs.clear();
    r.no_deploy_label.reset();
    return true;
  }
  auto listing = api.list_directory(*repo, ".github/workflows", *branch);
  std::vector<std::string> names;
  if (listing.ok()) {
    for (const std::string& n : *listing)
      if (n.ends_with(".yml") || n.ends_with(".yaml")) names.push_back(n);
  } else if (!listing.error().is_not_found()) {
    return false;
  }
  const std::string pattern = r.method_repository + "/";
  std::set<std::string> refs;
  std::vector<StavelFile> upgrade;
  for (const std::string& name : names) {
    const std::string path = ".github/workflows/" + name;
    auto text = api.read_file(*repo, path, *branch);
    // One unreadable file gives up the whole read, since a list without it would pass for the
    // complete upgrade.
    if (!text.ok()) return false;
    std::string changed;
    std::size_t start = 0;
    while (start < text->size()) {
      std::size_t nl = text->find('\n', start);
      // The line keeps its newline, so joining unchanged lines gives back the file byte for byte.
      // The comparison with the original text after the loop relies on this.
      const std::size_t end = nl == std::string::npos ? text->size() : nl + 1;
      const std::string line = text->substr(start, end - start);
      start = end;
      if (auto span = find_pinned_ref(line, pattern)) {
        // An empty ref, as in "…yml@" at the end of a line, is not collected, yet the minor line
        // is still put in after the "@".
        if (span->second > span->first) refs.insert(line.substr(span->first, span->second - span->first));
        changed += replace_span(line, *span, r.minor_line);
      } else {
        changed += with_version_value(line, r.minor_line);
      }
    }
    // A file already on the minor line comes out equal and is not part of the upgrade.
    if (changed != *text) upgrade.push_back({path, std::move(changed)});
  }
  // The process page goes along only when some workflow changes, and it is read from the method
  // repository at the same minor line the workflows will pin.
  if (!upgrade.empty()) {
    auto method = qs::parse_repository_slug(r.method_repository);
    if (!method) return false;
    auto page = api.read_file_at(*repo, qs::RepoRef{method->first, method->second}, "docs/agents/process.md",
                                 r.minor_line);
    if (!page.ok()) return false;
    upgrade.push_back({".qor-stavel/process.md", std::move(page).value()});
  }
  // An empty list here means that the repository was read and nothing needs changing, unlike the
  // reset value for a repository without a config.
  r.upgrade_files = std::move(upgrade);
  // The set has removed duplicates and put the refs in order, so the record does not depend on the
  // order of the files.
  r.caller_refs.assign(refs.begin(), refs.end());
  // A config that does not load only clears the label; the upgrade part found above still counts.
  auto loaded = qs::load_config_from_default_branch(api, *repo, overlay);
  if (loaded.ok())
    r.no_deploy_label = loaded->config.tracker.no_deploy_label;
  else
    r.no_deploy_label.reset();
  return true;
}

}  // namespace

// Puts the "v" in front itself, so the version must come without one. "2.10.4" gives "v2.10",
// "2.3" gives "v2.3" and "2" gives "v2".
std::string minor_line_of(std::string_view version) {
  const std::size_t first = version.find('.');
  if (first == std::string_view::npos) return "v" + std::string(version);
  const std::size_t second = version.find('.', first + 1);
  const std::string_view minor =
      second == std::string_view::npos ? version.substr(first + 1) : version.substr(first + 1, second - first - 1);
  return "v" + std::string(version.substr(0, first)) + "." + std::string(minor);
}

std::optional<std::pair<std::size_t, std::size_t>> find_pinned_ref(std::string_view line, std::string_view pattern) {
  const std::size_t at = line.find(pattern);
  if (at == std::string_view::npos) return std::nullopt;
  std::size_t i = at + pattern.size();
  while (i < line.size() && line[i] != '@') {
    std::size_t next = i;
    // White space before any "@" means that the reference has no pin; an "@" further on, say in a
    // remark, must not be taken for one.
    if (is_white_space(next_scalar(line, next))) return std::nullopt;
    i = next;
  }
  if (i >= line.size()) return std::nullopt;
  const std::size_t start = i + 1;
  std::size_t end = start;
  while (end < line.size()) {
    std::size_t next = end;
    char32_t c = next_scalar(line, next);
    if (is_white_space(c) || c == '\'' || c == '"' || c == '#') break;
    end = next;
  }
  return std::pair{start, end};
}

std::string replace_span(std::string_view line, std::pair<std::size_t, std::size_t> span, std::string_view text) {
  auto boundary = [&](std::size_t at) {
    // In UTF-8 a byte of the form 10xxxxxx continues a character, so it cannot start a span or
    // follow one. In "é" (C3 A9) offset 1 is refused. The range test comes first so that line[at]
    // is not read past the end.
    return at <= line.size() && (at == line.size() || (static_cast<unsigned char>(line[at]) & 0xC0) != 0x80);
  };
  if (span.first > span.second || !boundary(span.first) || !boundary(span.second)) return std::string(line);
  return std::string(line.substr(0, span.first)) + std::string(text) + std::string(line.substr(span.second));
}

// run_setup_and_doctor calls this inside js.with, so the order is store first, then this lock.
// Code that holds runs_lock() must not go on to take the store.
void remember_doctor_run(const std::string& project, std::int64_t at) {
  std::lock_guard lock(runs_lock());
  last_runs()[project] = at;
}

JobOutcome run_setup_and_doctor(const BridgeContext& ctx, JobStore& js) {
  // S: the set-up record.
  auto answers = js.with([&](Store& s) { return stavel_config::stavel_answers(s, ctx.project); });
  if (!answers.ok()) return {answers.error().message(), false};
  StavelSetup record = setup_record(ctx, *answers);
  auto stored = js.with([&](Store& s) -> Result<bool> {
    // Not every pass reaches GitHub, so the stored upgrade part is kept while the minor line is
    // the same. After a move from v2.3 to v2.4 the old files would lead to the wrong line and are
    // dropped.
    if (auto before = records::stavel_setup(s, ctx.project); before && before->minor_line == record.minor_line) {
      record.upgrade_files = before->upgrade_files;
      record.caller_refs = before->caller_refs;
      record.no_deploy_label = before->no_deploy_label;
    }
    return records::record_stavel_setup(s, ctx.project, record);
  });
  if (!stored.ok()) return {stored.error().message(), false};

  // P: the set-up pull request the store records as opened.
  const bool merged_now = follow_opened_pr(ctx, js);

  // D1: is a doctor due, and is it forced?
  const std::int64_t last_run = last_doctor_run(ctx.project);
  struct Due {
    bool due = true;
    bool forced = true;
  };
  auto due = js.with([&](Store& s) -> Result<Due> {
    ORV_ASSIGN(const std::string overlay, stavel_config::stavel_instance_config(s, ctx.project, true));
    const auto doctor = records::stavel_doctor(s, ctx.project);
    // A first run, a changed overlay, another embedded version or a pending check forces the
    // doctor, whatever the time of the last run.
    if (!doctor || doctor->overlay != overlay || doctor->version != kEmbeddedStavelVersion ||
        records::stavel_check_pending(s, ctx.project))
      return Due{};
    // The later of the stored time and this process's own run counts. With the interval of
    // 21600000 ms, a run at 10:00 makes a pass at 15:59 not due and one at 16:00 due.
    if (s.now() - std::max(doctor->at, last_run) < kDoctorInterval) return Due{false, false};
    return Due{true, false};
  });
  if (!due.ok()) return {due.error().message(), false};
  Due d = *due;
  if (merged_now) d = Due{};
  // By now the set-up record is stored and the pull request followed, so those happen even on
  // passes without a doctor.
  if (!d.due) return job_outcome_from_text("doctor: not due");

  auto overlay = instance_overlay(js, ctx, effective_stavel_version(ctx));
  if (!overlay.ok()) return {overlay.error().text, false};

  // D4: the upgrade part, on a copy stored only when GitHub answered.
  StavelSetup copy = record;
  if (read_upgrade(ctx, *overlay, copy)) {
    auto again = js.with([&](Store& s) { return records::record_stavel_setup(s, ctx.project, copy); });
    if (!again.ok()) return {again.error().message(), false};
    // The check below sees the fresh upgrade part; had the read failed, it would see the
    // carried-over one.
    record = std::move(copy);
  }

  auto checks = check_delivery_settings(js, ctx, *overlay, record);
  // Returns before the run is remembered, so a failed check does not start a new interval.
  if (!checks.ok()) return {"doctor: " + checks.error().text, false};

  auto wrote = js.with([&](Store& s) -> Result<bool> {
    // Noted before the result is written, so if that write fails, an unforced doctor still waits
    // out the interval.
    remember_doctor_run(ctx.project, s.now());
    ORV_ASSIGN(const std::string text, stavel_config::stavel_instance_config(s, ctx.project, true));
    return records::record_stavel_doctor(s, ctx.project, text, *checks, d.forced);
  });
  if (!wrote.ok()) return {wrote.error().message(), false};
  return job_outcome_from_text(*wrote ? "doctor: recorded" : "doctor: unchanged");
}

}  // namespace orvane::runner::delivery
