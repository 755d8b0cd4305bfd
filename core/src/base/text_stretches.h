// A text handed out as the stretches it is made of, where they already
// lie, instead of copied into one string: a big answer written out again
// and again goes to its reader without being copied whole each time.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace orvane {

struct TextStretches {
  std::vector<std::string_view> pieces;
  // What keeps the pieces' bytes alive while the text is read.
  std::vector<std::shared_ptr<const void>> holds;

  std::size_t size() const;
  // A stretch whose bytes one of `holds` (or a static text) keeps.
  void add(std::string_view piece) {
    if (!piece.empty()) pieces.push_back(piece);
  }
  // A stretch of its own, kept here.
  void add_own(std::string text);
  void hold(std::shared_ptr<const void> what) { holds.push_back(std::move(what)); }
  // Another text's pieces after these, held as long as these.
  void add_all(const TextStretches& other);
  std::string joined() const;
};

}  // namespace orvane
