// Files on items and a participant's picture: the bytes kept once under
// their content hash, the record or the hash written as a fact
// (store/items/attachments.cpp).
#pragma once

#include "model/item.h"
#include "store/store.h"

namespace orvane::attachments {

// A file on a live item: its bytes kept, then "attachment/<id>" written
// with the name (trimmed; "file" when empty), size, type and hash.
Result<Attachment> add_attachment(Store& store, std::string_view item, std::string_view name,
                                  std::string_view mime_type, std::string_view bytes);
// The record written null; the bytes stay for other copies.
Result<void> remove_attachment(Store& store, std::string_view item, std::string_view attachment);
// The picture's hash, or none when the bytes are empty: the picture goes.
Result<std::optional<std::string>> set_participant_avatar(Store& store, std::string_view participant,
                                                          std::string_view bytes);

}  // namespace orvane::attachments
