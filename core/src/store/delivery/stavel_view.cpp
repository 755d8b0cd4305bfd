/*
 * Gathers a project's delivery settings, records and configuration into one view. From the doctor
 * report's checks it derives five steps with a state and a link, then decides whether to offer a
 * pull request: the set-up one while the repository does not count as set up, otherwise an upgrade
 * composed by move_pr. An offer needs the process enabled and a set-up without error that was
 * prepared from the current answers. The steps have to be built first, because the set-up offer
 * reads the state of one of them by its position.
 */
#include "store/delivery/stavel_view.h"

#include <algorithm>
#include <array>

#include "base/text.h"
#include "model/filter.h"
#include "model/release_state.h"
#include "store/delivery/stavel_config.h"
#include "store/delivery/stavel_records.h"
#include "store/items/projects.h"
#include "store/listing.h"
#include "store/people/participants.h"
#include "store/delivery/delivery_settings.h"
#include "store/reads.h"

namespace orvane {

namespace {

constexpr std::string_view kProcessPage = ".qor-stavel/process.md";
// Serves as the name of a doctor check too: that check being Ok is one sign that the repository is
// set up.
constexpr std::string_view kConfigFile = ".qor-stavel/config.toml";
constexpr std::array<std::string_view, 4> kOpenStatuses = {"backlog", "ready", "in_progress", "in_review"};

bool named(const StavelCheck& c, std::string_view name) { return c.name == name; }

// The first caller ref ahead of the set-up's version, position by position.
std::optional<std::string> ahead_pin(const StavelSetup& setup) {
  auto version = stavel::ref_numbers(setup.version);
  if (!version) return std::nullopt;
  for (const std::string& ref : setup.caller_refs) {
    auto numbers = stavel::ref_numbers(ref);
    if (!numbers) continue;
    // Only the positions both have are compared, so 1.4 is not ahead of 1.4.2, while 1.5 is.
    const std::size_t n = std::min(numbers->size(), version->size());
    for (std::size_t i = 0; i < n; ++i) {
      if ((*numbers)[i] == (*version)[i]) continue;
      // The first position that differs decides: 1.9 against 2.0 stops at 1 < 2, and the larger 9
      // is not looked at.
      if ((*numbers)[i] > (*version)[i]) return ref;
      break;
    }
  }
  return std::nullopt;
}

std::optional<std::string> step_link(StepKey key, const std::optional<std::string>& repo,
                                     const std::optional<StavelSetup>& setup,
                                     const std::optional<StavelOpenedPr>& opened) {
  // Without a repository no step has a link, not even those that would not use its name.
  if (!repo) return std::nullopt;
  const std::string origin(kCodeHostBase);
  const std::string base = origin + "/" + *repo;
  switch (key) {
    case StepKey::App:
      // A known app slug leads to installing that app; otherwise the link is the repository's list
      // of installations.
      if (setup && setup->app_slug) return origin + "/apps/" + *setup->app_slug + "/installations/new";
      return base + "/settings/installations";
    case StepKey::Secrets: return base + "/settings/secrets/actions";
    case StepKey::Rulesets: return base + "/settings/rules";
    case StepKey::SetupPr: return opened ? opened->url : base + "/pulls";
    case StepKey::Doctor: return std::nullopt;
  }
  return std::nullopt;
}

// The project's open item whose description carries the marker, first in
// the project's list. The list of a large project is built only when some
// item holds the marker at all.
std::optional<Item> marked_ticket(const Store& store, std::string_view project, std::string_view marker) {
  bool any = false;
  // Only a cheap test over the entities of every project; the filtered list below decides whether
  // a match belongs to this project and is open.
  for (std::string_view e : store.log().entities_with_prefix("")) {
    auto d = reads::str_view(store, e, "description");
    if ((any = d && d->find(marker) != std::string_view::npos)) break;
  }
  if (!any) return std::nullopt;
  Filter filter;
  filter.project = std::string(project);
  for (Item& it : listing::list_items_filtered(store, Caller{}, filter, Sort::Order)) {
    if (it.deleted) continue;
    if (std::find(kOpenStatuses.begin(), kOpenStatuses.end(), it.status) == kOpenStatuses.end()) continue;
    // `it` is a reference into the list made for this loop, so the item can be moved out instead
    // of copied.
    if (it.description.find(marker) != std::string::npos) return std::move(it);
  }
  return std::nullopt;
}

StavelPr move_pr(const Store& store, std::string_view project, const std::optional<std::string>& repo,
                 const StavelSetup& setup) {
  const std::string& line = setup.minor_line;
  StavelPr pr;
  pr.kind = StavelPrKind::Upgrade;
  pr.version = setup.version;
  pr.minor_line = line;
  // The caller must have checked that upgrade_files is set; stavel() does so by finding files in
  // it first.
  pr.files = *setup.upgrade_files;
  for (const std::string& r : setup.caller_refs)
    if (r != line) pr.from_refs.push_back(r);
  // The line is part of the marker, so a ticket for another minor line is not taken for this one.
  const std::string marker = "<!-- orvane:stavel-move " + line + " -->";
  const std::optional<Item> ticket = marked_ticket(store, project, marker);

  StavelPrTicket t;
  // Without an open ticket the id stays unset, while the title, description and tags are filled in
  // either way.
  if (ticket) t.id = ticket->id;
  t.title = "Move QOR-STAVEL to " + line;
  t.description = stavel::move_description(repo.value_or(""), {line, setup.version, setup.method_repository},
                                           pr.from_refs, pr.files);
  t.tags = {setup.no_deploy_label.value_or("no-deploy")};
  const std::string author = store.current_author();
  // The current author becomes the assignee only when known as a participant that is not an agent;
  // otherwise the ticket has no assignee.
  if (auto p = participants::get_participant(store, author); p && p->type != ParticipantType::Agent) t.assignee = author;

  if (ticket) {
    std::string dashed = line;
    std::replace(dashed.begin(), dashed.end(), '.', '-');
    pr.branch = "chore/" + ascii_lower(ticket->short_id) + "-move-qor-stavel-to-" + dashed;
    pr.title = "chore: move QOR-STAVEL to " + line + " (" + ticket->short_id + ")";
  } else {
    pr.branch = "qor-stavel/" + line;
    pr.title = "chore: move QOR-STAVEL to " + line;
  }
  pr.body = "Moves the refs of `" + setup.method_repository + "` in this repository's workflows from " +
            stavel::refs_text(pr.from_refs) + " to " + line + " (qor-stavel " + setup.version +
            "), the minor line Orvane's runner embeds, and `" + std::string(kProcessPage) +
            "` to the page at that ref; the rest of each workflow is unchanged. Opened from Orvane.\n" +
            (ticket ? "\nTicket: orvane://item/" + ticket->id + "\n" : std::string());
  pr.ticket = std::move(t);
  return pr;
}

}  // namespace

Result<StavelProject> stavel_view::stavel(const Store& store, std::string_view project) {
  ORV_ASSIGN(StavelSettings settings, delivery_settings::stavel_settings(store, project));
  std::optional<std::string> repo = reads::str_attr(store, project, "github_repo");
  // An empty repository attribute counts as none, so no links are built from it.
  if (repo && repo->empty()) repo.reset();
  const std::optional<StavelDoctor> report = stavel_records::stavel_doctor(store, project);
  const std::optional<StavelSetup> setup = stavel_records::stavel_setup(store, project);
  ORV_ASSIGN(const std::string overlay, stavel_config::stavel_instance_config(store, project, true));
  ORV_ASSIGN(const json::Value answers, stavel_config::stavel_answers(store, project));

  StavelProject v;
  v.project = std::string(project);
  v.repo = repo;
  v.prefix = projects::short_id_prefix(store, project);
  // A check is due when one was asked for, when there is no report, or when the report was made
  // for an overlay other than the present one.
  v.checking = settings.enabled &&
               (stavel_records::stavel_check_pending(store, project) || !report || report->overlay != overlay);
  v.opened_pr = stavel_records::stavel_opened_pr(store, project);
  const std::string method_repo = setup ? setup->method_repository : std::string(kMethodRepository);
  const std::string method_ref = setup ? setup->minor_line : "main";
  if (setup) v.ahead_pin = ahead_pin(*setup);

  // `all` stays complete for the verdicts further down; `shown` feeds the steps. With a ref ahead
  // of the set-up, the "embedded version" check is dropped from the steps but still counts for
  // `green`.
  const std::vector<StavelCheck> all = report ? report->checks : std::vector<StavelCheck>{};
  std::vector<StavelCheck> shown;
  for (const StavelCheck& c : all)
    if (!v.ahead_pin || !named(c, "embedded version")) shown.push_back(c);

  // The order is relied on below, where steps[3] is the set-up pull request.
  for (StepKey key : {StepKey::App, StepKey::Secrets, StepKey::Rulesets, StepKey::SetupPr, StepKey::Doctor}) {
    StavelStep step;
    step.key = key;
    std::vector<StavelCheck> own;
    if (key == StepKey::Doctor)
      own = shown;
    else if (key != StepKey::Secrets)
      for (const StavelCheck& c : shown)
        if (stavel::step_of(c.name) == key) own.push_back(c);
    step.checks = doctor_check_views(own, key, method_repo, method_ref);
    // No doctor check is assigned to the secrets step, so its state does not depend on the report.
    if (key == StepKey::Secrets) {
      step.state = StepState::Unchecked;
    } else if (report && !own.empty()) {
      // The doctor step fails on a raw check that is not Ok; the other steps fail when
      // doctor_check_views leaves something to show for them.
      const bool failing = key == StepKey::Doctor
                               ? std::any_of(own.begin(), own.end(), [](const auto& c) { return c.state != CheckState::Ok; })
                               : !step.checks.empty();
      step.state = failing ? StepState::Todo : StepState::Ok;
    } else {
      // Either there is no report or it has no check for this step, which says nothing about
      // success.
      step.state = StepState::Unknown;
    }
    step.link = step_link(key, repo, setup, v.opened_pr);
    v.steps.push_back(std::move(step));
  }

  // all_of is true for an empty list, so without the first test a project with no report would be
  // green.
  v.green = !all.empty() && std::all_of(all.begin(), all.end(), [](const auto& c) { return c.state == CheckState::Ok; });
  // A set-up prepared from other answers is out of date: neither its pull request nor its error is
  // shown.
  const bool same_answers = setup && stavel::same_json(setup->answers, answers);

  if (setup && !setup->error && same_answers && settings.enabled) {
    // Prepared upgrade files or an Ok check of the configuration file mean the set-up has already
    // reached the repository.
    const bool set_up = setup->upgrade_files.has_value() ||
                        std::any_of(all.begin(), all.end(), [](const StavelCheck& c) {
                          return named(c, kConfigFile) && c.state == CheckState::Ok;
                        });
    if (!set_up) {
      if (v.steps[3].state != StepState::Ok) {
        StavelPr pr;
        pr.kind = StavelPrKind::Setup;
        pr.version = setup->version;
        pr.minor_line = setup->minor_line;
        pr.branch = setup->branch;
        pr.title = setup->title;
        pr.body = setup->body;
        pr.files = setup->files;
        v.pr = std::move(pr);
      }
    } else {
      const std::vector<StavelFile>& files = setup->upgrade_files ? *setup->upgrade_files : std::vector<StavelFile>{};
      // An upgrade is offered only when it changes the process page and at least one other file; a
      // change to the page alone is not enough.
      const bool other_file = std::any_of(files.begin(), files.end(), [](const auto& f) { return f.path != kProcessPage; });
      const bool process_page = std::any_of(files.begin(), files.end(), [](const auto& f) { return f.path == kProcessPage; });
      const bool behind = std::any_of(all.begin(), all.end(), [](const StavelCheck& c) {
        return (named(c, "method version") || named(c, "embedded version")) && c.state != CheckState::Ok;
      });
      // An open upgrade to the same minor line holds the offer back; one to an older line does
      // not.
      const bool already_opened = v.opened_pr && v.opened_pr->kind == StavelPrKind::Upgrade &&
                                  v.opened_pr->minor_line == setup->minor_line;
      if (other_file && process_page && behind && !v.ahead_pin && !already_opened)
        v.pr = move_pr(store, project, repo, *setup);
    }
  }

  if (answers.is_object())
    if (auto p = answers.find("product"); p != answers.end() && p->is_string()) v.product = p->get<std::string>();
  // The report's version comes first, as it tells what the last check ran with; the set-up's
  // stands in until there is a report.
  v.embedded_version = report ? std::optional<std::string>(report->version)
                              : setup ? std::optional<std::string>(setup->version) : std::nullopt;
  if (setup && same_answers) v.setup_error = setup->error;
  // Moved only here, because settings.enabled is read above.
  v.settings = std::move(settings);
  v.doctor = report;
  return v;
}

}  // namespace orvane
