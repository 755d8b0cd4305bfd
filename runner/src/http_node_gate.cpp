#include "http_node.h"

namespace orvane::runner {

namespace {

// Without range lists no outside source is known to be allowed.
class RefuseAllGate final : public SourceGate {
 public:
  bool allows(const IpAddress&, std::string_view) override { return false; }
  std::optional<std::chrono::steady_clock::time_point> refresh(std::ostream&) override { return std::nullopt; }
};

}  // namespace

std::shared_ptr<SourceGate> public_source_gate(const std::filesystem::path&, std::ostream&) {
  return std::make_shared<RefuseAllGate>();
}

}  // namespace orvane::runner
