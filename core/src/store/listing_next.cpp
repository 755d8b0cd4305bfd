// The items the what's-next feed would serve a participant, for the
// listing's what's-next mode: the feed itself, read without taking a lock,
// so the listing shows exactly what would be served and never writes.
#include "store/listing.h"
#include "store/serving/serving.h"
#include "store/store.h"
#include "store/people/participants.h"

namespace orvane::listing {

std::vector<std::string> served_ids(const Store& s, const Caller& caller,
                                    const std::optional<std::string>& participant, std::int64_t now) {
  // An id that is no participant (or none at all) is served like an agent.
  serving::WhatsNextOptions options;
  options.no_lock = true;
  options.release_steps = !(participant && participants::is_person(s, *participant));
  std::vector<std::string> out;
  for (serving::Suggestion& served :
       serving::serving_feed(s, caller, participant.value_or(std::string()), options, now))
    out.push_back(std::move(served.item.id));
  return out;
}

}  // namespace orvane::listing
