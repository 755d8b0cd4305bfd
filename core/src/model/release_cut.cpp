/*
 * Builds the GitHub requests that start a release cut or re-run failed jobs, judges their answers,
 * and turns GitHub's commit entries into ReleaseCommit records. Requests start as github::api_get
 * and are then changed to POST. On the reading side, parse_commit takes the title from the message
 * and hands it to commit_pr for the pull request number. A separate helper gives names a sort key
 * that orders their numbers by value.
 */
#include "model/release_cut.h"

#include <limits>

#include "base/text.h"
#include "model/json_extra.h"
#include "model/line_scan.h"
#include "model/release_state.h"

namespace orvane {

namespace {

// "12abc" gives "12"; text that does not start with a digit gives an empty view.
std::string_view leading_digits(std::string_view s) {
  std::size_t n = 0;
  while (n < s.size() && s[n] >= '0' && s[n] <= '9') ++n;
  return s.substr(0, n);
}

// Returns a pointer into `v`, or null when `v` is no object or lacks the key. A member holding
// JSON null still gives a non-null pointer.
const json::Value* at(const json::Value& v, const char* key) {
  if (!v.is_object()) return nullptr;
  const auto it = v.find(key);
  return it == v.end() ? nullptr : &*it;
}

// Accepts null so that look-ups can be nested without a check at each level.
const std::string* text_at(const json::Value* v, const char* key) {
  if (v == nullptr) return nullptr;
  const json::Value* m = at(*v, key);
  return m != nullptr && m->is_string() ? &m->get_ref<const std::string&>() : nullptr;
}

}  // namespace

json::JResult<ReleaseCommit> ReleaseCommit::read_json(json::In in) {
  ReleaseCommit c;
  ORV_TRY(json::read_struct(in, "ReleaseCommit",
                            {json::req("sha", c.sha), json::req("title", c.title), json::req("message", c.message),
                             json::opt("author", c.author), json::req("date", c.date), json::req("url", c.url),
                             json::opt("pr", c.pr)}));
  return c;
}

json::Value ReleaseCommit::to_json() const {
  return json::ObjectWriter()
      .put("sha", sha)
      .put("title", title)
      .put("message", message)
      .put("author", author)
      .put("date", date)
      .put("url", url)
      .put("pr", pr)
      .done();
}

namespace release {

HttpRequest cut_request(std::string_view token, std::string_view repository, std::string_view ref,
                        std::string_view action, const std::optional<std::string>& notes,
                        const std::optional<std::string>& version, const std::optional<std::string>& pulls,
                        std::string_view endpoint) {
  HttpRequest r = github::api_get(
      token, "/repos/" + std::string(repository) + "/actions/workflows/release-cut.yml/dispatches", endpoint);
  r.method = "POST";
  r.headers.emplace_back("Content-Type", "application/json");
  json::Value inputs = json::Value::object();
  inputs["action"] = std::string(action);
  // Notes and version given with another action, such as "candidate", are left out without an
  // error.
  if (action == "open" || action == "patch") {
    if (notes) inputs["notes"] = *notes;
    if (version) inputs["version"] = *version;
  }
  if (action == "patch" && pulls) inputs["pulls"] = *pulls;
  // The value keeps its keys in byte order: "inputs" before "ref".
  r.body = json::write(json::Value{{"inputs", std::move(inputs)}, {"ref", std::string(ref)}});
  return r;
}

// Sent without a body, since the run id in the path says everything.
HttpRequest rerun_request(std::string_view token, std::string_view repository, std::uint64_t run_id,
                          std::string_view endpoint) {
  HttpRequest r = github::api_get(
      token, "/repos/" + std::string(repository) + "/actions/runs/" + std::to_string(run_id) + "/rerun-failed-jobs",
      endpoint);
  r.method = "POST";
  return r;
}

// failure() is taken without a test, so this relies on api_json refusing each status outside 200
// to 299.
Result<void> parse_cut(const HttpResponse& answer) {
  if (answer.status >= 200 && answer.status <= 299) return {};
  auto refused = github::api_json(answer);
  return std::move(refused).failure();
}

std::optional<std::uint64_t> commit_pr(std::string_view title) {
  constexpr std::string_view kMerge = "Merge pull request #";
  // A merge title is settled here and never tried as a squash title.
  if (title.starts_with(kMerge)) return line_scan::decimal(leading_digits(title.substr(kMerge.size())));
  std::size_t end = title.size();
  // Walks back one character at a time. Continuation bytes (10xxxxxx) are stepped over to reach
  // the lead byte, so next_scalar decodes a whole character and a multi-byte space is removed
  // entirely.
  while (end > 0) {
    std::size_t i = 0;
    // Trailing white space, Unicode's included.
    std::size_t start = end - 1;
    while (start > 0 && (static_cast<unsigned char>(title[start]) & 0xC0) == 0x80) --start;
    i = start;
    if (!is_white_space(next_scalar(title, i))) break;
    end = start;
  }
  const std::string_view t = title.substr(0, end);
  if (!t.ends_with(')')) return std::nullopt;
  const std::string_view before = t.substr(0, t.size() - 1);
  // The last "(#" counts: "Revert (#11) (#12)" gives 12.
  const std::size_t open = before.rfind("(#");
  if (open == std::string_view::npos) return std::nullopt;
  return line_scan::decimal(leading_digits(before.substr(open + 2)));
}

// Only the message and sha are required; a missing author, date or link does not drop the commit.
std::optional<ReleaseCommit> parse_commit(const json::Value& e) {
  const json::Value* commit = at(e, "commit");
  const std::string* message = text_at(commit, "message");
  const std::string* sha = text_at(&e, "sha");
  if (message == nullptr || sha == nullptr) return std::nullopt;
  ReleaseCommit c;
  c.sha = *sha;
  c.message = *message;
  std::string_view first(*message);
  // The message "Add x\r\nMore" gives the title "Add x"; a message without a line break is the
  // title as a whole.
  first = first.substr(0, first.find('\n'));
  if (first.ends_with('\r')) first.remove_suffix(1);
  c.title = std::string(first);
  c.pr = commit_pr(c.title);
  // This is the account at the top level of the entry, not the "author" inside "commit" that the
  // date below may come from.
  if (const std::string* login = text_at(at(e, "author"), "login")) c.author = *login;
  // The committer's date is preferred, and the author's is used only when that is missing or not
  // text.
  const std::string* date = text_at(commit != nullptr ? at(*commit, "committer") : nullptr, "date");
  if (date == nullptr) date = text_at(commit != nullptr ? at(*commit, "author") : nullptr, "date");
  c.date = ms(date != nullptr ? std::optional<std::string>(*date) : std::nullopt);
  if (const std::string* url = text_at(&e, "html_url")) c.url = *url;
  return c;
}

}  // namespace release

// Splits at the last dash: "a-b-3" gives ("a-b", 3). A name with no dash gets 0, while a tail that
// is not a number, as in "a-x", gets the largest value and sorts last among names with that
// prefix.
std::pair<std::string, std::uint64_t> name_number_key(std::string_view name) {
  const std::size_t dash = name.rfind('-');
  if (dash == std::string_view::npos) return {std::string(name), 0};
  std::string_view tail = name.substr(dash + 1);
  if (tail.starts_with('+')) tail.remove_prefix(1);
  return {std::string(name.substr(0, dash)), line_scan::decimal(tail).value_or(std::numeric_limits<std::uint64_t>::max())};
}

}  // namespace orvane
