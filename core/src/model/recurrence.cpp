/*
 * Reads, writes, checks and compares repetition rules and their ends. Reading checks only the
 * form; validate then judges the values, and a caller that accepts new rules has to run it as a
 * separate step. from_stored joins reading with a narrower check for rules already kept.
 */
#include "model/recurrence.h"

namespace orvane {

namespace {
// Indexed by RecurrenceEnd::Type in both directions, so the order must match the enum.
constexpr std::array<std::string_view, 3> kEndWords = {"never", "after_n", "until"};
}  // namespace

json::JResult<RecurrenceEnd> RecurrenceEnd::read_json(json::In in) {
  // Holds what is left to read after the tag; it is dereferenced only once the tag has been
  // accepted.
  std::optional<json::In> rest;
  ORV_ASSIGN(std::size_t i, json::read_tag(in, "RecurrenceEnd", "type", kEndWords, rest));
  RecurrenceEnd e;
  e.type = static_cast<Type>(i);
  switch (e.type) {
    case Type::Never: ORV_TRY(json::read_unit_variant(*rest)); break;
    case Type::AfterN: ORV_TRY(json::read_variant(*rest, "RecurrenceEnd", "AfterN", {json::req("n", e.n)})); break;
    case Type::Until: ORV_TRY(json::read_variant(*rest, "RecurrenceEnd", "Until", {json::req("date", e.date)})); break;
  }
  return e;
}

// Writes only the field its type uses: after_n(5) gives "type" and "n", with no "date".
json::Value RecurrenceEnd::to_json() const {
  json::Value v = json::Value::object();
  v["type"] = std::string(kEndWords[static_cast<std::size_t>(type)]);
  if (type == Type::AfterN) v["n"] = static_cast<std::uint64_t>(n);
  if (type == Type::Until) v["date"] = date;
  return v;
}

// Fields the type does not use are ignored, so two never ends are equal even if their `n` differs.
bool operator==(const RecurrenceEnd& a, const RecurrenceEnd& b) {
  if (a.type != b.type) return false;
  if (a.type == RecurrenceEnd::Type::AfterN) return a.n == b.n;
  if (a.type == RecurrenceEnd::Type::Until) return a.date == b.date;
  return true;
}

json::JResult<Recurrence> Recurrence::read_json(json::In in) {
  Recurrence r;
  ORV_TRY(json::read_struct(in, "Recurrence",
                            {json::req("interval", r.interval), json::req("unit", r.unit), json::req("base", r.base),
                             json::def("end", r.end)}));
  return r;
}

json::Value Recurrence::to_json() const {
  json::Value v = json::Value::object();
  v["interval"] = static_cast<std::uint64_t>(interval);
  v["unit"] = std::string(json::word(unit));
  v["base"] = std::string(json::word(base));
  v["end"] = end.to_json();
  return v;
}

std::optional<std::string> Recurrence::validate() const {
  if (interval == 0) return std::string("interval must be \u2265 1");
  if (end.type == RecurrenceEnd::Type::AfterN && end.n == 0) return std::string("end after 0 occurrences");
  return std::nullopt;
}

// Narrower than validate: an after_n end with `n` of 0 still comes back.
std::optional<Recurrence> Recurrence::from_stored(const json::Value& value) {
  auto r = read_json(json::In(value));
  if (!r.ok() || r.value().interval == 0) return std::nullopt;
  return std::move(r).value();
}

bool operator==(const Recurrence& a, const Recurrence& b) {
  return a.interval == b.interval && a.unit == b.unit && a.base == b.base && a.end == b.end;
}

}  // namespace orvane
