/*
 * Builds the list of checks a project's doctor shows, by running qor-stavel's own doctor on a
 * trial copy of the project's configuration. Control first needs a GitHub client and a repository
 * name, then a configuration, taken from the repository or, when that does not load, from the
 * setup PR's files. The text and its overlay are written to a doctor folder, the program is run on
 * them, and its JSON answer is read back as checks. The runner then appends what the program
 * cannot see from the trial copy, such as the tracker kind the repository really names.
 */
#include "delivery/settings_check.h"

#include <sstream>
#include <utility>

#include <toml++/toml.h>

#include "base/json.h"
#include "base/text.h"
#include "common/device_slots.h"
#include "delivery/instance_files.h"
#include "store/delivery/delivery_settings.h"

namespace orvane::runner::delivery {

namespace {

namespace qs = qor_stavel;

constexpr std::string_view kAppFix = "Give the runner the App's id and private key (docs/BOX_DEPLOYMENT.md, QOR-STAVEL)";
constexpr std::string_view kRepoFix = "Give the project its GitHub repository as owner/name.";
constexpr std::string_view kSettingsFix = "Complete the project's QOR-STAVEL settings in Orvane.";

// Ends the check early with a single entry. It is a successful result, so callers show it as a
// finding rather than as a failed doctor run.
std::vector<StavelCheck> settings_invalid(std::string detail) {
  return {make_check("settings", CheckState::Invalid, std::move(detail), std::string(kSettingsFix))};
}

// The configuration with its tracker naming orvane, for the program's trial.
TextResult<std::string> tracker_as_orvane(const std::string& text) {
  toml::parse_result parsed = toml::parse(text);
  if (!parsed) return failure("the repository's configuration is not TOML: " + std::string(parsed.error().description()));
  toml::table doc = std::move(parsed).table();
  toml::node* tracker = doc.get("tracker");
  // A configuration without [tracker] gets an empty table, so the kind below has somewhere to go.
  // The cast after this yields null when tracker is something else, for example tracker = "x".
  if (tracker == nullptr) tracker = doc.insert("tracker", toml::table{}).first->second.as_table();
  toml::table* table = tracker->as_table();
  if (table == nullptr) return failure("the repository's configuration has a [tracker] that is not a table");
  // Text that already names orvane is returned unchanged, comments and layout included. Otherwise
  // the document is printed anew from the parsed table, which loses its comments; a kind that is
  // not a string is replaced too.
  if (const toml::node* kind = table->get("kind"); kind && kind->value<std::string>() == std::string("orvane"))
    return text;
  table->insert_or_assign("kind", "orvane");
  std::ostringstream out;
  out << doc << "\n";
  return out.str();
}

// Puts the overlay and the configuration side by side in the doctor folder. config_path is
// assigned before the last write, so it is meaningful only when the result is ok.
TextResult<> write_doctor_folder(const BridgeContext& ctx, const qs::InstanceOverlay& overlay,
                                 const std::string& config_text, std::filesystem::path& config_path) {
  ORV_ASSIGN(std::filesystem::path folder, doctor_folder(ctx.data_dir, ctx.prefix));
  ORV_ASSIGN(std::string instance, with_tracker_instance(overlay.text, store_socket_path(ctx.data_dir), ctx.project));
  ORV_TRY(write_file_replacing(folder / "config.instance.toml", instance));
  ORV_ASSIGN(std::string config, tracker_as_orvane(config_text));
  config_path = folder / "config.toml";
  return write_file_replacing(config_path, config);
}

}  // namespace

StavelCheck make_check(std::string name, CheckState state, std::string detail, std::optional<std::string> fix) {
  StavelCheck c{std::move(name), state, std::move(detail), std::nullopt};
  if (fix) c.fix = StavelFix{std::move(*fix), ""};
  return c;
}

TextResult<std::vector<StavelCheck>> collect_program_checks(const std::string& output) {
  std::size_t start = output.find_first_not_of(" \t\r\n");
  // Output that does not open with a bracket is parsed only to pick the message: {"a":1} is valid
  // JSON but no array, while plain text or empty output gives the parser's own reason.
  if (start == std::string::npos || output[start] != '[') {
    auto parsed = json::parse(output);
    return failure(parsed.ok() ? std::string("the output is not a JSON array") : parsed.error().message);
  }
  auto parsed = json::parse(output);
  if (!parsed.ok()) return failure(parsed.error().message);
  std::vector<StavelCheck> out;
  // An element that does not read as a check is dropped without an error, so [] gives an empty
  // list that still counts as success.
  for (const json::Value& e : *parsed)
    if (auto check = json::read<StavelCheck>(json::In(e)); check.ok()) out.push_back(std::move(check).value());
  return out;
}

std::string doctor_host_description() {
  const std::optional<std::string> host = host_name();
  return "orvane-runner 0.37.0 (qor-stavel " + std::string(kEmbeddedStavelVersion) + ") on " +
         host.value_or("this host");
}

TextResult<std::vector<StavelCheck>> check_delivery_settings(JobStore& js, const BridgeContext& ctx,
                                                             const qs::InstanceOverlay& overlay,
                                                             const StavelSetup& setup) {
  auto client = ctx.clients();
  if (!client.ok())
    return std::vector<StavelCheck>{make_check("github-app", CheckState::Missing, client.error().text, std::string(kAppFix))};
  auto repo = project_repository_slug(ctx);
  if (!repo.ok())
    return std::vector<StavelCheck>{make_check("repository", CheckState::Invalid, repo.error().text, std::string(kRepoFix))};

  const std::string path(qs::kConfigPath);
  std::optional<qs::ProcessConfig> config;
  std::string config_text;
  qs::InstanceOverlay used = overlay;
  auto loaded = load_project_config(js, ctx, **client, *repo, overlay);
  if (loaded.ok()) {
    // Loading gave the parsed configuration, but the trial needs its raw text, read from the same
    // branch so that both describe one file.
    auto text = (*client)->read_file(*repo, path, loaded->branch);
    if (!text.ok())
      return settings_invalid(text.error().is_not_found() ? path + ": not found"
                                                          : path + " could not be read: " + text.error().detail);
    config = loaded->config;
    config_text = std::move(text).value();
    used = loaded->overlay;
  } else {
    // Any load failure, not just a missing file, falls back to the file the setup would add at the
    // same path.
    const StavelFile* pending = nullptr;
    for (const StavelFile& f : setup.files)
      if (f.path == path) {
        pending = &f;
        break;
      }
    if (pending == nullptr) {
      // The setup's own error is shown only when the repository has no such file; a file that
      // exists but fails to load reports its load error.
      const bool absent = std::holds_alternative<qs::NoSuchFile>(loaded.error());
      return settings_invalid(absent && setup.error ? *setup.error : qs::display_config_load_error(loaded.error()));
    }
    const qs::ConfigSource source{"the setup PR's " + path, pending->content};
    // Parsed twice because composing the overlay needs a configuration: the first parse feeds
    // compose_instance_overlay, and the second applies the composed overlay, so config and used
    // agree.
    auto first = qs::parse_config_with_overlay(source, overlay);
    if (!first.ok()) return settings_invalid(qs::problems_text(first.error()));
    auto composed = compose_instance_overlay(js, ctx, overlay.name, *first);
    if (!composed.ok()) return settings_invalid(composed.error().text);
    auto again = qs::parse_config_with_overlay(source, *composed);
    if (!again.ok()) return settings_invalid(qs::problems_text(again.error()));
    config = std::move(again).value();
    config_text = pending->content;
    used = std::move(composed).value();
  }

  const std::string kind(qs::tracker_kind_name(config->tracker.kind));
  // Decided from the loaded configuration, since the trial copy always names orvane and the
  // program's doctor could not report another kind.
  const StavelCheck tracker =
      config->tracker.kind == qs::TrackerKind::Orvane
          ? make_check("tracker kind", CheckState::Ok, "the repository names orvane")
          : make_check("tracker kind", CheckState::Invalid,
                       "the repository's " + path + " names " + kind +
                           ": the bridge and the sync wait until it names orvane",
                       std::string("Once the other tracker's bridge no longer serves this repository, merge the change "
                                   "of its [tracker] kind to \"orvane\"."));

  std::filesystem::path trial;
  if (auto written = write_doctor_folder(ctx, used, config_text, trial); !written.ok())
    return std::vector<StavelCheck>{make_check("settings", CheckState::Invalid, written.error().text), tracker};

  auto run = ctx.program({"doctor", "--json", "--file", trial.string(), "--host", doctor_host_description()}, {});
  if (!run.ok()) return failure(run.error().text);
  std::vector<StavelCheck> checks;
  // Exit codes 0 and 1 both mean there is output to read. The unsigned cast sends negative codes
  // to the failure side: -1 becomes 4294967295, which is at least 2. No exit code counts as
  // failure too, and stderr becomes the detail.
  if (!run->exit_code || static_cast<std::uint32_t>(*run->exit_code) >= 2) {
    checks.push_back(make_check("qor-stavel program", CheckState::Invalid,
                                "qor-stavel doctor: " + std::string(trim_white_space(run->stderr_text))));
  } else {
    auto program = collect_program_checks(run->stdout_text);
    if (!program.ok()) return failure("qor-stavel doctor --json: " + program.error().text);
    checks = std::move(program).value();
  }
  checks.push_back(tracker);

  const std::string version = effective_stavel_version(ctx);
  auto settings = js.with([&](Store& s) { return delivery_settings::stavel_settings(s, ctx.project); });
  // A note, not a problem, hence the Ok state. It appears when an assignee is saved and the
  // version in effect is older than the embedded one; if the settings cannot be read, it is left
  // out and the other checks still stand.
  if (settings.ok() &&
      (settings->automation_assignee || settings->automation_workflow_assignee || settings->escalation_assignee) &&
      !stavel_version_at_least_embedded(version))
    checks.push_back(make_check("bot PR and escalation assignees", CheckState::Ok,
                                "saved; the bridge uses them from qor-stavel " + std::string(kEmbeddedStavelVersion) +
                                    " on (this runner runs " + version + ")"));
  return checks;
}

}  // namespace orvane::runner::delivery
