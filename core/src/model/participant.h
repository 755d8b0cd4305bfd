// Participants, short-id look-ups, documents and folders as the store hands
// them out. Every key is always written. Their readers take the written form
// back (the store itself rebuilds these records from facts).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/json_read.h"
#include "model/enums.h"

namespace orvane {

struct Participant {
  std::string id;
  ParticipantType type = ParticipantType::Human;
  std::string name;
  std::vector<std::string> capabilities;
  std::vector<std::string> current_contexts;  // context value ids
  std::optional<std::string> heartbeat_view;
  std::optional<std::string> color;
  std::optional<std::string> avatar;
  bool archived = false;

  static json::JResult<Participant> read_json(json::In in);
  json::Value to_json() const;
  bool operator==(const Participant&) const = default;
};

// The outcome of resolving a short id, tagged by "outcome".
struct ShortIdLookup {
  struct Found {
    std::string id;
    bool operator==(const Found&) const = default;
  };
  struct Ambiguous {
    std::vector<std::string> ids;
    bool operator==(const Ambiguous&) const = default;
  };
  struct NotFound {
    bool operator==(const NotFound&) const = default;
  };
  std::variant<Found, Ambiguous, NotFound> v;

  static json::JResult<ShortIdLookup> read_json(json::In in);
  json::Value to_json() const;
  bool operator==(const ShortIdLookup&) const = default;
};

struct DocumentProperty {
  std::string name;
  std::optional<PropertyType> type;  // none when the property has no type
  json::Value value;                 // as stored

  static json::JResult<DocumentProperty> read_json(json::In in);
  json::Value to_json() const;
};

struct Document {
  std::string id;
  std::string title;
  std::string body;
  std::vector<std::string> folders;
  std::vector<DocumentProperty> properties;
  std::vector<std::string> links;
  bool archived = false;
  std::int64_t created_at = 0;
  std::string created_by;
  std::int64_t updated_at = 0;
  DocumentAccess access = DocumentAccess::Read;  // the caller's

  static json::JResult<Document> read_json(json::In in);
  json::Value to_json() const;
};

struct Folder {
  std::string id;
  std::string title;
  std::vector<std::string> folders;  // parent folder ids
  bool archived = false;
  std::int64_t updated_at = 0;
  DocumentAccess access = DocumentAccess::Read;

  static json::JResult<Folder> read_json(json::In in);
  json::Value to_json() const;
  bool operator==(const Folder&) const = default;
};

}  // namespace orvane
