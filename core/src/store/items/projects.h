// Projects: live projects, the short-id prefixes they give, and the
// projects linked to the delivery process and the flag service
// (store/items/projects.cpp).
#pragma once

#include "store/store.h"

namespace orvane::projects {

bool is_live_project(const Store& store, std::string_view id);

Result<void> require_project(const Store& store, std::string_view id);

// The prefix of an entity's short ids: a project's own non-empty
// `prefix`, else that of the first live project it joined that has one,
// else "TD" (store/items/projects.cpp).
std::string short_id_prefix(const Store& store, std::string_view entity);
// The item's short id: that prefix, "-" and its code in the snapshot.
std::string short_id(const Store& store, const Index& index, std::string_view id);

// The live projects that run the delivery process on a repository, by
// short-id prefix, then id.
std::vector<std::string> stavel_projects(const Store& store);

// (project, its `posthog_project` text) of the live projects linked to
// the flag service, oldest first, then by id.
std::vector<std::pair<std::string, std::string>> posthog_projects(const Store& store);

}  // namespace orvane::projects
