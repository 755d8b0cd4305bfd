// Each record's table: its name in messages and its keys in field order
// (the order of the array form and of "expected one of"). The one reader
// and the JSON writer walk these tables; a field's kind is its C++ type.
#pragma once

#include <string_view>
#include <tuple>

#include "config/raw_records.h"

namespace qor_stavel {

// Ties a TOML key to the member it fills. M is the member's declared type, optional included; the
// reader strips the optional and the JSON writer uses it to decide whether to write the key.
template <class R, class M>
struct FieldSpec {
  // A view, so the key's characters must outlive the table; the string literals used below last
  // for the whole program.
  std::string_view key;
  M R::*member;
};
// Deduces R and M from the member pointer, so a row never spells out its type and changing a
// member's type changes how it is read without an edit here.
template <class R, class M>
constexpr FieldSpec<R, M> field(std::string_view key, M R::*member) {
  return {key, member};
}

// Left undefined on purpose of use: a record type reached by the reader or the writer without its
// own specialization stops the build. Within one table each key must be unique, since reading
// takes the first match.
template <class R>
struct Schema;

// With two keys, an unknown one is answered with "expected `name` or `repository`".
template <>
struct Schema<RawProduct> {
  static constexpr std::string_view name = "RawProduct";
  static constexpr auto fields = std::tuple{
      field("name", &RawProduct::name),
      field("repository", &RawProduct::repository)};
};

// Row order counts in the array form: the first element goes to tracker_user and the second to
// github_login.
template <>
struct Schema<RawOwner> {
  static constexpr std::string_view name = "RawOwner";
  static constexpr auto fields = std::tuple{
      field("tracker_user", &RawOwner::tracker_user),
      field("github_login", &RawOwner::github_login)};
};

// RawOverlayTracker has five of these eight keys; kind, link_fallback and no_deploy_label are
// found only here.
template <>
struct Schema<RawTracker> {
  static constexpr std::string_view name = "RawTracker";
  static constexpr auto fields = std::tuple{
      field("kind", &RawTracker::kind),
      field("team", &RawTracker::team),
      field("service_identity", &RawTracker::service_identity),
      field("team_keys", &RawTracker::team_keys),
      field("project", &RawTracker::project),
      field("link_fallback", &RawTracker::link_fallback),
      field("no_deploy_label", &RawTracker::no_deploy_label),
      field("socket", &RawTracker::socket)};
};

// In the array form the path comes first and the pattern second; swapping the rows would swap the
// two without an error when both have the same type.
template <>
struct Schema<RawVersionFile> {
  static constexpr std::string_view name = "RawVersionFile";
  static constexpr auto fields = std::tuple{
      field("path", &RawVersionFile::path),
      field("pattern", &RawVersionFile::pattern)};
};

// The name is what messages print, as in "expected struct RawChangelogSection with 2 elements" for
// an array that is too short.
template <>
struct Schema<RawChangelogSection> {
  static constexpr std::string_view name = "RawChangelogSection";
  static constexpr auto fields = std::tuple{
      field("type", &RawChangelogSection::type),
      field("section", &RawChangelogSection::section)};
};

// The second place is title here but assignee in RawReviewAngle, so an array written for one kind
// of angle does not carry over to the other. The table form is not affected.
template <>
struct Schema<RawReleaseAngle> {
  static constexpr std::string_view name = "RawReleaseAngle";
  static constexpr auto fields = std::tuple{
      field("key", &RawReleaseAngle::key),
      field("title", &RawReleaseAngle::title),
      field("assignee", &RawReleaseAngle::assignee),
      field("notes", &RawReleaseAngle::notes)};
};

// Thirty rows, and the count in length messages follows from the tuple's size. A row added in the
// middle moves each later field by one place in the array form, while at the end it keeps the
// earlier places; the table form does not depend on order.
template <>
struct Schema<RawRelease> {
  static constexpr std::string_view name = "RawRelease";
  static constexpr auto fields = std::tuple{
      field("candidate_tag", &RawRelease::candidate_tag),
      field("release_tag", &RawRelease::release_tag),
      field("branch_prefix", &RawRelease::branch_prefix),
      field("max_rc_passes", &RawRelease::max_rc_passes),
      field("later_passes", &RawRelease::later_passes),
      field("go_policy", &RawRelease::go_policy),
      field("record", &RawRelease::record),
      field("components", &RawRelease::components),
      field("version_component", &RawRelease::version_component),
      field("gate_record", &RawRelease::gate_record),
      field("bookkeeping_paths", &RawRelease::bookkeeping_paths),
      field("stagnation_hours", &RawRelease::stagnation_hours),
      field("coordinators", &RawRelease::coordinators),
      field("coordinator_assignee", &RawRelease::coordinator_assignee),
      field("fix_assignee", &RawRelease::fix_assignee),
      field("note_writer", &RawRelease::note_writer),
      field("note_reviewer", &RawRelease::note_reviewer),
      field("escalation_label", &RawRelease::escalation_label),
      field("hold_label", &RawRelease::hold_label),
      field("auto_candidate", &RawRelease::auto_candidate),
      field("cut_workflow", &RawRelease::cut_workflow),
      field("gate_workflow", &RawRelease::gate_workflow),
      field("gate_rerun_workflow", &RawRelease::gate_rerun_workflow),
      field("publish_workflow", &RawRelease::publish_workflow),
      field("build_jobs", &RawRelease::build_jobs),
      field("gate_rerun_wait_minutes", &RawRelease::gate_rerun_wait_minutes),
      field("version_files", &RawRelease::version_files),
      field("changelog_sections", &RawRelease::changelog_sections),
      field("changelog_dir", &RawRelease::changelog_dir),
      field("angles", &RawRelease::angles)};
};

// Has paths where RawReleaseAngle has title, so a `title` key is refused here as an unknown field.
template <>
struct Schema<RawReviewAngle> {
  static constexpr std::string_view name = "RawReviewAngle";
  static constexpr auto fields = std::tuple{
      field("key", &RawReviewAngle::key),
      field("assignee", &RawReviewAngle::assignee),
      field("notes", &RawReviewAngle::notes),
      field("paths", &RawReviewAngle::paths)};
};

// coordinator_assignee and coordinator_assignees are separate fields one letter apart. Keys are
// compared whole, so neither is taken for the other.
template <>
struct Schema<RawReview> {
  static constexpr std::string_view name = "RawReview";
  static constexpr auto fields = std::tuple{
      field("merge_method", &RawReview::merge_method),
      field("require_up_to_date", &RawReview::require_up_to_date),
      field("diff_size_extra_angle", &RawReview::diff_size_extra_angle),
      field("diff_size_angle", &RawReview::diff_size_angle),
      field("human_approval", &RawReview::human_approval),
      field("coordinators", &RawReview::coordinators),
      field("coordinator_assignee", &RawReview::coordinator_assignee),
      field("coordinator_assignees", &RawReview::coordinator_assignees),
      field("human_reviewer", &RawReview::human_reviewer),
      field("ticketless_authors", &RawReview::ticketless_authors),
      field("angles", &RawReview::angles)};
};

// Both rows go by the member's type alone, so the key names have no influence on how the values
// are read.
template <>
struct Schema<RawAutomation> {
  static constexpr std::string_view name = "RawAutomation";
  static constexpr auto fields = std::tuple{
      field("assignee", &RawAutomation::assignee),
      field("workflow_assignee", &RawAutomation::workflow_assignee)};
};

// The word "token" in queue_token is what makes the error display mask its string. Under a key
// without that word the string would be shown as written, as it is for queue_url.
template <>
struct Schema<RawBridge> {
  static constexpr std::string_view name = "RawBridge";
  static constexpr auto fields = std::tuple{
      field("queue_url", &RawBridge::queue_url),
      field("queue_token", &RawBridge::queue_token),
      field("poll_minutes", &RawBridge::poll_minutes),
      field("github_identity", &RawBridge::github_identity),
      field("sweep_hours", &RawBridge::sweep_hours)};
};

// RawOverlayEscalation keeps assignee and leaves out after_hours.
template <>
struct Schema<RawEscalation> {
  static constexpr std::string_view name = "RawEscalation";
  static constexpr auto fields = std::tuple{
      field("assignee", &RawEscalation::assignee),
      field("after_hours", &RawEscalation::after_hours)};
};

// The string given to token is masked in error displays because of its key, while target is shown
// as written.
template <>
struct Schema<RawNotify> {
  static constexpr std::string_view name = "RawNotify";
  static constexpr auto fields = std::tuple{
      field("kind", &RawNotify::kind),
      field("target", &RawNotify::target),
      field("token", &RawNotify::token),
      field("events", &RawNotify::events)};
};

// The root record of the configuration. It is read from the document's root table, so its fields
// are found by key and never by position, and one of these keys comes first in the key path of a
// fault inside a field.
template <>
struct Schema<RawConfig> {
  static constexpr std::string_view name = "RawConfig";
  static constexpr auto fields = std::tuple{
      field("schema", &RawConfig::schema),
      field("product", &RawConfig::product),
      field("owner", &RawConfig::owner),
      field("tracker", &RawConfig::tracker),
      field("release", &RawConfig::release),
      field("review", &RawConfig::review),
      field("bridge", &RawConfig::bridge),
      field("escalation", &RawConfig::escalation),
      field("automation", &RawConfig::automation),
      field("notify", &RawConfig::notify)};
};

// With a single key, the unknown-field message reads "expected `repository`", without "one of",
// and a length message says "1 element". The `name` key of RawProduct is refused here.
template <>
struct Schema<RawOverlayProduct> {
  static constexpr std::string_view name = "RawOverlayProduct";
  static constexpr auto fields = std::tuple{
      field("repository", &RawOverlayProduct::repository)};
};

// The rows keep the relative order of RawTracker but not its positions: team is first here and
// second there, so the array forms of the two differ.
template <>
struct Schema<RawOverlayTracker> {
  static constexpr std::string_view name = "RawOverlayTracker";
  static constexpr auto fields = std::tuple{
      field("team", &RawOverlayTracker::team),
      field("service_identity", &RawOverlayTracker::service_identity),
      field("team_keys", &RawOverlayTracker::team_keys),
      field("project", &RawOverlayTracker::project),
      field("socket", &RawOverlayTracker::socket)};
};

// Holds just the key and the assignee, so title, notes or paths in such an angle is an unknown
// field and not silently dropped.
template <>
struct Schema<RawOverlayAngle> {
  static constexpr std::string_view name = "RawOverlayAngle";
  static constexpr auto fields = std::tuple{
      field("key", &RawOverlayAngle::key),
      field("assignee", &RawOverlayAngle::assignee)};
};

// Six of RawRelease's keys in the same relative order. Another release key, such as candidate_tag,
// fails with a message listing these six.
template <>
struct Schema<RawOverlayRelease> {
  static constexpr std::string_view name = "RawOverlayRelease";
  static constexpr auto fields = std::tuple{
      field("coordinators", &RawOverlayRelease::coordinators),
      field("coordinator_assignee", &RawOverlayRelease::coordinator_assignee),
      field("fix_assignee", &RawOverlayRelease::fix_assignee),
      field("note_writer", &RawOverlayRelease::note_writer),
      field("note_reviewer", &RawOverlayRelease::note_reviewer),
      field("angles", &RawOverlayRelease::angles)};
};

// Five of RawReview's eleven keys; merge_method and human_approval are among those refused here.
template <>
struct Schema<RawOverlayReview> {
  static constexpr std::string_view name = "RawOverlayReview";
  static constexpr auto fields = std::tuple{
      field("coordinators", &RawOverlayReview::coordinators),
      field("coordinator_assignee", &RawOverlayReview::coordinator_assignee),
      field("coordinator_assignees", &RawOverlayReview::coordinator_assignees),
      field("human_reviewer", &RawOverlayReview::human_reviewer),
      field("angles", &RawOverlayReview::angles)};
};

// An `after_hours` key read into this record gives "unknown field `after_hours`, expected
// `assignee`".
template <>
struct Schema<RawOverlayEscalation> {
  static constexpr std::string_view name = "RawOverlayEscalation";
  static constexpr auto fields = std::tuple{
      field("assignee", &RawOverlayEscalation::assignee)};
};

// The root record of the overlay, with the keys of RawConfig except bridge. A `[bridge]` table in
// an overlay is therefore refused at its key, with these nine keys listed as expected.
template <>
struct Schema<RawOverlay> {
  static constexpr std::string_view name = "RawOverlay";
  static constexpr auto fields = std::tuple{
      field("schema", &RawOverlay::schema),
      field("product", &RawOverlay::product),
      field("owner", &RawOverlay::owner),
      field("tracker", &RawOverlay::tracker),
      field("release", &RawOverlay::release),
      field("review", &RawOverlay::review),
      field("escalation", &RawOverlay::escalation),
      field("automation", &RawOverlay::automation),
      field("notify", &RawOverlay::notify)};
};

}  // namespace qor_stavel
