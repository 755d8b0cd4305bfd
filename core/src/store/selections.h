// Small selection steps that larger operations drive and collect: decided
// triage candidates, the items shown in a focus session, line steps of notes and imports, and the
// filters of release runs, expected jobs, set-up checks and archive paths.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "model/suggestions.h"

namespace orvane {
class Store;
}

namespace orvane::selections {

// One TriageDecision per decided candidate among `ids` (visited in id
// order); with `since`, decisions before it are left out.
std::vector<TriageDecision> triage_decisions(const Store& store, std::vector<std::string> ids,
                                             std::optional<std::int64_t> since);

// (time, device, seq, item) of each "shown/<item>" of the entity "focus"
// whose value is the session id, in attribute order.
std::vector<std::tuple<std::int64_t, std::string, std::uint64_t, std::string>> focus_shown(
    const Store& store, std::string_view session);

// The lines of a release note's internal text: each trimmed of white space
// and of "*", "-", "_" at both ends, empty ones passed over.
std::vector<std::string> internal_note_lines(std::string_view text);
// The first line of an import that is not blank, trimmed.
std::optional<std::string> first_line(std::string_view text);

// The fields of a workflow run that the release choices read.
struct RunFields {
  std::string head_branch;
  std::string head_sha;
  std::string event;
  std::string path;
};
// A publication run of the release: on the tag, or dispatched by hand off
// the release branches, on the release branch or on the commit.
bool publication_run(const RunFields& run, std::string_view tag, const std::optional<std::string>& release_branch,
                     std::string_view commit);
// The text after the last "/" of the path equals the job's file.
bool run_of_job(const RunFields& run, std::string_view job_file);
// A check of the wanted set-up step; for "doctor" (4) every check.
bool check_of_step(std::string_view check_name, int wanted, const std::function<int(std::string_view)>& step_of);
// True at the first byte that is not an ASCII letter, digit, "-" or "_".
bool bad_ticket_segment(std::string_view segment);

}  // namespace orvane::selections
