// Which entities can take part in a recurring series, from one walk over the
// facts: those that ever named a template, pointed back to an occurrence or
// carried a rule. The series reads and the repair pass look only at these
// instead of at every entity. Private to the store's series files.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "log/log.h"

namespace orvane {

struct SeriesIndex {
  std::uint64_t version = 0;
  std::size_t processed = 0;
  // Template -> every entity with an `instance_of` fact naming it, each once,
  // in the order of the facts.
  std::map<std::string, std::vector<std::string>, std::less<>> former;
  std::set<std::string, std::less<>> previous;   // a `previous` fact
  std::set<std::string, std::less<>> recurring;  // a `recurrence` fact

  // Takes in the facts from `processed` on.
  void add(const FactLog& log);
};

class Store;
// The store's index, brought up to date with its log (store/time/series_chain.cpp).
std::shared_ptr<const SeriesIndex> series_index(const Store& store);

}  // namespace orvane
