/*
 * Reads and writes the two-text fix hint as JSON; equality compares both texts exactly, and
 * StavelCheck's defaulted comparison relies on it for its `fix`.
 */
#include "model/stavel_fix.h"

namespace orvane {

json::JResult<StavelFix> StavelFix::read_json(json::In in) {
  StavelFix f;
  ORV_TRY(json::read_struct(in, "StavelFix", {json::req("gesture", f.gesture), json::req("page", f.page)}));
  return f;
}

json::Value StavelFix::to_json() const { return json::Value{{"gesture", gesture}, {"page", page}}; }

bool operator==(const StavelFix& a, const StavelFix& b) { return a.gesture == b.gesture && a.page == b.page; }

}  // namespace orvane
