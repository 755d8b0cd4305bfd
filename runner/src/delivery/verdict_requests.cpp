/*
 * Answers the open QA verdict requests of a project. answer_verdict_requests lists them once, then
 * handles each in its own store call and batch: answer() loads the document, collects the findings
 * of the candidate's reports, compares both sides, and gives the step its result. The request then
 * receives its own result, accepted or refused, which closes it. The request is closed in the same
 * batch as the step's result is written, so a retry meets either both or neither.
 */
#include "delivery/verdict_requests.h"

#include <algorithm>
#include <set>
#include <utility>
#include <variant>

#include "github_app/qa_documents.h"
#include "model/release_step.h"
#include "model/stavel.h"
#include "store/caller_binding.h"
#include "store/reads.h"
#include "store/releases/release_requests.h"
#include "store/releases/release_steps.h"

namespace orvane::runner::delivery {

namespace {

namespace qs = qor_stavel;
namespace rr = release_requests;
using FindingSet = std::set<std::pair<std::string, std::string>>;  // (angle, id)

std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const std::string& p : parts) out += (out.empty() ? "" : "; ") + p;
  return out;
}

// Open requests of the project, by request time then id.
std::vector<VerdictRequestRow> open_requests(const Store& s, const std::string& project) {
  std::vector<VerdictRequestRow> out;
  for (const std::uint32_t pos : s.log().winners_of("kind")) {
    const Fact& f = s.log().at(pos);
    // The log holds items of many kinds, so the kind is tested first and the request row is built
    // only for matches.
    if (!f.v.is_string() || f.v.get_ref<const std::string&>() != "qa_verdict_request") continue;
    auto row = rr::qa_verdict_request(s, f.e);
    if (row && row->project == project && !row->result) out.push_back(std::move(*row));
  }
  std::sort(out.begin(), out.end(),
            [](const VerdictRequestRow& a, const VerdictRequestRow& b) { return a.at != b.at ? a.at < b.at : a.id < b.id; });
  return out;
}

// The findings of the candidate's valid angle and review reports.
Result<FindingSet> reported_findings(const Store& s, const VerdictRequestRow& r) {
  ORV_ASSIGN(const std::vector<Item> children, rr::release_children(s, r.release));
  FindingSet out;
  for (const Item& child : children) {
    if (!child.release_step) continue;
    const StepSpec& spec = *child.release_step;
    // Only steps of the same candidate count; findings reported for another candidate need no
    // judgement here.
    if ((spec.kind != StepKind::Angle && spec.kind != StepKind::Review) || spec.candidate != r.candidate) continue;
    const json::Value* result = reads::value_of(s, child.id, "result");
    // A step without a result has reported nothing yet and is passed over.
    if (result == nullptr || result->is_null()) continue;
    const std::string angle = spec.angle.value_or("");
    auto report = qs::check_qa_report(result->dump(), r.candidate, angle);
    // A report that fails its check adds no findings, so a verdict that judges one of them is told
    // it is in no merged report.
    if (const auto* valid = std::get_if<qs::QaReport>(&report))
      for (const qs::QaFinding& f : valid->findings) out.emplace(angle, f.id);
  }
  return out;
}

std::vector<std::string> verdict_problems(const json::Value& document, const std::string& candidate,
                                          const FindingSet& reported, bool& has_verdict) {
  auto check = qs::check_qa_verdict(document.dump(), candidate);
  // Messages in place of a check mean that the document could not be taken apart, so there is
  // nothing to compare with the reports.
  if (auto* messages = std::get_if<qs::QaMessages>(&check)) {
    has_verdict = false;
    return *messages;
  }
  auto& c = std::get<qs::QaVerdictCheck>(check);
  has_verdict = c.verdict.has_value();
  std::vector<std::string> problems = c.errors;
  // Both sets are compared both ways. If the reports hold findings 1 and 2 of an angle and the
  // verdict judges 1 and 3, there are two problems: 3 is in no report and 2 is not judged.
  const FindingSet judged(c.judged.begin(), c.judged.end());
  for (const auto& [angle, id] : judged)
    if (!reported.count({angle, id}))
      problems.push_back("the finding `" + id + "` of the angle `" + angle + "` is in no merged report of " + candidate);
  for (const auto& [angle, id] : reported)
    if (!judged.count({angle, id}))
      problems.push_back("the finding `" + id + "` of the angle `" + angle + "` is not judged: accept or reject it");
  return problems;
}

// The answer to one request; the store is held throughout.
std::pair<bool, std::string> answer(Store& s, const VerdictRequestRow& r) {
  auto document = rr::qa_verdict_document(s, r);
  if (!document.ok()) return {false, document.error().message()};
  auto reported = reported_findings(s, r);
  if (!reported.ok()) return {false, reported.error().message()};
  bool has_verdict = false;
  std::vector<std::string> problems = verdict_problems(*document, r.candidate, *reported, has_verdict);
  // A document can pass without errors and still hold no verdict; that is refused as well.
  if (!problems.empty() || !has_verdict) return {false, "the verdict is refused: " + joined(problems)};
  const std::string done = "verdict `" + r.call + "` written for " + r.candidate;
  // A pass that gave the step its result and then failed to answer the
  // request finds the same result on its retry: that is this answer.
  if (const json::Value* given = reads::value_of(s, r.step, "result"); given && stavel::same_json(*given, *document))
    return {true, done};
  // The step's result is written in the name of the person who asked, with no key kind attached.
  Caller as = s.caller().as_author(r.by);
  as.set_key_kind(std::nullopt);
  Result<void> gave = [&] {
    // `bound` lasts until the lambda returns, so the requester's identity covers this one write
    // and not the request's answer after it.
    const Store::Acting bound = s.acting(as);
    return release_steps::give_step_result(s, r.step, *document);
  }();
  if (!gave.ok()) return {false, gave.error().message()};
  return {true, done};
}

}  // namespace

std::optional<JobOutcome> answer_verdict_requests(JobStore& js, const std::string& project) {
  // Read once; the store is given back between requests, so other work can come in between.
  const std::vector<VerdictRequestRow> requests = js.with([&](Store& s) { return open_requests(s, project); });
  if (requests.empty()) return std::nullopt;
  std::vector<std::string> answers;
  for (const VerdictRequestRow& r : requests) {
    std::optional<std::string> stop = js.with([&](Store& s) -> std::optional<std::string> {
      std::string message;
      // The step's result and the request's answer stay or go together.
      auto written = s.in_batch([&]() -> Result<void> {
        // A refusal is an ordinary answer, not an error: it is written with ok false, and the
        // batch goes through.
        auto [ok, text] = answer(s, r);
        message = std::move(text);
        // The request may have gone since the list was read. The error makes the batch fail, so
        // the step's result does not stay without its request.
        if (!rr::qa_verdict_request(s, r.id)) return Error::item_not_found(r.id);
        return s.write(r.id, Rows{{"result", RequestResult{ok, message, std::nullopt}.to_json()}});
      });
      if (!written.ok()) return written.error().message();
      answers.push_back(std::move(message));
      return std::nullopt;
    });
    // Requests answered before this one keep their results, and the rest stay open for a later
    // pass.
    if (stop) return JobOutcome{"record verdict result: " + *stop, false};
  }
  // True even when verdicts were refused, since each request did get its answer.
  return JobOutcome{joined(answers), true};
}

}  // namespace orvane::runner::delivery
