/*
 * Builds the list of periodic jobs from the store's projects and the runner's settings, runs it
 * once for a command, and prints the outcome of kept runs. job_sources first reads the store into
 * plain data; build_job_list then combines that data with the data folder and an environment
 * lookup, without touching the store. Broken settings of an integration become a job that fails,
 * while absent settings add no job. The socket for the store is served after the list is built and
 * closed once the passes are over.
 */
#include "jobs/jobs.h"

#include <cstdint>
#include <limits>
#include <memory>
#include <utility>

#include "base/text.h"
#include "common/env.h"
#include "common/http.h"
#include "common/store_open.h"
#include "common/terminal_text.h"
#include "delivery/bridge_job.h"
#include "delivery/instance_files.h"
#include "delivery/release_status_job.h"
#include "integrations/flag_service.h"
#include "jobs/posthog_job.h"
#include "jobs/sentry_job.h"
#include "log/fs.h"
#include "model/stavel.h"
#include "delivery/store_socket.h"
#include "store/delivery/bridge_reads.h"
#include "store/items/projects.h"

namespace orvane::runner {

namespace fsys = std::filesystem;

// The values are, in order: job name, secret variable, URL variable, settings file in the data
// folder, and the secret's key in that file.
const Integration kSentry{"sentry", "ORVANE_SENTRY_TOKEN", "ORVANE_SENTRY_URL", "sentry.json", "token"};
const Integration kPostHog{"posthog", "ORVANE_POSTHOG_KEY", "ORVANE_POSTHOG_URL", "posthog.json", "key"};

namespace {

// The settings-error jobs: every pass fails with the same text.
class FailingJob final : public BridgeJob {
 public:
  // Carrying the error as a job lets a settings mistake show up among the job runs like any other
  // failure.
  FailingJob(std::string name, std::string message) : name_(std::move(name)), message_(std::move(message)) {}
  std::string name() const override { return name_; }
  JobOutcome run(JobStore&, std::chrono::milliseconds) override { return {message_, false}; }

 private:
  std::string name_;
  std::string message_;
};

// The job bears the integration's bare name, such as "sentry", since the error belongs to no
// single project; working jobs are named "sentry:" plus the project's prefix.
void add_failing(JobList& jobs, std::string name, std::string_view message) {
  jobs.push_back(std::make_unique<FailingJob>(std::move(name), std::string(message)));
}

// Text values of a settings file are shown as "…" in its reading errors.
void hide_texts(json::Node& n) {
  // Member names and values of other kinds stay as they are, so the second reading meets the same
  // structure and its error can still name the key.
  if (n.kind == json::Kind::String) n.scalar = "…";
  for (auto& item : n.items) hide_texts(item);
  for (auto& m : n.members) hide_texts(m.value);
}

json::JResult<void> read_config(json::In in, std::string_view secret_key, FileConfig& c) {
  return json::read_struct(in, "FileConfig", {json::req(secret_key, c.secret), json::opt("url", c.url)});
}

void add_sentry_jobs(JobList& jobs, const std::vector<JobProject>& projects, const fsys::path& data_dir,
                     const EnvLookup& env) {
  IntegrationSettings s = integration_settings(kSentry, data_dir, env);
  // This comes before the loop over projects, so a broken file is reported once, even when no
  // project is linked.
  if (s.error) return add_failing(jobs, std::string(kSentry.name), *s.error);
  if (!s.secret) return;
  const std::string base = sentry::sentry_base_url(s.url);
  for (const auto& p : projects)
    jobs.push_back(std::make_unique<SentryJob>("sentry:" + p.prefix, p.id, data_dir,
                                               sentry::SentryClient(base, *s.secret, http_send)));
}

void add_posthog_jobs(JobList& jobs, const std::vector<JobProject>& projects, const fsys::path& data_dir,
                      const EnvLookup& env) {
  IntegrationSettings s = integration_settings(kPostHog, data_dir, env);
  if (s.error) return add_failing(jobs, std::string(kPostHog.name), *s.error);
  if (!s.secret) return;
  const std::string base = posthog_url(s.url);
  for (const auto& p : projects) {
    // Each job owns its service, built with that project's own link.
    auto service = std::make_unique<PostHogFlagService>(*s.secret, base, p.linked, http_send);
    jobs.push_back(std::make_unique<PostHogJob>("posthog:" + p.prefix, p.id, p.linked, std::move(service),
                                                posthog_link_holds));
  }
}

EnvLookup process_env() {
  return [](const char* name) { return env_text(name); };
}

}  // namespace

// The secret's key is a parameter because the integrations name it differently: "token" for
// Sentry, "key" for PostHog.
Result<FileConfig, std::string> read_file_config(std::string_view text, std::string_view secret_key) {
  auto doc = json::parse_doc(text);
  if (!doc.ok()) return fail(doc.error().message);
  FileConfig c;
  auto r = read_config(json::In(doc.value()), secret_key, c);
  if (r.ok()) return c;
  // The same reading over the file with its texts hidden gives the same
  // error at the same place, without the file's values.
  json::Node shown = doc.value();
  hide_texts(shown);
  FileConfig ignored;
  auto again = read_config(json::In(shown), secret_key, ignored);
  // The fixed text covers the case where the masked copy reads without an error; the first error
  // is not passed on, as it may quote a value.
  return fail(again.ok() ? std::string("invalid settings") : std::move(again).error().message);
}

// Three results are possible: a secret (ready), an error (the file is there but cannot be
// understood), or neither (the integration is off). Callers check the error first, then the
// secret.
IntegrationSettings integration_settings(const Integration& which, const fsys::path& data_dir,
                                         const EnvLookup& env) {
  IntegrationSettings s;
  auto env_url = env(std::string(which.url_var).c_str());
  // A secret from the environment wins outright: the file is not opened, so its URL does not count
  // either. A blank variable is treated as unset and falls through to the file.
  if (auto v = env(std::string(which.secret_var).c_str()); v && !is_blank(*v)) {
    s.secret = std::string(trim_white_space(*v));
    s.url = env_url;
    return s;
  }
  fsys::path path = data_dir / which.file;
  auto text = fs::read_file(path.string());
  if (!text.ok()) return s;  // missing or unreadable: the integration is off
  auto config = read_file_config(text.value(), which.secret_key);
  if (!config.ok()) {
    s.error = path.string() + ": " + config.error() + " (expected {\"" + std::string(which.secret_key) + "\": \"…\"})";
    return s;
  }
  std::string_view secret = trim_white_space(config->secret);
  // A blank secret in a well-formed file turns the integration off without an error.
  if (secret.empty()) return s;
  s.secret = std::string(secret);
  // The URL variable overrides the file's URL even when the secret came from the file.
  s.url = env_url ? env_url : config->url;
  return s;
}

// Prefixes are worked out before the id is moved into the entry; swapping the two would look up a
// moved-from string.
JobSources job_sources(const Store& store) {
  JobSources out;
  for (std::string& id : projects::stavel_projects(store)) {
    std::string prefix = projects::short_id_prefix(store, id);
    // A listed project may have no item in the store. The flag makes build_job_list skip its
    // doctor and pass jobs, while its release status job is still added.
    const bool is_item = store.get_item(id).ok();
    out.stavel.push_back({std::move(id), std::move(prefix), is_item, {}});
  }
  for (SentryLinkedProject& p : bridge_reads::sentry_linked_projects(store)) {
    std::string prefix = projects::short_id_prefix(store, p.project);
    out.sentry.push_back({std::move(p.project), std::move(prefix), true, {}});
  }
  for (auto& [id, posthog] : projects::posthog_projects(store)) {
    std::string prefix = projects::short_id_prefix(store, id);
    out.posthog.push_back({std::move(id), std::move(prefix), true, std::move(posthog)});
  }
  return out;
}

// Jobs are added in a fixed order: doctor then pass for each project, then the release status
// jobs, then Sentry, then PostHog. Without an App id the first three kinds are left out, but the
// integrations are still set up.
JobList build_job_list(const JobSources& sources, const fsys::path& data_dir, const EnvLookup& env) {
  JobList jobs;
  if (app_id_configured(env)) {
    // One factory, one program runner and one App slug for every project.
    std::optional<std::string> slug = env("QOR_STAVEL_APP_SLUG");
    if (slug && is_blank(*slug)) slug.reset();
    const delivery::ClientFactory clients = delivery::make_github_client;
    // The folder is captured by copy because the jobs keep this callable after the function has
    // returned.
    const delivery::ProgramRunner program = [data_dir](const std::vector<std::string>& args,
                                                       const delivery::EnvPairs& pairs) {
      // The program reaches the store through this process's socket. Where
      // another process serves it, a release command would change GitHub
      // and then be refused: it waits for a pass that serves the socket.
      if (!args.empty() && args[0] == "release" && !store_socket_served())
        return TextResult<delivery::PinnedProgramRun>(
            failure("another process serves " + delivery::store_socket_path(data_dir).string()));
      // The token is read at each program run, not while the list is built, because the callers
      // serve the socket only after building it.
      delivery::EnvPairs with_token{{kStoreTokenVariable, store_socket_token()}};
      with_token.insert(with_token.end(), pairs.begin(), pairs.end());
      return delivery::run_pinned_program(data_dir, args, with_token);
    };
    for (const auto& p : sources.stavel) {
      if (!p.is_item) continue;
      // No version probe: only the pinned file runs (its digest checked
      // first), and the installer took it only once it answered the pinned
      // version, so asking it again would spend a run to learn a constant.
      static_assert(delivery::kPinnedVersion == kEmbeddedStavelVersion,
                    "the bridge works with the pinned program as the version this build carries");
      const delivery::BridgeContext ctx{p.id, p.prefix, "", data_dir, slug, clients, program, {}};
      jobs.push_back(std::make_unique<delivery::DeliveryJob>("qor-stavel-doctor:" + p.prefix,
                                                             delivery::DeliveryMode::Doctor, ctx));
      jobs.push_back(
          std::make_unique<delivery::DeliveryJob>("qor-stavel:" + p.prefix, delivery::DeliveryMode::Pass, ctx));
    }
    const delivery::GitHubAccess access = delivery::runner_github_access();
    for (const auto& p : sources.stavel)
      jobs.push_back(std::make_unique<delivery::ReleaseStatusJob>(p.prefix, p.id, access));
  }
  add_sentry_jobs(jobs, sources.sentry, data_dir, env);
  add_posthog_jobs(jobs, sources.posthog, data_dir, env);
  return jobs;
}

JobList build_job_list(const Store& store) { return build_job_list(job_sources(store), data_dir(), process_env()); }

// Accepts whole seconds with an optional leading "+": "+90" gives 90000 ms. An unset, empty or
// malformed value such as "90s", or one too large, gives 60000 ms. "0" is accepted and gives a
// budget of zero.
std::chrono::milliseconds job_budget(const EnvLookup& env) {
  constexpr std::chrono::milliseconds fallback{60000};
  auto v = env("ORVANE_JOB_BUDGET_SECONDS");
  if (!v) return fallback;
  std::string_view digits = *v;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return fallback;
  constexpr std::uint64_t max_seconds = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) / 1000;
  std::uint64_t seconds = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return fallback;
    seconds = seconds * 10 + static_cast<std::uint64_t>(c - '0');
    // Checking after each digit keeps the next multiplication by ten within 64 bits and the final
    // one by 1000 within the signed range.
    if (seconds > max_seconds) return fallback;  // no budget that long fits a millisecond count
  }
  return std::chrono::milliseconds(static_cast<std::int64_t>(seconds) * 1000);
}

std::chrono::milliseconds job_budget() { return job_budget(process_env()); }

// A failed pass does not fail the command: its outcome goes into the recorded runs, and the
// command returns a failure just when the store cannot be opened.
TextResult<> run_jobs_command(std::ostream& out, std::ostream& err) {
  fsys::path data = data_dir();
  ORV_ASSIGN(RunnerContext ctx, open_runner_store(data, "runner"));
  // The list must be built here, while ctx still holds the store; it is moved into the handle
  // below.
  JobList jobs = build_job_list(job_sources(*ctx.store), data, process_env());
  if (jobs.empty())
    out << "No daemon job: "
        << (app_id_configured()
                ? "no project has QOR-STAVEL on nor a Sentry project with a token here"
                : "QOR_STAVEL_APP_ID is not set, and no Sentry project with a token here")
        << ".\n";
  StoreHandle store(std::move(ctx.store));
  // The qor-stavel program the passes run reaches the store through it.
  auto store_socket = jobs.empty() ? nullptr : serve_store_socket(store, data, err);
  auto runs = run_job_passes(store, jobs, job_budget(), err);
  store_socket.reset();
  record_job_runs(data, runs, err);
  ctx.release();
  return {};
}

// Relies on each job's runs being kept newest first: the front one is taken as the latest and the
// first failure met as the last. For runs OK, FAILED, OK, FAILED it prints OK with "2 failed of
// the last 4", then the second run's failure.
void print_jobs_status(const fsys::path& data_dir, std::ostream& out) {
  JobRunMap map = read_job_runs(data_dir);
  bool any = false;
  for (const auto& [name, runs] : map) {
    if (runs.empty()) continue;
    any = true;
    const JobRun& newest = runs.front();
    std::size_t failed = 0;
    const JobRun* last_failure = nullptr;
    for (const auto& r : runs) {
      if (r.ok) continue;
      ++failed;
      if (last_failure == nullptr) last_failure = &r;
    }
    out << terminal_text(name) << ": " << (newest.ok ? "OK" : "FAILED") << " at " << newest.started << " ("
        << newest.duration_ms << " ms) " << terminal_text(newest.message) << "; " << failed << " failed of the last "
        << runs.size() << "\n";
    // When the newest run failed, the line above already shows its message, so no second line is
    // needed.
    if (newest.ok && last_failure != nullptr)
      out << "  last failure at " << last_failure->started << ": " << terminal_text(last_failure->message) << "\n";
  }
  if (!any)
    out << "No job pass kept in " << (data_dir / "job-runs.json").string()
        << ": this runner runs no daemon job, or none ran yet.\n";
}

}  // namespace orvane::runner
