#include "records.h"

namespace orvane::runner {

namespace {

void write_optional(std::string& out, const std::optional<std::string>& v) {
  if (v) json::write_string(out, *v);
  else out += "null";
}

}  // namespace

std::string UpdateResult::to_text() const {
  // Written by hand: a JSON value would put the keys in byte order.
  std::string out = "{\n  \"status\": ";
  json::write_string(out, json::word(status));
  out += ",\n  \"version\": ";
  write_optional(out, version);
  out += ",\n  \"previous\": ";
  write_optional(out, previous);
  out += ",\n  \"at\": " + std::to_string(at);
  out += ",\n  \"reason\": ";
  write_optional(out, reason);
  out += "\n}";
  return out;
}

json::JResult<UpdateResult> UpdateResult::read_json(json::In in) {
  UpdateResult r;
  ORV_TRY(json::read_struct(in, "UpdateResult",
                            {json::req("status", r.status), json::opt("version", r.version),
                             json::opt("previous", r.previous), json::req("at", r.at), json::opt("reason", r.reason)}));
  return r;
}

json::JResult<Skipped> Skipped::read_json(json::In in) {
  Skipped s;
  ORV_TRY(json::read_struct(in, "Skipped",
                            {json::opt("version", s.version), json::opt("previous", s.previous), json::req("at", s.at),
                             json::opt("reason", s.reason)}));
  return s;
}

std::string pending_retry_text(std::string_view name, std::uint64_t passes, std::string_view last_failure) {
  return std::string(name) + " could not be read or applied (" + std::to_string(passes) + " sync" +
         (passes == 1 ? "" : "s") + " in a row), it will be retried: " + std::string(last_failure);
}

}  // namespace orvane::runner
