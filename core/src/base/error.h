// The core's one error type: a closed set of kinds, each with its data and
// one message text. The kind decides the tool error code.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane {

enum class ErrorKind {
  ItemNotFound,
  InvalidStatus,
  InvalidValue,
  UnknownType,
  Cycle,
  Journal,
  Order,
  Sync,
  RateLimited,
  OpenWork,
  ArchiveNotLoaded,
  CodeChild,
  FlagNotRemoved,
  NextOccurrenceTouched,
};

// Whether a child may be completed along with its parent.
enum class Closure { Free, Controlled };

struct OpenChild {
  std::string id;
  std::string short_id;
  std::string title;
  std::string item_type;  // the type word
  Closure closure = Closure::Free;
};

// Work still open under an item that is being closed.
struct OpenWork {
  std::uint32_t open_boxes = 0;
  std::vector<OpenChild> open_children;
  bool blocking = false;
  std::vector<OpenChild> blockers;

  std::string text() const;
};

class Error {
 public:
  Error() = default;

  static Error item_not_found(std::string reference);
  static Error invalid_status(std::string item_type, std::string status);
  static Error invalid_value(std::string field, std::string message);
  static Error unknown_type(std::string text);
  static Error cycle(std::string text);
  static Error journal(std::string text);
  static Error order(std::string text);
  static Error sync(std::string text);
  static Error rate_limited(std::string text);
  static Error open_work(OpenWork work);
  static Error archive_not_loaded(std::string item_id);
  static Error code_child(std::string child_type, std::string parent_type);
  static Error flag_not_removed(std::string flag, std::optional<std::string> removal);
  static Error next_occurrence_touched(std::string next);

  ErrorKind kind() const { return kind_; }
  // The tool error code of the kind ("item_not_found" ...).
  const char* code() const;
  // The message shown to agents and people.
  std::string message() const;

  // The kind's data. `text()` is the one text of the single-text kinds, the
  // field of InvalidValue, the item type of InvalidStatus, the child type of
  // CodeChild and the flag of FlagNotRemoved; `detail()` is the second text
  // (the message, the status, the parent type).
  const std::string& text() const { return a_; }
  const std::string& detail() const { return b_; }
  const std::optional<std::string>& removal() const { return removal_; }
  const OpenWork* work() const { return work_.get(); }

 private:
  Error(ErrorKind k, std::string a, std::string b = {}) : kind_(k), a_(std::move(a)), b_(std::move(b)) {}

  ErrorKind kind_ = ErrorKind::InvalidValue;
  std::string a_;
  std::string b_;
  std::optional<std::string> removal_;
  std::shared_ptr<const OpenWork> work_;
};

const char* error_code(ErrorKind kind);

namespace store {
// The one constructor of validation errors used throughout the store.
Error invalid(std::string_view field, std::string_view message);
}  // namespace store

}  // namespace orvane
