// Feature-flag records of a feature item: the audience the flag service
// reports (`FlagAudience`), the audience a request asks for
// (`RequestedAudience`), the reported state (`FlagState`) and a requested
// change (`FlagRequest`). Tagged by "kind"; read from an object or an array
// whose first element is the kind.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/json_read.h"

namespace orvane {

struct FlagAudience {
  struct Everyone {
    std::uint8_t rollout = 0;
    bool operator==(const Everyone&) const = default;
  };
  // A cohort of the flag service.
  struct Group {
    std::string id;
    std::string name;
    std::uint8_t rollout = 0;
    bool operator==(const Group&) const = default;
  };
  // Users whose property matches one of `count` values (the values are not kept).
  struct Users {
    std::string property;
    std::uint32_t count = 0;
    std::uint8_t rollout = 0;
    bool operator==(const Users&) const = default;
  };
  // Any other condition, in the service's words.
  struct Rule {
    std::string description;
    std::uint8_t rollout = 0;
    bool operator==(const Rule&) const = default;
  };

  std::variant<Everyone, Group, Users, Rule> v;

  static json::JResult<FlagAudience> read_json(json::In in);
  json::Value to_json() const;
  bool operator==(const FlagAudience&) const = default;
};

struct RequestedAudience {
  struct Nobody {
    bool operator==(const Nobody&) const = default;
  };
  struct Everyone {
    bool operator==(const Everyone&) const = default;
  };
  struct Group {
    std::string name;
    bool operator==(const Group&) const = default;
  };
  struct Users {
    std::string property;
    std::vector<std::string> values;
    bool operator==(const Users&) const = default;
  };

  std::variant<Nobody, Everyone, Group, Users> v;

  static json::JResult<RequestedAudience> read_json(json::In in);
  json::Value to_json() const;
  bool operator==(const RequestedAudience&) const = default;
};

struct FlagState {
  std::string provider;  // "posthog"
  std::string key;
  std::string id;
  bool active = false;
  std::vector<FlagAudience> audience;
  std::optional<std::string> url;

  static json::JResult<FlagState> read_json(json::In in);
  json::Value to_json() const;
  bool operator==(const FlagState&) const = default;
};

// Both fields absent means the request touches neither.
struct FlagRequest {
  std::optional<bool> active;
  std::optional<RequestedAudience> audience;

  static json::JResult<FlagRequest> read_json(json::In in);
  json::Value to_json() const;
  bool operator==(const FlagRequest&) const = default;
};

// The cohort ids named by a flag's filter groups, in order: each property
// of type "cohort" whose value is a number (its JSON text) or a non-empty
// string.
std::vector<std::string> flag_cohorts(const json::Array& groups);

}  // namespace orvane
