// Product feature switches kept on "settings" (store/features.cpp).
#pragma once

#include "store/store.h"

namespace orvane {
struct Feature;
}  // namespace orvane

namespace orvane::features {

// Product feature switches (store/features.cpp).
const std::vector<std::string_view>& known_features();

// The winning `feature/<name>` of "settings" is JSON true.
bool feature_enabled(const Store& store, std::string_view name);

std::vector<Feature> features(const Store& store);

Result<void> set_feature(Store& store, std::string_view name, bool on);

// Items not deleted, of type bug or ticket, not in the closed group.
std::uint64_t open_tickets_and_bugs(const Store& store);

}  // namespace orvane::features
