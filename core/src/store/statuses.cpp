/*
 * Holds the fixed status tables of the item types and answers lookups on them. Apart from
 * initial_status, which spells out its words, the lookups pick a type's list through table() and
 * then mostly rely on entry order: the first entry, the first of a group or the first match.
 * Reordering a table therefore changes answers as well as display. The pointers and references
 * handed out lead into these constant tables and stay valid while the program runs.
 */
#include "store/statuses.h"

#include <array>
#include <string>

#include "base/text.h"

namespace orvane::statuses {
namespace {

constexpr std::string_view kPreparation = "#8a9099";
constexpr std::string_view kActive = "#356885";
constexpr std::string_view kValidation = "#7a5af5";
constexpr std::string_view kClosed = "#43986a";

// The colour follows from the group alone, so entries of one group share it in every table.
constexpr StatusDef S(std::string_view id, std::string_view label, StatusGroup g) {
  return {id, label,
          g == StatusGroup::Preparation ? kPreparation
          : g == StatusGroup::Active    ? kActive
          : g == StatusGroup::Validation ? kValidation
                                         : kClosed,
          g};
}

using G = StatusGroup;

const std::vector<StatusDef> kTask = {
    S("ready", "Ready", G::Active),        S("in_progress", "In progress", G::Active),
    S("in_review", "In review", G::Validation), S("done", "Done", G::Closed),
    S("cancel", "Canceled", G::Closed),
};
// Bugs and tickets are code: they go through review and deployment.
const std::vector<StatusDef> kCode = {
    S("backlog", "Backlog", G::Preparation),   S("ready", "Ready", G::Active),
    S("in_progress", "In progress", G::Active), S("in_review", "In review", G::Validation),
    S("to_deploy", "To deploy", G::Validation), S("post_deploy", "Post deploy", G::Validation),
    S("done", "Done", G::Closed),               S("cancel", "Canceled", G::Closed),
};
const std::vector<StatusDef> kProject = {
    S("backlog", "Backlog", G::Preparation),   S("ready", "Ready", G::Active),
    S("in_progress", "In progress", G::Active), S("in_review", "In review", G::Validation),
    S("done", "Done", G::Closed),               S("cancel", "Canceled", G::Closed),
};
// With no active entry, first_active answers empty for this type, and done_status gives
// "rejected", the only closed one.
const std::vector<StatusDef> kTriage = {
    S("proposed", "Proposed", G::Preparation),
    S("rejected", "Rejected", G::Closed),
};
const std::vector<StatusDef> kMilestone = {
    S("open", "Open", G::Active),
    S("delivered", "Delivered", G::Closed),
    S("cancel", "Canceled", G::Closed),
};
// Groups need not run in order along a table: "deploying" is active again after two validation
// entries. first_active still gives "release_ci", the earlier one.
const std::vector<StatusDef> kRelease = {
    S("packaged", "Packaged", G::Preparation),    S("release_ci", "Release CI", G::Active),
    S("in_qa", "In QA", G::Validation),           S("awaiting_go", "Awaiting GO", G::Validation),
    S("deploying", "Deploying", G::Active),       S("deployed", "Deployed", G::Validation),
    S("done", "Done", G::Closed),                 S("abandoned", "Abandoned", G::Closed),
};
const std::vector<StatusDef> kFeature = {
    S("backlog", "Backlog", G::Preparation), S("ready", "Ready", G::Active),
    S("alpha", "Alpha", G::Active),          S("beta", "Beta", G::Validation),
    S("production", "Production", G::Validation), S("done", "Done", G::Closed),
    S("cancel", "Canceled", G::Closed),
};
const std::vector<StatusDef> kStep = {
    S("ready", "Ready", G::Active),
    S("in_progress", "In progress", G::Active),
    S("done", "Done", G::Closed),
    S("cancel", "Canceled", G::Closed),
};

// Trimmed, lower-cased, spaces and hyphens made underscores. Lower case is
// that of Unicode as far as it can give an ASCII letter: A-Z and the Kelvin
// sign, so "\u212Aelvin"-style look-alikes fold as they would elsewhere.
std::string normalise(std::string_view text) {
  std::string_view t = trim_white_space(text);
  std::string out;
  out.reserve(t.size());
  std::size_t i = 0;
  // Steps by whole scalars, so any other character is copied with all its bytes. " In-Progress "
  // becomes "in_progress", while two spaces inside the text become two underscores and match no
  // entry.
  while (i < t.size()) {
    const std::size_t start = i;
    char32_t c = next_scalar(t, i);
    if (c >= 'A' && c <= 'Z') {
      out.push_back(static_cast<char>(c - 'A' + 'a'));
    } else if (c == 0x212A) {
      out.push_back('k');
    } else if (c == ' ' || c == '-') {
      out.push_back('_');
    } else {
      out.append(t.substr(start, i - start));
    }
  }
  return out;
}

}  // namespace

const std::vector<StatusDef>& table(ItemType type) {
  switch (type) {
    case ItemType::Task: return kTask;
    case ItemType::Bug:
    case ItemType::Ticket: return kCode;
    case ItemType::Project: return kProject;
    case ItemType::Triage: return kTriage;
    case ItemType::Milestone: return kMilestone;
    case ItemType::Release: return kRelease;
    case ItemType::Feature: return kFeature;
    case ItemType::ReleaseStep: return kStep;
  }
  // Reached only by a value outside the cases above, which is then treated as a task.
  return kTask;
}

// Case and spacing count here: "Done" finds nothing, though resolve accepts it.
const StatusDef* find(ItemType type, std::string_view id) {
  for (const StatusDef& s : table(type))
    if (s.id == id) return &s;
  return nullptr;
}

// Ids are compared as they stand, so a new id must already be in the form normalise gives, or its
// own word would not match it. Labels are folded first: "Canceled" becomes "canceled", which is
// not the id "cancel" but reaches it through the label.
Result<const StatusDef*> resolve(ItemType type, std::string_view text) {
  const std::string want = normalise(text);
  for (const StatusDef& s : table(type))
    if (s.id == want || normalise(s.label) == want) return &s;
  // The JSON word of the type ("releasestep" in one word).
  return Error::invalid_status(std::string(json::word(type)), std::string(text));
}

std::string_view default_status(ItemType type) { return table(type).front().id; }

// Each word here must be an id of the type's table. At present each is also the table's first
// entry, so it agrees with default_status, but putting another entry first would change only
// default_status.
std::string_view initial_status(ItemType t) {
  switch (t) {
    case ItemType::Task:
    case ItemType::ReleaseStep:
      return "ready";
    case ItemType::Triage:
      return "proposed";
    case ItemType::Milestone:
      return "open";
    case ItemType::Release:
      return "packaged";
    case ItemType::Bug:
    case ItemType::Ticket:
    case ItemType::Project:
    case ItemType::Feature:
      break;
  }
  return "backlog";
}

// Depends on the successful end standing before the other closed entries: with "cancel" ahead of
// "done", finished tasks would get "cancel". The last entry is the fallback for a table with no
// closed status.
std::string_view done_status(ItemType type) {
  for (const StatusDef& s : table(type))
    if (s.group == StatusGroup::Closed) return s.id;
  return table(type).back().id;
}

// Skips preparation entries, so a bug gives "ready" and not "backlog". Callers must handle the
// empty answer.
std::string_view first_active(ItemType type) {
  for (const StatusDef& s : table(type))
    if (s.group == StatusGroup::Active) return s.id;
  return {};
}

// Copies the texts into strings the caller owns and numbers each status by its place in the table,
// from 0.
std::vector<Status> list(ItemType type) {
  std::vector<Status> out;
  const auto& t = table(type);
  for (std::size_t i = 0; i < t.size(); ++i)
    out.push_back(Status{std::string(t[i].id), std::string(t[i].label), static_cast<std::uint32_t>(i),
                         std::string(t[i].color), t[i].group});
  return out;
}

}  // namespace orvane::statuses
