// A text handed out as the stretches it is made of, where they already
// lie, instead of copied into one string: a big answer written out again
// and again goes to its reader without being copied whole each time.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/page_text.h"

namespace orvane {

struct TextStretches {
  std::vector<std::string_view> pieces;
  // What keeps the pieces' bytes alive while the text is read.
  std::vector<std::shared_ptr<const void>> holds;
  // The pieces that lie whole in pages of their own, written once (their
  // place among `pieces`): a writer may hand those pages over uncopied.
  std::vector<std::pair<std::size_t, const PageText*>> rooms;

  std::size_t size() const;
  // A stretch whose bytes one of `holds` (or a static text) keeps.
  void add(std::string_view piece) {
    if (!piece.empty()) pieces.push_back(piece);
  }
  // The whole of a text in pages of its own that no one writes again,
  // which one of `holds` keeps.
  void add_room(const PageText& text) {
    if (text.size() == 0) return;
    rooms.emplace_back(pieces.size(), &text);
    pieces.push_back(text.view());
  }
  // A stretch of its own, kept here.
  void add_own(std::string text);
  void hold(std::shared_ptr<const void> what) { holds.push_back(std::move(what)); }
  // Another text's pieces after these, held as long as these.
  void add_all(const TextStretches& other);
  std::string joined() const;
};

}  // namespace orvane
