// The records of the cloud sync, for `orvane-probe record TYPE`: read from
// the line's text (repeated keys refused) and written in their own forms.
// A presence record is written in its file's pretty form, which spans lines.
#include "cloud/cloud_api.h"
#include "cloud/cloud_state.h"
#include "cloud/presence.h"
#include "probe.h"

namespace orvane::probe {
namespace {

std::string cloud_state(const std::string& line) {
  auto r = cloud::CloudState::read_text(line);
  return r.ok() ? r.value().to_json() : r.error().message;
}

std::string presence(const std::string& line) {
  auto r = Presence::from_json(line);
  return r.ok() ? r.value().to_json() : r.error().message;
}

std::string tokens(const std::string& line) {
  auto r = cloud::Tokens::from_json(line);
  return r.ok() ? r.value().to_json() : r.error().message;
}

const RecordType state_reg("CloudState", cloud_state);
const RecordType presence_reg("Presence", presence);
const RecordType tokens_reg("Tokens", tokens);

}  // namespace
}  // namespace orvane::probe
