/*
 * Drives a GitHub client from a script of JSON lines and turns whatever comes back into JSON, with
 * a second entry that reads one named text out of an archive on disk. Each script line is an
 * object with an "op" and an "args" array; the op picks one client call, and its result goes
 * through shown, which wraps it as "ok" or "error" before it is written as one output line. The
 * small converters above the entries give the records their JSON form. One client serves a whole
 * script, so state set by one line, such as the clock, holds for the lines after it. A failed
 * GitHub call is an ordinary answer and the script goes on, while a malformed line or an unknown
 * op ends the run.
 */
#include "github_probe.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <functional>
#include <map>
#include <ostream>

#include "base/json.h"
#include "github_app/client.h"
#include "github_app/zip_reader.h"

namespace qor_stavel {

namespace json = orvane::json;

namespace {

// An absent user is written as null, so the key holding it stays in the output and a reader can
// tell "no user" from a user with an empty login.
json::Value user_json(const std::optional<GitHubUser>& u) {
  if (!u) return nullptr;
  return json::Value{{"login", u->login}, {"is_bot", u->is_bot}};
}

// Gives whole seconds since 1970, the same unit the script's time arguments use, so a printed time
// can be passed back in. The cast drops the fraction: 12.9 seconds is written as 12. An absent
// time is null, not 0, which would be a real moment.
json::Value time_json(const std::optional<std::chrono::system_clock::time_point>& t) {
  if (!t) return nullptr;
  return std::chrono::duration_cast<std::chrono::seconds>(t->time_since_epoch()).count();
}

json::Value comment_json(const IssueComment& c) {
  return json::Value{{"id", c.id}, {"author", user_json(c.author)}, {"body", c.body},
                     {"created_at", time_json(c.created_at)}, {"html_url", c.html_url}};
}

json::Value release_json(const GitHubRelease& r) {
  // Both arms of the conditional must have one type, so the id is wrapped in a Value and the
  // missing case is an empty Value. The same pattern serves the other optional fields here.
  return json::Value{{"id", r.id ? json::Value(*r.id) : json::Value()}, {"tag_name", r.tag_name},
                     {"html_url", r.html_url}, {"body", r.body}, {"draft", r.draft}, {"prerelease", r.prerelease},
                     {"published_at", time_json(r.published_at)}, {"author", user_json(r.author)}};
}

// Commit and Tag have names of their own; every other kind is written as "other", so a kind added
// to the enum later would show up as "other" without a compile error.
const char* kind_name(ObjectKind k) { return k == ObjectKind::Commit ? "commit" : k == ObjectKind::Tag ? "tag" : "other"; }

// The list starts as an explicit array so that no commits are written as an empty array. The order
// of the commits is kept.
json::Value summaries(const std::vector<CommitSummary>& l) {
  json::Value o = json::Value::array();
  for (const CommitSummary& c : l)
    o.push_back(json::Value{{"sha", c.sha}, {"subject", c.subject},
                            {"cherry_picked_from", c.cherry_picked_from ? json::Value(*c.cherry_picked_from) : json::Value()}});
  return o;
}

const char* status_name(ComparisonStatus s) {
  // There is no default case, which lets a compiler warn when an enumerator is added and not named
  // here. The empty text after the switch is reached only by a value outside the listed ones.
  switch (s) {
    case ComparisonStatus::Ahead: return "ahead";
    case ComparisonStatus::Behind: return "behind";
    case ComparisonStatus::Identical: return "identical";
    case ComparisonStatus::Diverged: return "diverged";
  }
  return "";
}

json::Value ref_entries(const std::vector<RefEntry>& list) {
  json::Value out = json::Value::array();
  for (const RefEntry& e : list) {
    out.push_back(json::Value{{"name", e.name}, {"sha", e.sha}, {"kind", kind_name(e.kind)}});
  }
  return out;
}

// Keeps absent and empty apart: no text becomes null, while a present but empty text stays "".
json::Value opt_text(const std::optional<std::string>& t) { return t ? json::Value(*t) : json::Value(); }

// Pull requests carry a different author type from comments and releases, and the key here is
// "bot", where user_json writes "is_bot". Scripts that compare output depend on that difference.
json::Value author_json(const std::optional<PullAuthor>& a) {
  if (!a) return nullptr;
  return json::Value{{"login", a->login}, {"bot", a->bot}};
}

// Builds the three nested lists first, then places them in the outer object. Optional parts become
// null and keep their keys, so each pull request has the same set of keys whatever GitHub left
// out.
json::Value pull_json(const PullRecord& p) {
  // Indexed by the numeric value of the state enum, so the order here must match the enumerators:
  // 0 is "open", 1 "closed", 2 "merged". Reordering the enum would silently mislabel records, and
  // a fourth enumerator would read past the end. The merges table below is tied to its enum in the
  // same way.
  static const char* const states[] = {"open", "closed", "merged"};
  static const char* const merges[] = {"mergeable", "conflicting", "unknown"};
  json::Value reviews = json::Value::array();
  for (const PullReview& r : p.reviews)
    reviews.push_back(json::Value{{"id", r.id ? json::Value(*r.id) : json::Value()}, {"author", author_json(r.author)},
                                  {"state", r.state}, {"body", r.body}, {"commit", opt_text(r.commit)},
                                  {"submitted_at", time_json(r.submitted_at)}});
  json::Value threads = json::Value::array();
  for (const ReviewThread& t : p.review_threads)
    threads.push_back(json::Value{{"path", opt_text(t.path)}, {"resolved", t.resolved}, {"outdated", t.outdated}});
  json::Value checks = json::Value::array();
  // Check runs and status contexts share one list and one shape; "kind" tells them apart. Fields
  // that one of them lacks come out as null.
  for (const CheckContext& c : p.checks)
    checks.push_back(json::Value{{"kind", c.kind == CheckContextKind::CheckRun ? "check_run" : "status_context"},
                                 {"name", c.name}, {"workflow", opt_text(c.workflow)}, {"status", opt_text(c.status)},
                                 {"conclusion", opt_text(c.conclusion)}, {"url", opt_text(c.url)},
                                 {"started_at", time_json(c.started_at)}});
  return json::Value{{"number", p.number}, {"url", p.url}, {"title", p.title}, {"body", p.body},
                     {"state", states[static_cast<int>(p.state)]}, {"draft", p.draft},
                     {"author", author_json(p.author)}, {"base_ref", p.base_ref}, {"head_ref", p.head_ref},
                     {"head_sha", p.head_sha}, {"cross_repository", p.cross_repository}, {"labels", p.labels},
                     {"mergeable", merges[static_cast<int>(p.mergeable)]}, {"merge_state", p.merge_state},
                     {"additions", p.additions}, {"deletions", p.deletions},
                     {"created_at", time_json(p.created_at)}, {"updated_at", time_json(p.updated_at)},
                     {"merged_at", time_json(p.merged_at)}, {"merged_by", author_json(p.merged_by)},
                     {"merge_commit", opt_text(p.merge_commit)}, {"reviews", reviews},
                     {"review_threads", threads}, {"checks", checks}, {"cut_parts", p.cut_parts}};
}

json::Value pulls_json(const std::vector<PullRecord>& l) {
  json::Value o = json::Value::array();
  for (const PullRecord& p : l) o.push_back(pull_json(p));
  return o;
}

// Turns a result into the answer line's object: {"ok": ...} through as_json on success, else the
// error's display text with a kind. T is named at each call because it can't be deduced from a
// lambda passed where a std::function is expected; once T is given, the lambda converts.
template <class T>
json::Value shown(const GhResult<T>& r, const std::function<json::Value(const T&)>& as_json) {
  if (r.ok()) return json::Value{{"ok", as_json(r.value())}};
  json::Value out{{"error", r.error().display()}, {"kind", r.error().is_not_found() ? "not_found" : "failure"}};
  // The status key is added only when the error carries one. A failure without a status has no
  // such key at all, unlike the optional record fields, which are written as null.
  if (r.error().status) out["status"] = *r.error().status;
  return out;
}

// For calls that return nothing on success. There is no value to convert, so "ok" holds null, and
// a reader must test for the presence of the key, not for its value. The error form must stay in
// step with the template above.
json::Value shown(const GhResult<void>& r) {
  if (r.ok()) return json::Value{{"ok", nullptr}};
  json::Value out{{"error", r.error().display()}, {"kind", r.error().is_not_found() ? "not_found" : "failure"}};
  if (r.error().status) out["status"] = *r.error().status;
  return out;
}

// Splits at the first slash: "o/r" gives owner "o" and name "r", "a/b/c" gives "a" and "b/c", and
// "o" alone gives "o" with an empty name. A value that isn't a text gives two empty parts. That
// case is ordinary, since the first argument is read as a repository before the op is known, and
// set_clock passes a number there.
RepoRef repo_arg(const json::Value& v) {
  std::string s = v.is_string() ? v.get<std::string>() : "";
  std::size_t slash = s.find('/');
  if (slash == std::string::npos) return {s, ""};
  return {s.substr(0, slash), s.substr(slash + 1)};
}

// Missing, out of range and not a text all give "", so a script may leave out trailing text
// arguments. The caller can't tell these from a given ""; where that matters, opt_arg is used
// instead.
std::string text_arg(const json::Value& args, std::size_t i) {
  return args.is_array() && i < args.size() && args[i].is_string() ? args[i].get<std::string>() : "";
}

}  // namespace

// Writes one line with "ok", "absent" or "error" and returns 0 in all three cases, so a caller
// must read the line to learn the outcome. A file that can't be opened yields no bytes, and the
// answer is then whatever read_zip_text says of an empty archive.
int run_zip_read(const std::string& archive_path, const std::string& name, std::ostream& out) {
  // Binary mode keeps the bytes as they are on platforms where text mode would translate line
  // ends, which would shift the offsets inside an archive.
  std::ifstream in(archive_path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ZipText read = read_zip_text(bytes, name);
  json::Value v;
  // The three kinds of outcome are tried in turn, and the last branch takes the message without a
  // test. A fourth alternative in ZipText would make that std::get throw, so it needs a branch of
  // its own here.
  if (auto* text = std::get_if<std::string>(&read)) v = json::Value{{"ok", *text}};
  else if (std::holds_alternative<ZipAbsent>(read)) v = json::Value{{"absent", true}};
  else v = json::Value{{"error", std::get<ZipMessage>(read).text}};
  out << json::write(v) << "\n";
  return 0;
}

// Returns 0 when the script ran to its end, 1 when the client couldn't be made, and 2 when the
// script can't be opened, a line isn't a JSON object or an op is unknown. Answers already written
// before a bad line stay in the output. GitHub failures don't affect the code.
int run_github_script(const std::string& script_path, std::ostream& out, std::ostream& err) {
  std::ifstream in(script_path);
  if (!in) {
    err << "cannot read " << script_path << "\n";
    return 2;
  }
  // The client gets its settings from the process environment through this lookup. A variable that
  // is set but empty comes back as an empty text, not as absent; only an unset one gives nullopt.
  EnvLookup lookup = [](const std::string& name) -> std::optional<std::string> {
    const char* v = std::getenv(name.c_str());
    if (v == nullptr) return std::nullopt;
    return std::string(v);
  };
  auto made = GitHubClient::create(lookup);
  // This failure goes to the output stream as JSON, under the same "error" key as a failed call,
  // but without a kind. Script faults go to the error stream as plain text.
  if (!made.ok()) {
    out << json::write(json::Value{{"error", made.error().text}}) << "\n";
    return 1;
  }
  // The result still owns the client: the first star reaches the owning pointer, the second the
  // client itself. It must stay in place until the loop ends, since c only refers to it.
  GitHubClient& c = **made;
  std::optional<std::chrono::system_clock::time_point> fixed;
  std::string line;
  while (std::getline(in, line)) {
    // Empty lines give no output, so answers are matched to the script's non-empty lines, not to
    // its line numbers.
    if (line.empty()) continue;
    auto parsed = json::parse(line);
    // The test on ok comes first because the parsed value may be looked at only after a successful
    // parse. Valid JSON that isn't an object, such as a bare array, is turned away too.
    if (!parsed.ok() || !parsed->is_object()) {
      err << "not a script line\n";
      return 2;
    }
    // An op that isn't a text becomes "", which matches no branch and ends the run as an unknown
    // op.
    const std::string op = (*parsed)["op"].is_string() ? (*parsed)["op"].get<std::string>() : "";
    const json::Value args = parsed->contains("args") ? (*parsed)["args"] : json::Value::array();
    auto a = [&](std::size_t i) { return text_arg(args, i); };
    // A text argument that may be null (absent).
    auto opt_arg = [&](std::size_t i) -> std::optional<std::string> {
      // Where text_arg flattens everything to "", this keeps null and missing arguments as nullopt
      // and passes a given "" on as a real, empty text.
      if (!args.is_array() || i >= args.size() || !args[i].is_string()) return std::nullopt;
      return args[i].get<std::string>();
    };
    // Worked out for each line before the op is chosen. Ops without a repository, such as
    // token_identity, may come with no arguments and then leave this empty.
    RepoRef repo = args.is_array() && !args.empty() ? repo_arg(args[0]) : RepoRef{};
    auto text = [](const std::string& s) { return json::Value(s); };
    auto refs = [](const std::vector<RefEntry>& l) { return ref_entries(l); };
    // Each branch that reaches the write below has filled this in; the unknown op returns before
    // it.
    json::Value result;
    if (op == "set_clock") {
      // A fixed clock in seconds since 1970, for the token cache's margins.
      fixed = std::chrono::system_clock::time_point(std::chrono::seconds(args.at(0).get<std::int64_t>()));
      // The lambda holds its own copy of the time, so the clock stands still until another
      // set_clock line replaces it. With args [60] the client sees one minute past midnight UTC on
      // 1 January 1970 for each later call.
      c.set_clock([t = *fixed] { return t; });
      result = json::Value{{"ok", nullptr}};
    } else if (op == "token_identity") {
      result = shown<AppIdentity>(c.token_identity(), [](const AppIdentity& i) {
        return json::Value{{"slug", i.slug}, {"app_id", i.app_id}};
      });
    } else if (op == "default_branch") {
      result = shown<std::string>(c.default_branch(repo), text);
    } else if (op == "rate_limit") {
      result = shown<std::vector<RateQuota>>(c.rate_limit(repo), [](const std::vector<RateQuota>& l) {
        json::Value o = json::Value::array();
        for (const RateQuota& q : l)
          o.push_back(json::Value{{"name", q.name}, {"limit", q.limit}, {"remaining", q.remaining},
                                  {"reset", q.reset.time_since_epoch().count()}});
        return o;
      });
    } else if (op == "list_branches") {
      result = shown<std::vector<RefEntry>>(c.list_branches(repo, a(1)), refs);
    } else if (op == "list_tags") {
      result = shown<std::vector<RefEntry>>(c.list_tags(repo, a(1)), refs);
    } else if (op == "read_file") {
      result = shown<std::string>(c.read_file(repo, a(1), a(2)), text);
    } else if (op == "read_file_at") {
      // Two repositories are involved: the usual first argument and a second "owner/name" at index
      // 1, which moves the text arguments to indexes 2 and 3.
      result = shown<std::string>(c.read_file_at(repo, repo_arg(args.at(1)), a(2), a(3)), text);
    } else if (op == "list_directory") {
      result = shown<std::vector<std::string>>(c.list_directory(repo, a(1), a(2)),
                                               [](const std::vector<std::string>& l) { return json::Value(l); });
    } else if (op == "download_artifact") {
      result = shown<std::string>(c.download_artifact(repo, args.at(1).get<std::uint64_t>(), a(2)), text);
    } else if (op == "issue_comments") {
      result = shown<std::vector<IssueComment>>(c.issue_comments(repo, args.at(1).get<std::uint64_t>()),
                                                [](const std::vector<IssueComment>& l) {
                                                  json::Value o = json::Value::array();
                                                  for (const IssueComment& x : l) o.push_back(comment_json(x));
                                                  return o;
                                                });
    } else if (op == "release_by_tag") {
      result = shown<GitHubRelease>(c.release_by_tag(repo, a(1)), release_json);
    } else if (op == "create_release") {
      result = shown<GitHubRelease>(c.create_release(repo, a(1), a(2), a(3)), release_json);
    } else if (op == "delete_release") {
      result = shown(c.delete_release(repo, args.at(1).get<std::uint64_t>()));
    } else if (op == "add_labels") {
      result = shown(c.add_labels(repo, args.at(1).get<std::uint64_t>(), args.at(2).get<std::vector<std::string>>()));
    } else if (op == "remove_label") {
      result = shown(c.remove_label(repo, args.at(1).get<std::uint64_t>(), a(2)));
    } else if (op == "create_comment") {
      result = shown<IssueComment>(c.create_comment(repo, args.at(1).get<std::uint64_t>(), a(2)), comment_json);
    } else if (op == "update_comment") {
      result = shown(c.update_comment(repo, args.at(1).get<std::uint64_t>(), a(2)));
    } else if (op == "actions_variable") {
      result = shown<ActionsVariable>(c.actions_variable(repo, a(1)), [](const ActionsVariable& v) {
        return json::Value{{"name", v.name}, {"value", v.value},
                           {"updated_at", v.updated_at ? json::Value(*v.updated_at) : json::Value()}};
      });
    } else if (op == "workflow_runs") {
      RunFilters f;
      // The filters are an optional third argument. When it is left out, the conditional makes a
      // temporary empty value, and binding it to this const reference keeps it alive to the end of
      // the branch, so the lambda below may use it.
      const json::Value& given = args.size() > 2 ? args[2] : json::Value();
      auto opt = [&](const char* k) -> std::optional<std::string> {
        // A filter whose key isn't in the object stays nullopt, which differs from filtering on an
        // empty text. {"branch":"main"} sets the branch and leaves head_sha and event unset.
        if (given.is_object() && given.contains(k)) return given[k].get<std::string>();
        return std::nullopt;
      };
      f = RunFilters{opt("branch"), opt("head_sha"), opt("event")};
      result = shown<std::vector<ActionsRun>>(c.workflow_runs(repo, a(1), f), [](const std::vector<ActionsRun>& l) {
        json::Value o = json::Value::array();
        for (const ActionsRun& r : l)
          o.push_back(json::Value{{"id", r.id}, {"head_sha", r.head_sha}, {"head_branch", r.head_branch},
                                  {"event", r.event}, {"status", r.status},
                                  {"conclusion", r.conclusion ? json::Value(*r.conclusion) : json::Value()},
                                  {"run_attempt", r.run_attempt}, {"html_url", r.html_url},
                                  {"created_at", time_json(r.created_at)}, {"updated_at", time_json(r.updated_at)}});
        return o;
      });
    } else if (op == "run_jobs") {
      result = shown<std::vector<ActionsJob>>(c.run_jobs(repo, args.at(1).get<std::uint64_t>()),
                                              [](const std::vector<ActionsJob>& l) {
                                                json::Value o = json::Value::array();
                                                for (const ActionsJob& j : l)
                                                  o.push_back(json::Value{
                                                      {"name", j.name},
                                                      {"conclusion", j.conclusion ? json::Value(*j.conclusion)
                                                                                  : json::Value()}});
                                                return o;
                                              });
    } else if (op == "run_artifacts") {
      result = shown<std::vector<ActionsArtifact>>(c.run_artifacts(repo, args.at(1).get<std::uint64_t>()),
                                                   [](const std::vector<ActionsArtifact>& l) {
                                                     json::Value o = json::Value::array();
                                                     for (const ActionsArtifact& x : l)
                                                       o.push_back(json::Value{
                                                           {"id", x.id}, {"name", x.name}, {"expired", x.expired}});
                                                     return o;
                                                   });
    } else if (op == "dispatch_workflow") {
      std::vector<std::pair<std::string, std::string>> inputs;
      // Inputs come as an array of pairs, such as [["env","test"],["dry","yes"]], and not as an
      // object, so the script decides their order and a repeated name is passed on as given.
      for (const json::Value& p : args.at(3)) inputs.emplace_back(p.at(0).get<std::string>(), p.at(1).get<std::string>());
      result = shown(c.dispatch_workflow(repo, a(1), a(2), inputs));
    } else if (op == "list_open_pulls") {
      // A null second argument asks without a base, while a text is handed on as it stands, even
      // when empty.
      result = shown<std::vector<PullRecord>>(c.list_open_pulls(repo, opt_arg(1)), pulls_json);
    } else if (op == "get_pull") {
      result = shown<PullRecord>(c.get_pull(repo, args.at(1).get<std::uint64_t>()), pull_json);
    } else if (op == "sync_pull") {
      result = shown<std::vector<PullRecord>>(c.sync_pull(repo, args.at(1).get<std::vector<std::uint64_t>>()),
                                              pulls_json);
    } else if (op == "pulls_merged_into") {
      std::optional<std::chrono::system_clock::time_point> since;
      // A number is taken as seconds since 1970. Null, like any other value that isn't a number,
      // leaves since empty, so the call gets no lower limit; 0 would be a real limit at 1970.
      if (args.at(2).is_number()) since = std::chrono::system_clock::time_point(std::chrono::seconds(args.at(2).get<std::int64_t>()));
      result = shown<std::vector<PullRecord>>(
          c.pulls_merged_into(repo, opt_arg(1), since, args.at(3).get<std::uint64_t>()), pulls_json);
    } else if (op == "pulls_closed_unmerged") {
      result = shown<std::vector<PullRecord>>(
          c.pulls_closed_unmerged(repo,
                                  std::chrono::system_clock::time_point(std::chrono::seconds(args.at(1).get<std::int64_t>())),
                                  args.at(2).get<std::uint64_t>()),
          pulls_json);
    } else if (op == "required_checks") {
      result = shown<RequiredChecks>(c.required_checks(repo, a(1)), [](const RequiredChecks& r) {
        return json::Value{{"strict", r.strict}, {"contexts", r.contexts}};
      });
    } else if (op == "rulesets") {
      result = shown<std::vector<BranchRuleset>>(c.rulesets(repo), [](const std::vector<BranchRuleset>& l) {
        json::Value o = json::Value::array();
        for (const BranchRuleset& r : l) {
          // Filled anew for each ruleset, so the actors of one don't carry over into the next.
          json::Value actors = json::Value::array();
          for (const BypassActor& b : r.bypass_actors)
            actors.push_back(json::Value{{"actor_type", b.actor_type},
                                         {"actor_id", b.actor_id ? json::Value(*b.actor_id) : json::Value()},
                                         {"bypass_mode", b.bypass_mode}});
          o.push_back(json::Value{{"id", r.id}, {"name", r.name}, {"target", r.target},
                                  {"enforcement", r.enforcement}, {"include", r.include}, {"exclude", r.exclude},
                                  {"current_user_can_bypass", opt_text(r.current_user_can_bypass)},
                                  {"bypass_actors", actors}, {"rule_types", r.rule_types},
                                  {"required_contexts", r.required_contexts}});
        }
        return o;
      });
    } else if (op == "check_runs") {
      result = shown<std::vector<CheckRun>>(c.check_runs(repo, a(1), a(2)), [](const std::vector<CheckRun>& l) {
        json::Value o = json::Value::array();
        for (const CheckRun& r : l)
          o.push_back(json::Value{{"id", r.id}, {"name", r.name}, {"app_slug", opt_text(r.app_slug)},
                                  {"conclusion", opt_text(r.conclusion)}, {"external_id", opt_text(r.external_id)}});
        return o;
      });
    } else if (op == "create_check_run" || op == "update_check_run") {
      // The report as an object: name, head_sha, conclusion, external_id, title, summary, details_url.
      const json::Value& r = args.at(op == "create_check_run" ? 1 : 2);
      // The fields are set by position, so this order must follow the struct's own; most are
      // texts, and a swap would still compile. A key missing from the object becomes "". The
      // report sits at index 1 when creating and at 2 when updating, where index 1 holds the check
      // run's id.
      CheckRunReport report{r.value("name", ""), r.value("head_sha", ""),
                            r.value("conclusion", ""), r.value("external_id", ""), r.value("title", ""),
                            r.value("summary", ""), std::nullopt};
      // Set only when the key is there, so a report without a link stays distinct from one with an
      // empty link.
      if (r.contains("details_url")) report.details_url = r["details_url"].get<std::string>();
      if (op == "create_check_run")
        result = shown<std::uint64_t>(c.create_check_run(repo, report), [](const std::uint64_t& id) { return json::Value(id); });
      else
        result = shown(c.update_check_run(repo, args.at(1).get<std::uint64_t>(), report));
    } else if (op == "merge_pull") {
      // Only the exact text "squash" selects a squash; a missing argument or any other word means
      // a plain merge.
      result = shown<std::string>(c.merge_pull(repo, args.at(1).get<std::uint64_t>(), a(2),
                                               a(3) == "squash" ? MergeMethod::Squash : MergeMethod::Merge),
                                  text);
    } else if (op == "convert_to_draft") {
      result = shown(c.convert_to_draft(repo, args.at(1).get<std::uint64_t>()));
    } else if (op == "mark_ready_for_review") {
      result = shown(c.mark_ready_for_review(repo, args.at(1).get<std::uint64_t>()));
    } else if (op == "update_pull_branch") {
      result = shown(c.update_pull_branch(repo, args.at(1).get<std::uint64_t>(), a(2)));
    } else if (op == "create_pull") {
      result = shown<std::uint64_t>(c.create_pull(repo, a(1), a(2), a(3), a(4)),
                                    [](const std::uint64_t& n) { return json::Value(n); });
    } else if (op == "request_review") {
      result = shown(c.request_review(repo, args.at(1).get<std::uint64_t>(), args.at(2).get<std::vector<std::string>>()));
    } else if (op == "dismiss_review") {
      result = shown(c.dismiss_review(repo, args.at(1).get<std::uint64_t>(), args.at(2).get<std::uint64_t>(), a(3)));
    } else if (op == "get_tag_object") {
      result = shown<TagObject>(c.get_tag_object(repo, a(1)), [](const TagObject& t) {
        return json::Value{{"tag", t.tag}, {"message", t.message}, {"target_sha", t.target_sha},
                           {"tagged_at", time_json(t.tagged_at)}, {"target_kind", kind_name(t.target_kind)}};
      });
    } else if (op == "get_commit") {
      result = shown<CommitDetail>(c.get_commit(repo, a(1)), [](const CommitDetail& d) {
        return json::Value{{"sha", d.sha}, {"message", d.message}, {"parents", d.parents},
                           {"committed_at", time_json(d.committed_at)}};
      });
    } else if (op == "compare_commits") {
      result = shown<Comparison>(c.compare_commits(repo, a(1), a(2)), [](const Comparison& x) {
        return json::Value{{"commits", summaries(x.commits)}, {"files", x.files},
                           {"base_committed_at", time_json(x.base_committed_at)}, {"ahead_by", x.ahead_by},
                           {"behind_by", x.behind_by}, {"files_truncated", x.files_truncated},
                           {"status", status_name(x.status)}};
      });
    } else if (op == "compare_counts") {
      // Unlike compare_commits, this answers with the bare status word under "ok", not with an
      // object.
      result = shown<ComparisonStatus>(c.compare_counts(repo, a(1), a(2)),
                                       [](const ComparisonStatus& x) { return json::Value(status_name(x)); });
    } else if (op == "commit_history_tree") {
      result = shown<CommitHistory>(c.commit_history_tree(repo, a(1)), [](const CommitHistory& h) {
        return json::Value{{"commits", summaries(h.commits)}, {"paths", h.paths}};
      });
    } else if (op == "create_tag") {
      result = shown(c.create_tag(repo, a(1), a(2), a(3)));
    } else if (op == "pulls_updated_since") {
      std::optional<std::chrono::system_clock::time_point> checkpoint;
      // A null checkpoint stays empty and is passed on as "no checkpoint", which is not the same
      // as 0, the start of 1970.
      if (args.at(1).is_number())
        checkpoint = std::chrono::system_clock::time_point(std::chrono::seconds(args.at(1).get<std::int64_t>()));
      result = shown<std::vector<PullUpdate>>(
          c.pulls_updated_since(repo, checkpoint, args.at(2).get<std::vector<std::uint64_t>>(),
                                args.at(3).get<std::uint64_t>()),
          [](const std::vector<PullUpdate>& l) {
            json::Value o = json::Value::array();
            for (const PullUpdate& u : l) o.push_back(json::Value{{"number", u.number}, {"updated_at", time_json(u.updated_at)}});
            return o;
          });
    } else if (op == "pull_files") {
      result = shown<std::vector<std::string>>(c.pull_files(repo, args.at(1).get<std::uint64_t>()),
                                               [](const std::vector<std::string>& l) { return json::Value(l); });
    } else if (op == "pulls_of_commit") {
      result = shown<std::vector<CommitPull>>(c.pulls_of_commit(repo, a(1)), [](const std::vector<CommitPull>& l) {
        json::Value o = json::Value::array();
        for (const CommitPull& p : l)
          o.push_back(json::Value{{"number", p.number}, {"url", p.url}, {"title", p.title}, {"body", p.body},
                                  {"merged_at", time_json(p.merged_at)},
                                  {"merge_commit", p.merge_commit ? json::Value(*p.merge_commit) : json::Value()},
                                  {"base_ref", p.base_ref}, {"head_ref", p.head_ref}});
        return o;
      });
    } else if (op == "reset_branch") {
      result = shown(c.reset_branch(repo, a(1), a(2)));
    } else if (op == "delete_branch") {
      result = shown(c.delete_branch(repo, a(1)));
    } else if (op == "create_branch") {
      result = shown(c.create_branch(repo, a(1), a(2)));
    } else if (op == "delete_tag") {
      result = shown(c.delete_tag(repo, a(1)));
    } else if (op == "commit_files") {
      // args: repo, branch, path, content, message
      result = shown<std::string>(c.commit_files(repo, a(1), a(2), a(3), a(4)), text);
    } else if (op == "commit_with_blobs") {
      // args: repo, branch, parent, [[path, content], ...], message
      std::vector<FileContent> files;
      // Each entry is a pair of path and content, and the files are handed over in the script's
      // order.
      for (const json::Value& f : args.at(3)) files.push_back({f.at(0).get<std::string>(), f.at(1).get<std::string>()});
      result = shown<std::string>(c.commit_with_blobs(repo, a(1), a(2), files, a(4)), text);
    } else if (op == "merge_preview") {
      // args: repo, {"base_ref", "head_sha"}
      PullRecord pull;
      // Only these two fields are filled from the script; the rest of the record keeps its
      // defaults. A missing key becomes an empty text.
      pull.base_ref = args.at(1).value("base_ref", "");
      pull.head_sha = args.at(1).value("head_sha", "");
      result = shown<std::vector<std::string>>(c.merge_preview(repo, pull),
                                               [](const std::vector<std::string>& l) { return json::Value(l); });
    } else {
      // Ends the whole script, not just this line, so a mistyped op can't pass as one failed
      // answer among others. Lines after it don't run, but the calls made before it have taken
      // effect.
      err << "unknown op\n";
      return 2;
    }
    // One answer per line, written as soon as the call is done, so the output follows the script's
    // order.
    out << json::write(result) << "\n";
  }
  return 0;
}

}  // namespace qor_stavel
