// Facts written out field by field, as another device or a file holds them.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "base/fact.h"
#include "base/json.h"

namespace orvane::testing {

inline Fact fact(std::string dev, std::uint64_t seq, std::int64_t ts, std::string e, std::string a,
                 json::Value v = 1, std::string by = {}) {
  Fact f;
  f.dev = std::move(dev);
  f.seq = seq;
  f.ts = ts;
  f.e = std::move(e);
  f.a = std::move(a);
  f.v = std::move(v);
  f.by = std::move(by);
  return f;
}

}  // namespace orvane::testing
