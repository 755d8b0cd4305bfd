// Records that the list tools answer with: lists and their groups, the
// statuses of a type, product features, the functions of code-backed items
// and document backlinks. A list of them is written with json::write_list.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_read.h"
#include "model/enums.h"

namespace orvane {

struct ItemList {
  std::string id;
  std::string name;
  std::string color;
  std::string order;  // fractional ordering key
  std::optional<std::string> group;
  std::vector<std::string> contexts;

  static json::JResult<ItemList> read_json(json::In in);
  json::Value to_json() const;
  bool operator==(const ItemList&) const = default;
};

struct ListGroup {
  std::string id;
  std::string name;
  std::string order;

  static json::JResult<ListGroup> read_json(json::In in);
  json::Value to_json() const;
  bool operator==(const ListGroup&) const = default;
};

// One status of an item type.
struct Status {
  std::string id;     // "backlog", "ready" ...
  std::string label;  // "Backlog", "Ready" ...
  std::uint32_t order = 0;  // rank within its type
  std::string color;        // "#8a9099"
  StatusGroup group = StatusGroup::Preparation;

  static json::JResult<Status> read_json(json::In in);
  json::Value to_json() const;
  bool operator==(const Status&) const = default;
};

// A switchable feature of the product.
struct Feature {
  std::string key;
  bool enabled = false;
  std::optional<std::string> changed_by;
  std::optional<std::int64_t> changed_at;

  static json::JResult<Feature> read_json(json::In in);
  json::Value to_json() const;
  bool operator==(const Feature&) const = default;
};

enum class ParamKind : std::uint8_t { Text, Number, Date, Choice, Place };

struct ParamSpec {
  std::string name;
  ParamKind kind = ParamKind::Text;
  bool required = false;
  std::vector<std::string> choices;  // left out when empty

  static json::JResult<ParamSpec> read_json(json::In in);
  json::Value to_json() const;
  bool operator==(const ParamSpec&) const = default;
};

// A function that a code-backed item may run.
struct FunctionDescription {
  std::string function;
  std::string description;
  std::vector<ParamSpec> params;

  static json::JResult<FunctionDescription> read_json(json::In in);
  json::Value to_json() const;
  bool operator==(const FunctionDescription&) const = default;
};

struct DocumentSummary {
  std::string id;
  std::string title;
  std::vector<std::string> folders;
  bool archived = false;
  std::int64_t updated_at = 0;

  static json::JResult<DocumentSummary> read_json(json::In in);
  json::Value to_json() const;
  bool operator==(const DocumentSummary&) const = default;
};

// The documents that point to a document through one field.
struct DocumentBacklinks {
  std::optional<std::string> field;
  std::vector<DocumentSummary> documents;

  static json::JResult<DocumentBacklinks> read_json(json::In in);
  json::Value to_json() const;
  bool operator==(const DocumentBacklinks&) const = default;
};

}  // namespace orvane

namespace orvane::json {
template <>
struct EnumWords<ParamKind> {
  static constexpr std::array<std::string_view, 5> words = {"text", "number", "date", "choice", "place"};
};
}  // namespace orvane::json
