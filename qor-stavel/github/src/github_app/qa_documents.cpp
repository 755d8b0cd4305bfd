/*
 * Checks two kinds of JSON document against the candidate, and for a report also the angle, that
 * the caller expects. Both checkers parse first and give up with a single message when the source
 * is not a JSON object; after that they keep going and append a message per problem, so the order
 * of the statements is the order of the messages. The small readers at the top never fail: a
 * missing key or a wrong type becomes an empty optional, which the checkers turn into a message.
 * The report checker returns either a record or messages, while the verdict checker returns its
 * messages next to whatever it could read.
 */
#include "github_app/qa_documents.h"

#include <set>

#include "base/json.h"
#include "base/text.h"
#include "text/debug_quote.h"

namespace qor_stavel {

namespace json = orvane::json;

namespace {

// Gives a reference into `v`, or to one shared null when `v` is no object or lacks the key, so
// callers can test the type without a lookup check. The reference is good only while the document
// lives.
const json::Value& member(const json::Value& v, std::string_view key) {
  static const json::Value null;
  if (!v.is_object()) return null;
  auto it = v.find(key);
  return it == v.end() ? null : *it;
}

// Needed beside member(), which makes a missing key and an explicit null look alike: `"severity":
// null` is present here.
bool has(const json::Value& v, std::string_view key) { return v.is_object() && v.contains(key); }

// A text key counts when it is a string that is not blank; kept trimmed.
std::optional<std::string> text(const json::Value& v, std::string_view key) {
  const json::Value& m = member(v, key);
  if (!m.is_string()) return std::nullopt;
  // `t` is a view into the document's own string, hence the copy on return.
  std::string_view t = orvane::trim_white_space(m.get_ref<const std::string&>());
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

// The string as written, blanks included, for values from a fixed set: "go " does not pass as
// "go".
std::optional<std::string> exact(const json::Value& v, std::string_view key) {
  const json::Value& m = member(v, key);
  if (!m.is_string()) return std::nullopt;
  return m.get<std::string>();
}

std::optional<bool> boolean(const json::Value& v, std::string_view key) {
  const json::Value& m = member(v, key);
  if (!m.is_boolean()) return std::nullopt;
  return m.get<bool>();
}

// Shows what was read in a message: Some("perf") for a text, None when the key is missing or not a
// usable string.
std::string found(const std::optional<std::string>& v) { return v ? "Some(" + debug_quoted(*v) + ")" : "None"; }

std::optional<QaGo> go_or_hold(const json::Value& doc) {
  auto v = exact(doc, "verdict");
  // An empty optional equals neither word, so a missing or non-string verdict falls through to
  // nullopt.
  if (v == "go") return QaGo::Go;
  if (v == "hold") return QaGo::Hold;
  return std::nullopt;
}

// `variants`: the text entries trimmed; messages for the others, and for a
// value that is no array (or none while required).
std::vector<std::string> read_variants(const json::Value& f, const std::string& path, bool required,
                                       std::vector<std::string>& errors) {
  std::vector<std::string> out;
  const json::Value& v = member(f, "variants");
  // Three cases: an array is read entry by entry, another value under the key is refused even when
  // optional, and a missing key is refused only when `required`.
  if (has(f, "variants") && v.is_array()) {
    for (const json::Value& e : v) {
      // A non-string entry is treated as blank, so 2 and "  " give the same message. Good entries
      // beside it are still returned.
      std::string_view t = e.is_string() ? orvane::trim_white_space(e.get_ref<const std::string&>()) : "";
      if (t.empty()) {
        errors.push_back(path + ".variants entries must be non-empty strings with anchors");
      } else {
        out.emplace_back(t);
      }
    }
  } else if (has(f, "variants") || required) {
    errors.push_back(path + ".variants must be an array of strings (empty when none seen)");
  }
  return out;
}

// The angle, a hyphen and at least one digit. With angle "security", "security-" has 9 characters,
// which is the angle's 8 plus 1, and is refused; "security-007" passes because the digits are
// never turned into a number.
bool well_formed_id(const std::string& id, const std::string& angle) {
  if (!id.starts_with(angle + "-") || id.size() == angle.size() + 1) return false;
  for (std::size_t i = angle.size() + 1; i < id.size(); ++i)
    if (id[i] < '0' || id[i] > '9') return false;
  return true;
}

}  // namespace

std::variant<QaReport, QaMessages> check_qa_report(std::string_view source, const std::string& candidate,
                                                   const std::string& angle) {
  auto parsed = json::parse(source);
  if (!parsed.ok()) return QaMessages{"the report is not JSON: " + parsed.error().message};
  const json::Value& doc = *parsed;
  if (!doc.is_object()) return QaMessages{"the report is not a JSON object"};
  QaMessages errors;
  // Hold is only a placeholder: without a readable verdict there is a message, and then the report
  // is not returned.
  QaReport report{candidate, angle, {}, QaGo::Hold, {}, {}};

  auto schema = exact(doc, "schema");
  // Both schema strings are accepted, but only version 3 demands `class` and `variants` on a
  // blocking finding.
  bool strict_schema = schema == "qor-stavel/qa-report/3";
  if (!strict_schema && schema != "qor-stavel/qa-report/2")
    errors.push_back("`schema` must be \"qor-stavel/qa-report/3\", got " + found(schema) +
                     " (a finding is `blocking` true or false)");
  auto c = text(doc, "candidate");
  // An empty optional differs from every string, so a missing candidate is refused too. The
  // document's side is trimmed, the caller's is not.
  if (c != candidate) errors.push_back("`candidate` must be \"" + candidate + "\", got " + found(c));
  auto a = text(doc, "angle");
  if (!a || a != angle) errors.push_back("`angle` must be \"" + angle + "\", got " + found(a));
  report.item = text(doc, "item");
  // A `reviewer` may stand in for the item; the record's `item` then stays empty.
  if (!report.item && !text(doc, "reviewer"))
    errors.push_back("`item` is missing: name the key of your angle sub-item");
  auto verdict = go_or_hold(doc);
  if (!verdict) errors.push_back("`verdict` must be one of \"go\", \"hold\"");
  const json::Value& checked = member(doc, "checked");
  if (checked.is_array()) {
    for (const json::Value& e : checked) {
      // Non-strings and blanks are skipped without a message; only when nothing usable remains is
      // the list refused.
      if (!e.is_string()) continue;
      std::string_view t = orvane::trim_white_space(e.get_ref<const std::string&>());
      if (!t.empty()) report.checked.emplace_back(t);
    }
  }
  if (report.checked.empty())
    errors.push_back("`checked` is empty: \"found nothing\" is not \"did nothing\" \xe2\x80\x94 name what was examined");

  const json::Value& findings = member(doc, "findings");
  if (!findings.is_array()) {
    errors.push_back("`findings` must be a list (empty when nothing was found)");
  } else {
    std::set<std::string> ids;
    for (std::size_t i = 0; i < findings.size(); ++i) {
      const json::Value& f = findings[i];
      const std::string path = "findings[" + std::to_string(i) + "]";
      QaFinding finding;
      auto id = text(f, "id");
      // Only well-formed ids enter the set, so a malformed id used twice gives two format messages
      // and no duplicate message. Ids are compared as text: "security-1" and "security-01" are
      // different.
      if (!id || !well_formed_id(*id, angle)) {
        errors.push_back(path + ".id \"" + id.value_or("") + "\" must be `" + angle + "-<n>`");
      } else if (!ids.insert(*id).second) {
        errors.push_back(path + ".id \"" + *id + "\" is used twice");
      }
      finding.id = id.value_or("");
      // Tested with has(), so these keys are refused whatever their value, null included.
      for (const char* key : {"severity", "fixed_in_branch"})
        if (has(f, key))
          errors.push_back(path + "." + key +
                           " is not part of the report: a finding is `blocking` true or false, and an angle fixes "
                           "nothing");
      auto blocking = boolean(f, "blocking");
      if (!blocking) errors.push_back(path + ".blocking must be true or false");
      // A finding whose `blocking` is missing or no boolean is not strict; it gets the message
      // about `blocking` but none for an absent class.
      bool strict = strict_schema && blocking == true;
      finding.class_name = text(f, "class");
      // A class that is present but blank is refused under both schemas.
      if ((strict || has(f, "class")) && !finding.class_name)
        errors.push_back(path + ".class must be a non-empty string naming the invariant");
      finding.variants = read_variants(f, path, strict, errors);
      auto summary = text(f, "summary"), anchor = text(f, "anchor"), evidence = text(f, "evidence");
      if (!summary) errors.push_back(path + ".summary is missing");
      if (!anchor) errors.push_back(path + ".anchor is missing");
      if (!evidence) errors.push_back(path + ".evidence is missing");
      auto testable = boolean(f, "testable");
      finding.proposed_test = text(f, "proposed_test");
      if (!testable) errors.push_back(path + ".testable must be true or false");
      if (testable == true && !finding.proposed_test)
        errors.push_back(path + ": a testable finding names its `proposed_test`");
      // A finding without these three is left out of the list, and so does not count in the
      // verdict check below. A `hold` whose only blocking finding lacks its summary therefore gets
      // a second message, that it has no blocking finding.
      if (!blocking || !summary || !anchor) continue;
      finding.blocking = *blocking;
      finding.summary = *summary;
      finding.anchor = *anchor;
      finding.evidence = evidence.value_or("");
      finding.testable = testable.value_or(false);
      report.findings.push_back(std::move(finding));
    }
  }
  // Verdict and kept findings must agree in both directions: blocking means `hold`, none blocking
  // means `go`. Without a readable verdict there is nothing to compare.
  if (verdict) {
    bool any_blocking = false;
    for (const QaFinding& f : report.findings) any_blocking = any_blocking || f.blocking;
    if (any_blocking && *verdict == QaGo::Go) errors.push_back("a blocking finding makes the verdict `hold`");
    if (!any_blocking && *verdict == QaGo::Hold)
      errors.push_back("a `hold` verdict requires at least one blocking finding");
    report.verdict = *verdict;
  }
  if (!errors.empty()) return errors;
  return report;
}

std::variant<QaVerdictCheck, QaMessages> check_qa_verdict(std::string_view source, const std::string& candidate) {
  auto parsed = json::parse(source);
  if (!parsed.ok()) return QaMessages{"the verdict is not JSON: " + parsed.error().message};
  const json::Value& doc = *parsed;
  if (!doc.is_object()) return QaMessages{"the verdict is not a JSON object"};
  QaVerdictCheck check;
  // An alias into the result, so messages travel with the pairs and the record. A caller has to
  // look at `errors` even when it gets a QaVerdictCheck.
  std::vector<std::string>& errors = check.errors;

  auto schema = exact(doc, "schema");
  if (schema != "qor-stavel/qa-verdict/1")
    errors.push_back("`schema` must be \"qor-stavel/qa-verdict/1\", got " + found(schema));
  auto c = text(doc, "candidate");
  if (c != candidate) errors.push_back("`candidate` must be \"" + candidate + "\", got " + found(c));
  auto item = text(doc, "item");
  if (!item) errors.push_back("`item` is missing: name the key of the coordination item");
  auto verdict = go_or_hold(doc);
  if (!verdict) errors.push_back("`verdict` must be \"go\" or \"hold\"");
  auto between = text(doc, "between_angles");
  if (!between) errors.push_back("`between_angles` is empty: say what was checked across the angles' reports");

  std::vector<QaVerdictFinding> taken;
  const json::Value& findings = member(doc, "findings");
  if (!findings.is_array()) {
    errors.push_back("`findings` must be a list (empty when no angle found anything)");
  } else {
    for (std::size_t i = 0; i < findings.size(); ++i) {
      const json::Value& f = findings[i];
      const std::string path = "findings[" + std::to_string(i) + "]";
      QaVerdictFinding finding;
      auto angle = text(f, "angle"), id = text(f, "id");
      if (!angle) errors.push_back(path + ".angle is missing");
      if (!id) errors.push_back(path + ".id is missing");
      auto decision = exact(f, "decision");
      bool valid = decision == "accepted" || decision == "rejected";
      if (!valid) errors.push_back(path + ".decision must be \"accepted\" or \"rejected\"");
      finding.class_name = text(f, "class");
      if (has(f, "class") && !finding.class_name)
        errors.push_back(path + ".class must be a non-empty string naming the invariant");
      finding.variants = read_variants(f, path, false, errors);
      finding.reason = text(f, "reason");
      auto blocking = boolean(f, "blocking");
      if (valid && decision == "accepted") {
        finding.decision = QaDecision::Accepted;
        if (!blocking) errors.push_back(path + ".blocking must be true or false for an accepted finding");
        finding.blocking = blocking.value_or(false);
      } else if (valid) {
        finding.decision = QaDecision::Rejected;
        // At most one message here: the missing reason hides the one about blocking. The finding's
        // own `blocking` stays false for a rejected one.
        if (!finding.reason) {
          errors.push_back(path + ": a rejected finding says its `reason`");
        } else if (blocking == true) {
          errors.push_back(path + ": a rejected finding is not blocking");
        }
      }
      // Enough to count as judged are an angle, an id and a valid decision; a missing reason or
      // `blocking` does not keep a finding out.
      if (!angle || !id || !valid) continue;
      std::pair<std::string, std::string> pair{*angle, *id};
      bool seen = false;
      // The pair is the key, since two angles may use the same id. The first judgement stands and
      // a repeat is dropped.
      for (const auto& p : check.judged) seen = seen || p == pair;
      if (seen) {
        errors.push_back(path + ": `" + *id + "` of `" + *angle + "` is judged twice");
        continue;
      }
      finding.angle = *angle;
      finding.id = *id;
      check.judged.push_back(std::move(pair));
      taken.push_back(std::move(finding));
    }
  }
  // Reads `taken`, so it must come before the move into the record below. The ids are joined as in
  // "security-1, ux-2". A `hold` without any accepted blocking finding gets no message here.
  if (verdict == QaGo::Go) {
    std::string ids;
    for (const QaVerdictFinding& f : taken)
      if (f.decision == QaDecision::Accepted && f.blocking) ids += (ids.empty() ? "" : ", ") + f.id;
    if (!ids.empty())
      errors.push_back("a `go` verdict carries no accepted blocking finding: " + ids + " (the verdict is `hold`)");
  }
  // The record depends on these three alone: a wrong schema, candidate or finding leaves it set
  // beside its messages. Its candidate is the one the caller asked for.
  if (item && verdict && between)
    check.verdict = QaVerdict{candidate, *item, *verdict, *between, std::move(taken)};
  return check;
}

}  // namespace qor_stavel
