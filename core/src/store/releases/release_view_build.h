// The whole view of one release from its item and the state a host read
// from GitHub (store/releases/release_view_build.cpp). A pure read; the
// rules of its derived fields are in docs/releasing.md.
#pragma once

#include <string_view>

#include "model/release_records.h"
#include "model/release_view.h"
#include "store/store.h"

namespace orvane::release_views {

// The release item's lookup error is the only failure.
Result<ReleaseView> release_view(const Store& store, std::string_view id, const ReleaseState& state);

}  // namespace orvane::release_views
