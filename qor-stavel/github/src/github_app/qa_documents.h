// The QA documents agents write: an angle's report over a release candidate
// and the coordinator's verdict over the reports. The checkers return the
// record or every message for the author, in a fixed order.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace qor_stavel {

enum class QaGo : bool { Go, Hold };

struct QaFinding {
  std::string id;
  bool blocking = false;
  std::string summary;
  std::string anchor;
  std::string evidence;
  bool testable = false;
  std::optional<std::string> proposed_test;
  std::optional<std::string> class_name;
  std::vector<std::string> variants;
};

struct QaReport {
  std::string candidate;
  std::string angle;
  std::optional<std::string> item;
  QaGo verdict = QaGo::Hold;
  std::vector<std::string> checked;
  std::vector<QaFinding> findings;
};

enum class QaDecision : bool { Accepted, Rejected };

struct QaVerdictFinding {
  std::string angle;
  std::string id;
  QaDecision decision = QaDecision::Accepted;
  std::optional<std::string> reason;
  bool blocking = false;
  std::optional<std::string> class_name;
  std::vector<std::string> variants;
};

struct QaVerdict {
  std::string candidate;
  std::string item;
  QaGo verdict = QaGo::Hold;
  std::string between_angles;
  std::vector<QaVerdictFinding> findings;
};

struct QaVerdictCheck {
  std::vector<std::pair<std::string, std::string>> judged;  // (angle, id)
  std::optional<QaVerdict> verdict;
  std::vector<std::string> errors;
};

using QaMessages = std::vector<std::string>;

std::variant<QaReport, QaMessages> check_qa_report(std::string_view text, const std::string& candidate,
                                                   const std::string& angle);
std::variant<QaVerdictCheck, QaMessages> check_qa_verdict(std::string_view text, const std::string& candidate);

}  // namespace qor_stavel
