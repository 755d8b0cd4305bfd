// Changing a project's delivery settings: who may, how every field is
// cleaned and checked, and the one sealed batch that writes them
// (store/delivery/stavel_change.cpp).
#pragma once

#include "model/stavel_settings.h"
#include "store/store.h"

namespace orvane::delivery_settings {

// Replaces the project's settings with `settings`, cleaned. Writes the rows
// that differ from what counts now (all 19 before the first seal) and the
// seal "person" or "app", in one batch; nothing when nothing differs.
Result<void> set_stavel(Store& store, std::string_view project, const StavelSettings& settings);

}  // namespace orvane::delivery_settings
