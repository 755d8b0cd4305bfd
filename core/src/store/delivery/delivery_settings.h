// Delivery settings as last sealed by a trusted person
// (store/delivery/delivery_settings.cpp).
#pragma once

#include "model/stavel_settings.h"
#include "store/store.h"

namespace orvane::delivery_settings {

// Delivery settings as last sealed by a trusted person (store/delivery/delivery_settings.cpp).
struct StavelSealed {
  std::map<std::string, json::Value> values;  // attribute -> value that counts
  bool sealed = false;
};

StavelSealed trusted_stavel_sealed(const Store& store, std::string_view project);

// A project's delivery settings, as the trusted writers left them;
// stavel_project refuses an id that names no project.
Result<void> stavel_project(const Store& store, std::string_view id);
Result<StavelSettings> stavel_settings(const Store& store, std::string_view project);

}  // namespace orvane::delivery_settings
