/*
 * Builds the public listener's gate from an allowlist loaded with the data folder and the
 * environment's range sources.
 */
#include "node/http_node.h"
#include "node/source_allowlist.h"

namespace orvane::runner {

std::shared_ptr<SourceGate> public_source_gate(const std::filesystem::path& data_dir, std::ostream&) {
  return std::make_shared<AllowlistGate>(load_allowlist(data_dir, RangeListSources::from_env()));
}

}  // namespace orvane::runner
