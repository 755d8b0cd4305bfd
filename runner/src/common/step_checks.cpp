/*
 * Picks the checker by the kind of step and returns its messages, an empty list meaning that the
 * result holds. The two QA checkers take the result as JSON text, the release note checker takes
 * the value itself.
 */
#include "common/step_checks.h"

#include <variant>

#include "github_app/qa_documents.h"
#include "model/release_step.h"

namespace orvane::runner::delivery {

namespace qs = qor_stavel;

std::vector<std::string> check_step_result(const StepSpec& spec, const json::Value& result) {
  const std::string text = result.dump();
  switch (spec.kind) {
    case StepKind::Angle:
    case StepKind::Review: {
      auto report = qs::check_qa_report(text, spec.candidate, spec.angle.value_or(""));
      if (auto* messages = std::get_if<qs::QaMessages>(&report)) return *messages;
      return {};
    }
    case StepKind::Consolidation: {
      auto check = qs::check_qa_verdict(text, spec.candidate);
      if (auto* messages = std::get_if<qs::QaMessages>(&check)) return *messages;
      auto& c = std::get<qs::QaVerdictCheck>(check);
      if (!c.verdict || !c.errors.empty()) return c.errors;
      return {};
    }
    case StepKind::ReleaseNote: return release_step::check_release_note(result);
  }
  // Reached only by a kind without a case above, which is accepted unchecked.
  return {};
}

}  // namespace orvane::runner::delivery
