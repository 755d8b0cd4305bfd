// GitHub exchanges of the web view: the module plans each request and reads
// its answer, the page performs it. A stepping class never fetches and
// never loops: the page asks, fetches, feeds, within its own step limit.
#include <emscripten/bind.h>
#include <emscripten/html5.h>
#include <emscripten/val.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>

#include "base/http.h"
#include "base/json.h"
#include "base/json_read.h"
#include "cloud/cloud_api.h"
#include "model/github_items.h"
#include "model/github_search.h"
#include "model/release_cut.h"
#include "model/release_fetch.h"
#include "model/released_in.h"
#include "store/delivery/stavel_open_pr.h"
#include "store/releases/next_release_fetch.h"
#include "stepping.h"
#include "thrown.h"

namespace {

using emscripten::val;
using orvane::wasm::access_of;
using orvane::wasm::answer_of;
using orvane::wasm::check;
using orvane::wasm::throw_plain;

std::optional<std::string> opt_text(const val& v) {
  if (v.isNull() || v.isUndefined()) return std::nullopt;
  return v.as<std::string>();
}

// A record's JSON text, or undefined while the reading has none.
template <class R>
val json_or_undefined(const R& r) {
  return r ? val(orvane::json::write(r->to_json())) : val::undefined();
}

// One release's state read from its repository's tags, branches, releases
// and runs.
struct ReleaseStateRead {
  ReleaseStateRead(std::string repository, std::string version)
      : reader(std::move(repository), std::move(version),
               static_cast<std::int64_t>(std::trunc(emscripten_date_now()))) {}
  val result() { return json_or_undefined(reader.result()); }

  orvane::ReleaseStateFetch reader;
};

// What the next release of a repository would hold, read from GitHub.
struct ReleaseNextFetch {
  explicit ReleaseNextFetch(std::string repository)
      : reader(std::move(repository), static_cast<std::int64_t>(std::trunc(emscripten_date_now()))) {}
  val result() { return json_or_undefined(reader.result()); }

  orvane::release::NextReleaseFetch reader;
};

std::vector<orvane::GhRelease> releases_of(const std::string& text) {
  auto v = orvane::json::parse(text);
  if (!v.ok()) throw_plain(v.error().message);
  auto r = orvane::json::read<std::vector<orvane::GhRelease>>(orvane::json::In(v.value()));
  if (!r.ok()) orvane::wasm::throw_core(orvane::Error::invalid_value("releases", r.error().message));
  return std::move(r).value();
}

// The release that first shipped a merged commit; undefined when none did.
struct ReleasedInFetch {
  ReleasedInFetch(std::string repository, std::string sha, double merged_at, std::string releases)
      : reader(std::move(repository), std::move(sha), static_cast<std::int64_t>(merged_at), releases_of(releases)) {}
  val result() { return reader.result() ? val(*reader.result()) : val::undefined(); }

  orvane::release::ReleasedInFetch reader;
};

orvane::github::GithubRef ref_of(const std::string& link) {
  auto ref = orvane::github::parse_link(link);
  if (!ref) throw_plain("not a GitHub pull request or issue link");
  return *ref;
}

// A linked pull request or issue read from GitHub in one request.
struct GithubLinkFetch {
  explicit GithubLinkFetch(std::string link) : reader(ref_of(link)) {}
  val result() { return json_or_undefined(reader.result()); }

  orvane::github::GithubFetch reader;
};

template <class T>
std::string write_found(const std::vector<T>& found) {
  orvane::json::Value out = orvane::json::Value::array();
  for (const T& f : found) out.push_back(f.to_json());
  return orvane::json::write(out);
}

// The pull requests that name an item's short id.
struct GithubPrSearch {
  explicit GithubPrSearch(std::string short_id) : reader(std::move(short_id)) {}
  val result() { return reader.result() ? val(write_found(*reader.result())) : val::undefined(); }

  orvane::github::LinkedPrSearch reader;
};

// The branches of a repository that carry an item's short id.
struct GithubBranchSearch {
  GithubBranchSearch(std::string short_id, std::string repository) : reader(std::move(short_id), repository) {}
  val result() { return reader.result() ? val(write_found(*reader.result())) : val::undefined(); }

  orvane::github::LinkedBranchSearch reader;
};

// The delivery process's proposed pull request opened on the repository;
// the result is its address.
struct StavelOpenPr {
  StavelOpenPr(std::string repository, std::string plan)
      : reader(orvane::wasm::take(orvane::stavel::OpenPr::start(repository, plan))) {}
  val result() { return reader.result() ? val(*reader.result()) : val::undefined(); }

  orvane::stavel::OpenPr reader;
};

val github_parse_link(std::string link) {
  const auto ref = orvane::github::parse_link(link);
  return ref ? val(orvane::json::write(ref->to_json())) : val::undefined();
}
bool github_is_pr_link(std::string link) { return orvane::github::is_pr_link(link); }
bool github_is_branch_link(std::string link) { return orvane::github::is_branch_link(link); }

// The pull request as {owner, repo, number}, or {url} with its link.
std::string github_merge_request(std::string tokens, std::string pull, std::string method) {
  auto v = orvane::json::parse(pull);
  if (!v.ok()) throw_plain(v.error().message);
  orvane::github::GithubRef ref;
  const orvane::json::Value& p = v.value();
  if (p.is_object() && p.contains("url") && p["url"].is_string() && !p.contains("owner")) {
    auto parsed = orvane::github::parse_link(p["url"].get<std::string>());
    if (!parsed || parsed->kind != orvane::github::GithubKind::Pull) throw_plain("not a GitHub pull request link");
    ref = *parsed;
  } else {
    if (!p.is_object() || !p.contains("owner") || !p["owner"].is_string() || !p.contains("repo") ||
        !p["repo"].is_string() || !p.contains("number") || !p["number"].is_number_unsigned())
      throw_plain("a pull request is {owner, repo, number}");
    ref.owner = p["owner"].get<std::string>();
    ref.repo = p["repo"].get<std::string>();
    ref.number = p["number"].get<std::uint64_t>();
  }
  const std::optional<std::string_view> m = method.empty() ? std::nullopt : std::optional<std::string_view>(method);
  return orvane::wasm::take(orvane::github::merge_request(access_of(tokens), ref, m)).to_json();
}
void github_parse_merge(int status, std::string body) { check(orvane::github::parse_merge(answer_of(status, body))); }

// The cut workflow dispatched on a ref: the action, then the notes,
// version and pulls (absent: none).
std::string release_cut_request(std::string tokens, std::string repository, std::string ref, std::string action,
                                val notes, val version, val pulls) {
  return orvane::release::cut_request(access_of(tokens), repository, ref, action, opt_text(notes), opt_text(version),
                                      opt_text(pulls))
      .to_json();
}
void release_parse_cut(int status, std::string body) { check(orvane::release::parse_cut(answer_of(status, body))); }
std::string release_rerun_request(std::string tokens, std::string repository, double run_id) {
  if (!(run_id >= 0) || run_id > 9007199254740991.0) throw_plain("a run id is a whole number");
  return orvane::release::rerun_request(access_of(tokens), repository, static_cast<std::uint64_t>(run_id)).to_json();
}
void release_parse_rerun(int status, std::string body) { check(orvane::release::parse_rerun(answer_of(status, body))); }

}  // namespace

EMSCRIPTEN_BINDINGS(orvane_github) {
  using orvane::wasm::bind_stepping;
  bind_stepping<ReleaseStateRead, std::string, std::string>("ReleaseStateRead");
  bind_stepping<ReleaseNextFetch, std::string>("ReleaseNextFetch");
  bind_stepping<ReleasedInFetch, std::string, std::string, double, std::string>("ReleasedInFetch");
  bind_stepping<GithubLinkFetch, std::string>("GithubLinkFetch");
  bind_stepping<GithubPrSearch, std::string>("GithubPrSearch");
  bind_stepping<GithubBranchSearch, std::string, std::string>("GithubBranchSearch");
  bind_stepping<StavelOpenPr, std::string, std::string>("StavelOpenPr");
  emscripten::function("github_parse_link", &github_parse_link);
  emscripten::function("github_is_pr_link", &github_is_pr_link);
  emscripten::function("github_is_branch_link", &github_is_branch_link);
  emscripten::function("github_merge_request", &github_merge_request);
  emscripten::function("github_parse_merge", &github_parse_merge);
  emscripten::function("release_cut_request", &release_cut_request);
  emscripten::function("release_parse_cut", &release_parse_cut);
  emscripten::function("release_rerun_request", &release_rerun_request);
  emscripten::function("release_parse_rerun", &release_parse_rerun);
}
