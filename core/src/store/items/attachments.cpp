/*
 * Stores bytes under their content hash and writes the facts that refer to them. Both adding paths
 * check the owner first, put the bytes next and write the fact last, so a failure on the way
 * returns before any fact names bytes that were not put. Clearing or removing only writes null
 * over a fact.
 */
#include "store/items/attachments.h"

#include "base/text.h"
#include "cloud/blobs.h"
#include "store/cloud/keepers.h"
#include "store/entities.h"
#include "store/people/participants.h"
#include "store/reads.h"

namespace orvane {

Result<Attachment> attachments::add_attachment(Store& store, std::string_view item, std::string_view name,
                                               std::string_view mime_type, std::string_view bytes) {
  ORV_TRY(entities::require_item(store, item));
  Attachment a;
  a.hash = blobs::content_hash(bytes);
  // A name made of white space alone also counts as empty here.
  const std::string_view n = trim_white_space(name);
  a.name = n.empty() ? "file" : std::string(n);
  a.size = bytes.size();
  a.mime_type = std::string(trim_white_space(mime_type));
  ORV_TRY(keepers::put_blob(store, a.hash, bytes));
  a.id = store.new_id_at(store.write_time());
  ORV_TRY(store.w1(item, "attachment/" + a.id, a.to_json()));
  return a;
}

Result<void> attachments::remove_attachment(Store& store, std::string_view item, std::string_view attachment) {
  ORV_TRY(entities::require_item(store, item));
  const std::string attr = "attachment/" + std::string(attachment);
  // A record already written null is no object, so removing the same attachment twice gives the
  // error of an unknown id.
  const json::Value* v = reads::value_of(store, item, attr);
  if (!v || !v->is_object()) return store::invalid("attachment", "no attachment " + std::string(attachment));
  return store.w1(item, attr, json::Value());
}

Result<std::optional<std::string>> attachments::set_participant_avatar(Store& store, std::string_view participant,
                                                                       std::string_view bytes) {
  ORV_TRY(participants::require_participant(store, participant));
  // Clearing succeeds with an empty optional, which keeps it distinct from a failure.
  if (bytes.empty()) {
    ORV_TRY(store.w1(participant, "avatar", json::Value()));
    return std::optional<std::string>();
  }
  std::string hash = blobs::content_hash(bytes);
  ORV_TRY(keepers::put_blob(store, hash, bytes));
  ORV_TRY(store.w1(participant, "avatar", hash));
  return std::optional<std::string>(std::move(hash));
}

}  // namespace orvane
