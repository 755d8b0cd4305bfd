// Journal: where the store keeps its facts durably. It appends the facts of
// every write, loads everything when the store opens, picks up at intervals
// what other writers appended meanwhile, and removes facts that left for an
// archive. The programs use the FileJournal (file_journal.h); tests and the
// web view's build use the MemoryJournal below.
//
// load_new and remove change the journal object's state and need exclusive
// use of it; append and load only read it. The owner (the store) keeps them
// from overlapping. Every failure is the core's Journal error.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/fact.h"
#include "base/result.h"

namespace orvane {

// Receives loaded facts in order, a batch at a time (it may move them out),
// so a million facts need not sit in one list on their way into the log.
using FactSink = std::function<void(std::vector<Fact>& batch)>;
// The same batches as the pieces they were read in, in order: a sink that
// takes them so (FactLog::apply_pieces) needs no copy into one list. Their
// string values may be packed (fact_value.h) into `room`, which the sink
// keeps as long as it keeps the facts where they are, or moves them with
// their values as they stand (FactValue::relocate).
struct FactPieces {
  std::vector<std::vector<Fact>> facts;
  PackedRoom room;
};
using FactPiecesSink = std::function<void(FactPieces& pieces)>;

struct RemoveResult {
  // Lines deleted.
  std::uint64_t removed = 0;
  // Devices whose lines were left in place because their file changed
  // while it was being rewritten: their facts are still in the journal, so
  // the caller must not drop them from memory.
  std::vector<std::string> skipped;
};

class Journal {
 public:
  virtual ~Journal() = default;

  // Writes the facts durably; an empty list does nothing.
  virtual Result<void> append(const std::vector<Fact>& facts) = 0;
  // append() of facts kept elsewhere (an operation's, in the store's log):
  // a journal that writes them out needs no copy of them.
  virtual Result<void> append_refs(const std::vector<const Fact*>& facts);
  // The same for rows that come back (read from archive files): they may
  // be numbered below the last row the journal holds of their device.
  virtual Result<void> append_taken_back(const std::vector<Fact>& facts) { return append(facts); }
  // Facts read from other devices' files, this device's rows (`own`) among
  // them, as one operation: all of them are written or none is. Only the
  // rows of `own` are held to append's check for a second writer.
  virtual Result<void> append_from_peers(const std::vector<Fact>& facts, std::string_view own) {
    (void)own;
    return append(facts);
  }
  // Gives every fact of the journal.
  virtual Result<void> load_into(const FactSink& sink) = 0;
  // Gives the facts that appeared since the previous call on this object
  // (all of them the first time). It may give facts again that an earlier
  // call gave; the caller ignores those it holds (FactLog::apply does).
  virtual Result<void> load_new_into(const FactSink& sink) = 0;
  // load_new_into() batch by batch in pieces; here each batch as one piece.
  virtual Result<void> load_new_into_pieces(const FactPiecesSink& sink);
  // Deletes the lines holding exactly these facts (all nine fields equal).
  virtual Result<RemoveResult> remove(const std::vector<Fact>& facts) = 0;
  // After load_new: whether it found what holds the facts of `dev` cut back
  // or rewritten since it gave facts of it (an append undone, another
  // process's removal). It gave all that is there now, so a fact of `dev`
  // that it did not give is no longer in the journal.
  virtual bool cut_back(std::string_view dev) const {
    (void)dev;
    return false;
  }
  virtual bool any_cut_back() const { return false; }
  // True when a load_new now would give nothing and find nothing cut back,
  // known without reading a fact; false when that cannot be told cheaply.
  // Touches nothing, so readers sharing the journal may ask.
  virtual bool unchanged_since_load() const { return false; }

  // The same loads, collected.
  Result<std::vector<Fact>> load();
  Result<std::vector<Fact>> load_new();
};

// Facts held in memory, per device in append order. load_new gives each
// fact once; a removal makes it give nothing again.
class MemoryJournal final : public Journal {
 public:
  MemoryJournal() = default;
  MemoryJournal(const MemoryJournal&) = delete;
  MemoryJournal& operator=(const MemoryJournal&) = delete;

  Result<void> append(const std::vector<Fact>& facts) override;
  Result<void> load_into(const FactSink& sink) override;
  Result<void> load_new_into(const FactSink& sink) override;
  Result<RemoveResult> remove(const std::vector<Fact>& facts) override;

  // While set, every operation fails with this error (for fault tests).
  void fail_with(std::optional<Error> e) { failure_ = std::move(e); }
  // From now on `n` more appends succeed, then every append fails with a
  // full disk's Journal error and writes nothing; none lifts it. Loads are
  // not affected (for fault tests).
  void fail_appends_after(std::optional<std::size_t> n) { appends_left_ = n; }
  // Appends of at least one fact that succeeded, since creation.
  std::size_t appends() const { return appends_; }

 private:
  struct Device {
    std::vector<Fact> facts;
    std::size_t given = 0;  // how many load_new has handed out
  };
  std::map<std::string, Device> devices_;
  std::optional<Error> failure_;
  std::optional<std::size_t> appends_left_;
  std::size_t appends_ = 0;
};

}  // namespace orvane
