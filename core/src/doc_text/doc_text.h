// Collaborative document bodies: a text that every device and process edits
// on its own and that merges to the same text everywhere, whatever the order
// in which the changes arrive and however often one arrives.
//
// A body is the set of its changes. Each change is one fact
// "body_change/<change id>" whose value is the change's text (below), so the
// journal, sync and packs carry it like any other value. Every character has
// an identity (a counter and the actor that typed it) and is placed right
// after the character it was typed after; characters typed after the same
// one are ordered newest first. A deletion marks characters by identity, so
// an edit never moves or removes text it did not name.
//
// A change's text is a JSON object: {"v":1,"a":actor,"n":counter,
// "i":[[counter, origin counter, origin actor, text], ...],
// "d":[[actor, first, last], ...]}. "n" is the change's own counter, above
// every counter its writer had seen (the change id is actor + "." + n);
// "i" inserts a run of characters with consecutive counters, the first after
// its origin (counter 0 and actor "" for the start of the body), each next
// one after the one before; "d" deletes the characters of an actor with
// counters first..last, of those below "n" (a writer deletes only what it
// had seen, so a deletion never reaches text typed later). An actor is 16
// lower-case hex digits; counters go from 1 up to 2^53. A change whose own
// counter or last character reaches 2^53 leaves no counter for the next
// edit, so it is left out.
//
// Two changes that claim the same character (a forged or broken change) are
// never both taken: the one with the lower own counter keeps its claim (then
// the one inserting more characters, then the lower text bytewise) and the
// other is left out whole, so the outcome does not depend on the order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::doc_text {

// Bounds on what one change may hold, so that a bad fact from a peer can
// neither corrupt nor stall a body.
inline constexpr std::size_t kMaxChangeBytes = 4u << 20;
inline constexpr std::uint64_t kMaxCounter = std::uint64_t{1} << 53;
inline constexpr std::uint64_t kMaxDeleteSpan = std::uint64_t{1} << 24;

// A new actor: 16 hex digits from the system's random source, so that two
// processes of one device never share one.
std::string new_actor();

// Why an edit that changes something was not made: its change would not
// read, so writing it would change nothing anywhere.
enum class Unmade {
  No,
  TooBig,         // the change text would pass kMaxChangeBytes
  NoCounterLeft,  // the body's counter is too near 2^53 for the edit
};

// A change ready to be written: its id (the attribute is "body_change/" +
// id) and its text (the value). Both empty when there is nothing to write;
// `unmade` then tells whether the edit was refused.
struct Change {
  std::string id;
  std::string text;
  Unmade unmade = Unmade::No;
};

// The merged body of a set of change texts.
class Body {
 public:
  // The empty body, as merge({}) gives it.
  Body() = default;
  // Folds the changes; those that do not read (another version, a bad text,
  // a position out of bounds, no counter left after it) and those that lose
  // a claim on a character are left out and counted in skipped().
  static Body merge(const std::vector<std::string_view>& changes);

  const std::string& text() const { return text_; }
  // The changes that were left out.
  std::size_t skipped() const { return skipped_; }
  // Characters in the text (Unicode scalars).
  std::size_t length() const { return visible_.size(); }

  // The change that replaces `count` characters from `start` (both in
  // scalars, clamped to the text) with `with`, as `actor`. Empty when it
  // changes nothing, or when its change would not read (see Unmade): a
  // change made here is always taken in by merge.
  Change replace(std::size_t start, std::size_t count, std::string_view with, std::string_view actor) const;
  // The change that turns the text into `next`: only the span between the
  // common start and end is replaced, so concurrent edits outside it stay.
  Change set_text(std::string_view next, std::string_view actor) const;
  // The same two changes, also taken into this body at once, so an editor
  // that holds the body makes its next edit without merging again. The body
  // then reads as the merge of its changes and the new one would.
  Change edit(std::size_t start, std::size_t count, std::string_view with, std::string_view actor);
  Change edit_to(std::string_view next, std::string_view actor);

 private:
  struct Node {
    std::uint64_t counter = 0;
    std::uint32_t actor = 0;
    std::uint32_t origin = 0;  // node index; 0 is the start of the body
    char32_t ch = 0;
    bool deleted = false;
  };
  // An empty body holds the start alone, so its first edit has an origin.
  std::vector<std::string> actors_{std::string()};  // by index; 0 is "" (the start)
  std::vector<Node> nodes_{Node{}};                  // 0 is the start of the body
  std::vector<std::uint32_t> visible_;
  std::string text_;
  std::uint64_t max_counter_ = 0;
  std::size_t skipped_ = 0;

  // The span set_text replaces: (start, count, the new text between).
  struct Span {
    std::size_t start, count;
    std::string with;
  };
  Span differing(std::string_view next) const;
};

// The body's text from its change texts (Body::merge(changes).text()).
std::string merged_text(const std::vector<std::string_view>& changes);

}  // namespace orvane::doc_text
