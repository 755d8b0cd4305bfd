// What a GitHub search found, linked to an item, and the check of a
// coordinator's QA verdict before it is posted. Read in the store's own
// translation unit (wasm_store.cpp includes this file, before its table).
#include <emscripten/bind.h>

#include <string>
#include <variant>

#include "base/json.h"
#include "github_app/qa_documents.h"
#include "store/items/found_links.h"

namespace {

struct FoundBinding {
  // Both answer the links made, as JSON.
  static std::string link_found_prs(WasmStore& self, std::string item, std::string found) {
    auto bound = self.store_->acting(self.caller_);
    return write_all(take(orvane::found_links::link_found_prs(*self.store_, item, found)));
  }
  static std::string link_found_branches(WasmStore& self, std::string item, std::string found) {
    auto bound = self.store_->acting(self.caller_);
    return write_all(take(orvane::found_links::link_found_branches(*self.store_, item, found)));
  }

  // {"messages": [...]} when the text is no JSON object; else the check:
  // {"judged": [{angle, id}], "verdict": the verdict or null, "errors": [...]}.
  static std::string check_qa_verdict(WasmStore&, std::string text, std::string candidate) {
    namespace qs = qor_stavel;
    using orvane::json::Value;
    auto checked = qs::check_qa_verdict(text, candidate);
    if (const auto* messages = std::get_if<qs::QaMessages>(&checked))
      return orvane::json::write(Value{{"messages", *messages}});
    const auto& c = std::get<qs::QaVerdictCheck>(checked);
    Value judged = Value::array();
    for (const auto& [angle, id] : c.judged) judged.push_back({{"angle", angle}, {"id", id}});
    Value verdict;
    if (c.verdict) {
      Value findings = Value::array();
      for (const qs::QaVerdictFinding& f : c.verdict->findings) {
        findings.push_back({{"angle", f.angle},
                            {"id", f.id},
                            {"decision", f.decision == qs::QaDecision::Accepted ? "accepted" : "rejected"},
                            {"reason", f.reason ? Value(*f.reason) : Value()},
                            {"blocking", f.blocking},
                            {"class", f.class_name ? Value(*f.class_name) : Value()},
                            {"variants", f.variants}});
      }
      verdict = Value{{"candidate", c.verdict->candidate},
                      {"item", c.verdict->item},
                      {"verdict", c.verdict->verdict == qs::QaGo::Go ? "go" : "hold"},
                      {"between_angles", c.verdict->between_angles},
                      {"findings", findings}};
    }
    return orvane::json::write(Value{{"judged", judged}, {"verdict", verdict}, {"errors", c.errors}});
  }
};

void bind_found(const emscripten::class_<WasmStore>& store) {
  store.function("link_found_prs", &FoundBinding::link_found_prs)
      .function("link_found_branches", &FoundBinding::link_found_branches)
      .function("check_qa_verdict", &FoundBinding::check_qa_verdict);
}

}  // namespace
