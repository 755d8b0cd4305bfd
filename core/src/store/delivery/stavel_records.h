// The delivery bridge's records on a project: the set-up it prepared, the
// last doctor report, the pull request the process opened and its end, and
// the last request for a fresh check (store/delivery/stavel_records.cpp).
// A record that does not read counts as absent.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/stavel.h"
#include "store/store.h"

namespace orvane::stavel_records {

std::optional<StavelSetup> stavel_setup(const Store& store, std::string_view project);
// Whether a new record was written: an equal one is left as it is.
Result<bool> record_stavel_setup(Store& store, std::string_view project, const StavelSetup& setup);

std::optional<StavelDoctor> stavel_doctor(const Store& store, std::string_view project);
// Skipped (false) unless forced when the stored report has the same checks
// and overlay and is of the embedded version.
Result<bool> record_stavel_doctor(Store& store, std::string_view project, std::string_view overlay,
                                  const std::vector<StavelCheck>& checks, bool force);

// The opened pull request, unless a later end names its url.
std::optional<StavelOpenedPr> stavel_opened_pr(const Store& store, std::string_view project);
// `url` must be an https address on GitHub's web site.
Result<void> record_stavel_pr(Store& store, std::string_view project, std::string_view url, StavelPrKind kind,
                              std::string_view minor_line);
Result<bool> end_stavel_pr(Store& store, std::string_view project, std::string_view url);

Result<void> request_stavel_check(Store& store, std::string_view project);
// A check was asked for after the last doctor report (by the facts' times).
bool stavel_check_pending(const Store& store, std::string_view project);

}  // namespace orvane::stavel_records
