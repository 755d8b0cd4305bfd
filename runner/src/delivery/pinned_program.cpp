#include "delivery/pinned_program.h"

namespace orvane::runner::delivery {

TextResult<PinnedProgramRun> run_pinned_program(const std::filesystem::path&, const std::vector<std::string>&,
                                                const EnvPairs&) {
  return failure("the pinned qor-stavel program is not installed by this build yet");
}

}  // namespace orvane::runner::delivery
