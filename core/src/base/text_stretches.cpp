/*
 * Gathers an answer as views over bytes kept alive elsewhere, and counts them, appends another
 * answer's, or copies them in order into one string.
 */
#include "base/text_stretches.h"

#include "base/spare_room.h"

namespace orvane {

std::size_t TextStretches::size() const {
  std::size_t n = 0;
  for (std::string_view p : pieces) n += p.size();
  return n;
}

void TextStretches::add_own(std::string text) {
  if (text.empty()) return;
  // A big text's room serves a later answer once this one is read.
  std::shared_ptr<const std::string> kept(new std::string(std::move(text)), [](const std::string* read) {
    spare_room::give_back(std::move(*const_cast<std::string*>(read)));
    delete read;
  });
  // The view is into the heap string, which stays where it is when the pointer to it moves into
  // `holds`.
  pieces.emplace_back(*kept);
  holds.push_back(std::move(kept));
}

void TextStretches::add_all(const TextStretches& other) {
  // Must come before the pieces are appended, while pieces.size() is still the offset: with 3
  // pieces here, the other's room at 1 becomes 4.
  for (const auto& [at, room] : other.rooms) rooms.emplace_back(pieces.size() + at, room);
  pieces.insert(pieces.end(), other.pieces.begin(), other.pieces.end());
  holds.insert(holds.end(), other.holds.begin(), other.holds.end());
}

std::string TextStretches::joined() const {
  std::string out;
  out.reserve(size());
  for (std::string_view p : pieces) out += p;
  return out;
}

}  // namespace orvane
