/*
 * Gathers streamed batches into single lists, and implements the journal held in memory. There
 * each device has a list in append order and a mark, `given`, for how far load_new_into has read
 * it. Appending extends the list; removal compacts it and pulls the mark back. A set failure is
 * checked before anything changes.
 */
#include "log/journal.h"

#include <algorithm>
#include <map>

namespace orvane {

Result<std::vector<Fact>> Journal::load() {
  std::vector<Fact> out;
  ORV_TRY(load_into([&out](std::vector<Fact>& b) {
    // The first batch is taken whole, so a load of one batch moves no fact singly.
    if (out.empty()) {
      out = std::move(b);
    } else {
      for (Fact& f : b) out.push_back(std::move(f));
    }
  }));
  return out;
}

Result<std::vector<Fact>> Journal::load_new() {
  std::vector<Fact> out;
  ORV_TRY(load_new_into([&out](std::vector<Fact>& b) {
    if (out.empty()) {
      out = std::move(b);
    } else {
      for (Fact& f : b) out.push_back(std::move(f));
    }
  }));
  return out;
}

Result<void> Journal::load_new_into_pieces(const FactPiecesSink& sink) {
  FactPieces pieces;
  return load_new_into([&](std::vector<Fact>& batch) {
    pieces.facts.push_back(std::move(batch));
    sink(pieces);
    // Whatever the sink left behind goes, so the next batch arrives alone as one piece.
    pieces.facts.clear();
    pieces.room.clear();
  });
}

Result<void> Journal::append_refs(const std::vector<const Fact*>& facts) {
  std::vector<Fact> copy;
  copy.reserve(facts.size());
  for (const Fact* f : facts) copy.push_back(*f);
  return append(copy);
}

Result<void> MemoryJournal::append(const std::vector<Fact>& facts) {
  if (failure_) return *failure_;
  // Returns before the countdown, so an empty list uses up none of the allowed appends.
  if (facts.empty()) return {};
  if (appends_left_) {
    if (*appends_left_ == 0) return Error::journal("disk full");
    --*appends_left_;
  }
  ++appends_;
  for (const Fact& f : facts) devices_[f.dev].facts.push_back(f);
  return {};
}

Result<void> MemoryJournal::load_into(const FactSink& sink) {
  if (failure_) return *failure_;
  for (const auto& [dev, d] : devices_) {
    std::vector<Fact> batch(d.facts.begin(), d.facts.end());
    // A device stays in the map after its last fact is removed, hence the check.
    if (!batch.empty()) sink(batch);
  }
  return {};
}

Result<void> MemoryJournal::load_new_into(const FactSink& sink) {
  if (failure_) return *failure_;
  for (auto& [dev, d] : devices_) {
    std::vector<Fact> batch(d.facts.begin() + static_cast<std::ptrdiff_t>(d.given), d.facts.end());
    // With 5 facts and 3 given, the batch copies the last 2 and the mark becomes 5.
    d.given = d.facts.size();
    if (!batch.empty()) sink(batch);
  }
  return {};
}

Result<RemoveResult> MemoryJournal::remove(const std::vector<Fact>& facts) {
  if (failure_) return *failure_;
  // Per device, by seq: a later given fact of the same pair counts.
  std::map<std::string_view, std::map<std::uint64_t, const Fact*>> wanted;
  for (const Fact& f : facts) wanted[f.dev][f.seq] = &f;
  RemoveResult out;
  for (const auto& [dev, by_seq] : wanted) {
    auto it = devices_.find(std::string(dev));
    if (it == devices_.end()) continue;
    Device& d = it->second;
    std::vector<Fact> kept;
    kept.reserve(d.facts.size());
    std::size_t given = d.given;
    for (std::size_t i = 0; i < d.facts.size(); ++i) {
      const Fact& f = d.facts[i];
      auto w = by_seq.find(f.seq);
      if (w != by_seq.end() && *w->second == f) {
        ++out.removed;
        // `i` counts places in the old list, so it is compared with the old mark while the copy
        // goes down: with 3 given, removing places 1 and 4 leaves 2.
        if (i < d.given) --given;
      } else {
        kept.push_back(std::move(d.facts[i]));
      }
    }
    d.facts = std::move(kept);
    d.given = given;
  }
  return out;
}

}  // namespace orvane
