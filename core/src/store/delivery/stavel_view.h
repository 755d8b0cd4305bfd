// A project's delivery-process view: what its facts hold about the process
// and what a person does next (store/delivery/stavel_view.cpp). Writes nothing.
#pragma once

#include "model/stavel.h"
#include "store/store.h"

namespace orvane::stavel_view {

// The package's own method repository, used before any set-up names one.
inline constexpr std::string_view kMethodRepository = "orvane/qor-stavel";

Result<StavelProject> stavel(const Store& store, std::string_view project);

}  // namespace orvane::stavel_view
