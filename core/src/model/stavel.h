// Records of a project's delivery process: the doctor report and its checks,
// the pieces of the project's delivery view (set-up steps, the prepared and
// the opened pull request) and the files the set-up writes.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_read.h"
#include "model/stavel_fix.h"

namespace orvane {

enum class CheckState : std::uint8_t { Ok, Missing, Invalid };
enum class StepKey : std::uint8_t { App, Secrets, Rulesets, SetupPr, Doctor };
enum class StepState : std::uint8_t { Ok, Todo, Unchecked, Unknown };
enum class StavelPrKind : std::uint8_t { Setup, Upgrade };

// One check of a doctor run.
struct StavelCheck {
  std::string name;
  CheckState state = CheckState::Ok;
  std::string detail;
  std::optional<StavelFix> fix;

  static json::JResult<StavelCheck> read_json(json::In in);
  json::Value to_json() const;
  bool operator==(const StavelCheck&) const = default;
};

struct StavelDoctor {
  std::int64_t at = 0;
  std::string version;
  std::string overlay;
  std::vector<StavelCheck> checks;

  static json::JResult<StavelDoctor> read_json(json::In in);
  json::Value to_json() const;
  bool operator==(const StavelDoctor&) const = default;
};

// A file the set-up writes into the repository: its path and whole content.
struct StavelFile {
  std::string path;
  std::string content;

  static json::JResult<StavelFile> read_json(json::In in);
  json::Value to_json() const;
  bool operator==(const StavelFile&) const = default;
};

// The set-up the bridge prepared for the project's repository.
struct StavelSetup {
  std::string version;
  std::string minor_line;
  std::string method_repository;
  std::optional<std::string> app_slug;
  json::Value answers;
  std::string branch;
  std::string title;
  std::string body;
  std::vector<StavelFile> files;
  std::optional<std::string> error;
  std::optional<std::vector<StavelFile>> upgrade_files;
  std::vector<std::string> caller_refs;
  std::optional<std::string> no_deploy_label;

  static json::JResult<StavelSetup> read_json(json::In in);
  json::Value to_json() const;
  // Every field equal; the answers as JSON of the same types (1 is not 1.0).
  bool operator==(const StavelSetup& other) const;
};

struct StavelCheckView {
  std::string name;
  CheckState state = CheckState::Ok;
  std::string detail;
  std::optional<std::string> gesture;
  std::optional<std::string> url;

  static json::JResult<StavelCheckView> read_json(json::In in);
  json::Value to_json() const;
  bool operator==(const StavelCheckView&) const = default;
};

// One step of setting up the delivery process.
struct StavelStep {
  StepKey key = StepKey::App;
  StepState state = StepState::Unknown;
  std::vector<StavelCheckView> checks;
  std::optional<std::string> link;

  static json::JResult<StavelStep> read_json(json::In in);
  json::Value to_json() const;
  bool operator==(const StavelStep&) const = default;
};

struct StavelPrTicket {
  std::optional<std::string> id;
  std::string title;
  std::string description;
  std::vector<std::string> tags;
  std::optional<std::string> assignee;

  static json::JResult<StavelPrTicket> read_json(json::In in);
  json::Value to_json() const;
  bool operator==(const StavelPrTicket&) const = default;
};

// The pull request that the delivery process prepares for the repository.
struct StavelPr {
  StavelPrKind kind = StavelPrKind::Setup;
  std::string version;
  std::string minor_line;
  std::string branch;
  std::string title;
  std::string body;
  std::vector<StavelFile> files;
  std::vector<std::string> from_refs;
  std::optional<StavelPrTicket> ticket;

  static json::JResult<StavelPr> read_json(json::In in);
  json::Value to_json() const;
  bool operator==(const StavelPr&) const = default;
};

struct StavelOpenedPr {
  std::string url;
  StavelPrKind kind = StavelPrKind::Setup;
  std::string minor_line;
  std::int64_t at = 0;

  static json::JResult<StavelOpenedPr> read_json(json::In in);
  json::Value to_json() const;
  bool operator==(const StavelOpenedPr&) const = default;
};

// Who acts for a project's delivery settings: the owner first when one is
// set, then the co-owners in their stored order.
std::vector<std::string> stavel_owner_names(const std::optional<std::string>& owner,
                                            const std::vector<std::string>& co_owners);

// A package version of the delivery process; a pre-release sorts before
// the release of the same numbers.
struct StavelVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  bool is_release = true;
  auto operator<=>(const StavelVersion&) const = default;
};

// The delivery-process package this build carries.
inline constexpr std::string_view kEmbeddedStavelVersion = "2.3.0";

// "2.3.0", "v2.3.0-rc.1", "2.3.0+build": trimmed, leading "v"s dropped,
// build data ignored; exactly three numbers.
std::optional<StavelVersion> parse_stavel_version(std::string_view text);
// The text reads as a version at least the embedded one.
bool stavel_version_at_least_embedded(std::string_view text);

namespace stavel {

// JSON values of the same type and value: numbers of the same kind, so 1
// and 1.0 differ (nlohmann's == takes them as equal).
bool same_json(const json::Value& a, const json::Value& b);

// One text as a TOML basic string: quoted, escaped as JSON escapes it (a
// form TOML reads back unchanged), DEL too, which TOML refuses raw.
std::string toml_str(std::string_view text);
// "[" then each text as toml_str, joined by ", ", then "]".
std::string toml_str_list(const std::vector<std::string>& texts);

// The numbers of a version reference: "v2" gives 2, "2.3.0" gives 2, 3, 0;
// one to three numbers, else none.
std::optional<std::vector<std::uint64_t>> ref_numbers(std::string_view text);
// 1 to 39 ASCII letters, digits and hyphens.
bool is_login(std::string_view text);
// A coordinator as typed: "@octo" gives "octo", "app/My-App" and
// "My-App[bot]" give "my-app[bot]"; none when it is neither a login nor an App.
std::optional<std::string> coordinator_login(std::string_view text);
// Lower-case ASCII letters, digits and hyphens, not starting with a hyphen.
bool is_key(std::string_view text);
// A product name from a repository: "Owner/My_Repo.rs" gives "my-repo-rs".
std::string product_from_repo(std::string_view repository);

// The refs a move pull request replaces: "their current ref" when none is
// known, else each between backquotes, joined by ", ".
std::string refs_text(const std::vector<std::string>& refs);
// What move_description reads of the set-up record.
struct MoveSetup {
  std::string minor_line;
  std::string version;
  std::string method_repository;
};
// The description of the ticket that goes with a move pull request of
// repository `repo`, ending with the marker that finds the ticket again.
std::string move_description(std::string_view repo, const MoveSetup& setup, const std::vector<std::string>& from_refs,
                             const std::vector<StavelFile>& files);

}  // namespace stavel

}  // namespace orvane

namespace orvane::json {
template <>
struct EnumWords<CheckState> {
  static constexpr std::array<std::string_view, 3> words = {"ok", "missing", "invalid"};
};
template <>
struct EnumWords<StepKey> {
  static constexpr std::array<std::string_view, 5> words = {"app", "secrets", "rulesets", "setup_pr", "doctor"};
};
template <>
struct EnumWords<StepState> {
  static constexpr std::array<std::string_view, 4> words = {"ok", "todo", "unchecked", "unknown"};
};
template <>
struct EnumWords<StavelPrKind> {
  static constexpr std::array<std::string_view, 2> words = {"setup", "upgrade"};
};
}  // namespace orvane::json
