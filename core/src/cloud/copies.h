// Archive copies: the local copy of every archive file a device wrote or
// read, kept under the file's own name "archive/<ticket>/<hash>.jsonl". A
// copy counts only when its text hashes to its name.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/result.h"

namespace orvane {

struct CopyRead {
  enum class Kind : std::uint8_t { Text, Missing, OnHost };
  Kind kind = Kind::Missing;
  std::string text;  // for Text

  static CopyRead of(std::string t) { return {Kind::Text, std::move(t)}; }
  static CopyRead missing() { return {Kind::Missing, {}}; }
  static CopyRead on_host() { return {Kind::OnHost, {}}; }
};

enum class CopyState : std::uint8_t { Kept = 0, Pending = 1, Absent = 2 };

class ArchiveCopies {
 public:
  virtual ~ArchiveCopies() = default;
  virtual Result<void> put(std::string_view path, std::string_view text) = 0;
  virtual Result<CopyRead> read(std::string_view path) = 0;
  virtual CopyState state(std::string_view path) = 0;
};

// A handle (copies share everything): by itself it holds the copies; host
// backed, it hands new copies to a host that stores and confirms them.
class MemoryCopies final : public ArchiveCopies {
 public:
  MemoryCopies();
  static MemoryCopies host_backed();

  // A held copy stays, unless it no longer matches its name and the new
  // text does.
  Result<void> put(std::string_view path, std::string_view text) override;
  Result<CopyRead> read(std::string_view path) override;
  CopyState state(std::string_view path) override;
  // The host's answer for one asked path: its text, or none.
  void load(std::string_view path, std::optional<std::string> text);
  // The copies the host stored and those it could not.
  void confirm(const std::vector<std::string>& stored, const std::vector<std::string>& failed);
  // The copies put since the last drain, in order; they stay pending.
  std::vector<std::pair<std::string, std::string>> drain_new();

 private:
  struct Shared;
  explicit MemoryCopies(bool host_backed);
  std::shared_ptr<Shared> s_;
};

namespace copies {

// (ticket, hash) of "archive/<ticket>/<32 hex>.jsonl", the ticket 1 to 128
// bytes of ASCII letters, digits, "-" and "_"; none for anything else.
std::optional<std::pair<std::string_view, std::string_view>> split_path(std::string_view path);
// Keeps a copy only when its path splits and its text matches its name;
// whether the keeper took it.
bool keep(ArchiveCopies& keeper, std::string_view path, std::string_view text);
// The kept copy's text when it matches its name; none otherwise (missing,
// on the host, damaged, or the keeper failed).
std::optional<std::string> kept(ArchiveCopies& keeper, std::string_view path);

}  // namespace copies

}  // namespace orvane
