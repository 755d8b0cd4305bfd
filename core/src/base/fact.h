// One fact of the log: entity `e` has attribute `a` with value `v`, stamped
// with its device, sequence number, time, author and, where there is one,
// the agent session and the batch. Facts never change once written. The
// texts other than the value are Syms: a fact is a few words, cheap to copy.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/fact_value.h"
#include "base/json.h"
#include "base/json_read.h"
#include "base/sym.h"

namespace orvane {

// The numbers first, then the texts, then the value: no room is lost
// between fields, the six words of the texts filling out a multiple of 8.
// The value may still be packed (fact_value.h).
struct Fact {
  std::uint64_t seq = 0;
  std::int64_t ts = 0;
  Sym dev;
  Sym e;
  Sym a;
  Sym by;
  OptSym ses;
  OptSym bat;
  FactValue v;

  // The conflict rule: true when this fact supersedes `other`, comparing
  // (ts, dev, seq); false both ways when all three are equal.
  bool beats(const Fact& other) const;

  // Reads a fact that is already a value (array or object form).
  static json::JResult<Fact> read_json(json::In in);
};
// A store holds every fact it has read: 56 bytes each.
static_assert(sizeof(Sym) == 4);
static_assert(sizeof(Fact) == 2 * sizeof(std::uint64_t) + 6 * sizeof(Sym) + sizeof(FactValue));
static_assert(sizeof(void*) != 8 || sizeof(Fact) == 56);

// `from` moved into `to` with its value as it stands: a packed one stays
// packed (FactValue::relocate), for a holder that keeps its bytes.
void relocate(Fact& to, Fact& from) noexcept;

// All nine fields equal; values by JSON equality (1 and 1.0 differ).
bool operator==(const Fact& x, const Fact& y);

// (ts, dev, seq) ascending: the order of "oldest first".
bool older(const Fact& x, const Fact& y);

// The one-line form of the journal, keys in fixed order, no line end.
std::string write_fact(const Fact& f);
void write_fact_to(std::string& out, const Fact& f);

// Reads one fact from its JSON text (object or array form).
json::JResult<Fact> read_fact(std::string_view text);

// The fields of a fact line other than its value, as views into the line
// (or into the reader's buffers, for strings with escapes).
struct FactFields {
  std::uint64_t seq = 0;
  std::string_view dev;
  std::int64_t ts = 0;
  std::string_view e;
  std::string_view a;
  std::string_view by;
  std::optional<std::string_view> ses;
  std::optional<std::string_view> bat;
};

// Where the fields of a read line become the fact's own.
void fill_fact(Fact& f, const FactFields& x);

// Blocks that packed values (fact_value.h) lie in: whoever keeps the facts
// keeps the blocks, or reads or moves the facts (which unpacks them) first.
using PackedRoom = std::vector<std::unique_ptr<char[]>>;

// The fast half of read_fact: only the form write_fact writes. One reader
// serves many lines, reusing its buffers.
class JournalLineReader {
 public:
  // True with the fact (value included) when the line is in that form;
  // false for any other text, which read_fact_general then reads or
  // refuses. `out` is left in no particular state on false.
  bool read(std::string_view line, Fact& out);

  // read() for a run of lines: on true the fact is appended to `facts`
  // with its texts still to be made Syms, which take_texts(facts) does for
  // every line read so since, a shard of the interner at a time instead of
  // a lock a text. `line` must stay readable until then; on false
  // `facts` is as it was. Until take_texts, the facts' texts are unset.
  bool read_into(std::string_view line, std::vector<Fact>& facts);
  // With `room`, string values are packed there as a checkpoint's load
  // packs them, in one block for every line read_into read since; without,
  // they are made. Without pack_values(true) they were made by read_into.
  void take_texts(std::vector<Fact>& facts, PackedRoom* room = nullptr);
  // From now on read_into leaves string values to take_texts too: a
  // kilobyte ordering key then takes no heap block of its own, and no copy.
  void pack_values(bool on) {
#ifndef __EMSCRIPTEN__
    pack_ = on;
#else
    (void)on;  // the web view never packs
#endif
  }
  // Forgets what read_into left for take_texts, for facts given up.
  void drop_pending();

 private:
  std::array<std::string, 7> scratch_;  // one per text field and the value
  // A text read_into left for take_texts: the fact and which of its fields.
  struct Pending {
    std::size_t fact;
    int field;
    std::size_t text;  // in texts_
  };
  std::vector<Pending> pending_;
  std::vector<std::string_view> texts_;
  std::array<std::size_t, 6> last_ = {std::size_t(-1), std::size_t(-1), std::size_t(-1),
                                      std::size_t(-1), std::size_t(-1), std::size_t(-1)};  // per field, in texts_
  std::deque<std::string> unescaped_;    // texts that were written with escapes
  // Per field, the texts whose Syms were met last, with a copy of their
  // bytes: a line's text is compared with the copy, not looked up in the
  // interner (for entity ids, a cache miss a line). Longer texts go the
  // thread's way (recent_slot), as before.
  struct Seen {
    Sym sym;
    std::uint8_t size = kNotSeen;
    char text[59];
  };
  static constexpr std::uint8_t kNotSeen = 0xff;
  std::array<std::array<Seen, 8>, 6> seen_;
  void remember(int field, std::string_view text, const Sym& sym);
  const Sym* seen(int field, std::string_view text) const;
  // A string value read_into left for take_texts, with its leading run
  // when it is kept as one.
  struct PendingValue {
    std::size_t fact;
    std::string_view text;
    std::uint32_t run;
    std::uint32_t same;  // an earlier one of the same text, whose copy it shares; kOwn if none
    const char* packed = nullptr;
  };
  static constexpr std::uint32_t kOwn = UINT32_MAX;
  std::vector<PendingValue> values_;
  // The short values of this round by their text's hash, the last one of
  // each place: most repeat one seen shortly before (a status, a kind).
  std::array<std::uint32_t, 1024> recent_values_;
  std::size_t value_bytes_ = 0;  // their packed size
  bool pack_ = false;
};

// The two halves of read_fact, apart: the journal's own form or nothing,
// and the reader of every form with its messages.
std::optional<Fact> read_journal_line(std::string_view text);
json::JResult<Fact> read_fact_general(std::string_view text);

// The facts of a text of one fact per line; lines that do not read are
// skipped without a word.
std::vector<Fact> collect_facts_from_lines(std::string_view text);

// Removes from `facts` every fact whose known fact under the same (dev, seq)
// is equal to it; one that differs from its known twin in any field stays,
// as do facts without a twin. The order is kept; how many were removed.
std::size_t differs_from_known_fact(std::vector<Fact>& facts, const std::vector<Fact>& known);

}  // namespace orvane
