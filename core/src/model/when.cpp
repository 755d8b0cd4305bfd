/*
 * Reads, writes and compares the time of an item, and writes what such a time resolved to.
 * When::read_json first takes the "type" tag, then reads the remaining members as a fixed span or
 * a reference; the words for output and period go through buffered_word, which returns an index
 * that is cast to the enum. The word tables must therefore keep the order of their enumerators.
 */
#include "model/when.h"

namespace orvane::time {

namespace {

// The position matters: When::read_json takes index 0 as Fixed and the other as Reference.
constexpr std::array<std::string_view, 2> kWhenWords = {"fixed", "reference"};

// Inside a tagged record the fields were set aside before being read, and a
// word there also takes {} as the value of its one key; a period also takes
// its position.
json::JResult<std::size_t> buffered_word(json::In in, const std::string_view* words, std::size_t n,
                                         bool by_position) {
  auto index_of = [&](std::string_view w) -> std::optional<std::size_t> {
    for (std::size_t i = 0; i < n; ++i)
      if (words[i] == w) return i;
    return std::nullopt;
  };
  if (in.is_string()) {
    auto i = index_of(in.as_string());
    if (!i) return json::unknown_variant(in.as_string(), words, n);
    return *i;
  }
  if (in.is_object()) {
    // {"week": {}} and {"week": null} both give index 0, the same as "week"; an object with no key
    // or with two is refused before its key is looked at.
    if (in.size() != 1) return json::invalid_value(in, "map with a single key");
    std::size_t found = 0;
    auto r = in.each_member([&](std::string_view key, json::In v) -> json::JResult<void> {
      auto i = index_of(key);
      if (!i) return json::unknown_variant(key, words, n);
      bool unit = v.is_null() || (v.is_object() && v.size() == 0);
      if (!unit) return json::invalid_type(v, "unit");
      found = *i;
      return {};
    });
    if (!r.ok()) return std::move(r).failure();
    return found;
  }
  // Position 3 of the periods is Spring, and 8 is refused because the table has eight words. A
  // number of kind Signed is refused whatever its value.
  if (by_position && (in.kind() == json::Kind::Unsigned || in.kind() == json::Kind::Signed)) {
    if (in.kind() == json::Kind::Unsigned && in.as_u64() < n) return static_cast<std::size_t>(in.as_u64());
    return json::invalid_value(in, "variant index 0 <= i < " + std::to_string(n));
  }
  // Numbers also end here when by_position is false, as it is for an output.
  return json::invalid_type(in, "string or map");
}

json::JResult<Output> read_output(json::In in) {
  const auto& w = json::EnumWords<Output>::words;
  ORV_ASSIGN(std::size_t i, buffered_word(in, w.data(), w.size(), false));
  return static_cast<Output>(i);
}

json::JResult<std::optional<Period>> read_period(json::In in) {
  // Null has to be caught before buffered_word, which would refuse it as neither a string nor a
  // map.
  if (in.is_null()) return std::optional<Period>();
  const auto& w = json::EnumWords<Period>::words;
  ORV_ASSIGN(std::size_t i, buffered_word(in, w.data(), w.size(), true));
  return std::optional<Period>(static_cast<Period>(i));
}

}  // namespace

json::JResult<TimeWindow> TimeWindow::read_json(json::In in) {
  TimeWindow w;
  ORV_TRY(json::read_struct(in, "TimeWindow", {json::def("earlier_ms", w.earlier_ms), json::def("later_ms", w.later_ms)}));
  return w;
}

json::Value TimeWindow::to_json() const {
  json::Value v = json::Value::object();
  v["earlier_ms"] = earlier_ms;
  v["later_ms"] = later_ms;
  return v;
}

bool operator==(const TimeWindow& a, const TimeWindow& b) {
  return a.earlier_ms == b.earlier_ms && a.later_ms == b.later_ms;
}

json::JResult<When> When::read_json(json::In in) {
  std::optional<json::In> rest;
  // read_tag fills `rest` with what is left beside the tag, so `rest` may be dereferenced only
  // after this has succeeded.
  ORV_ASSIGN(std::size_t i, json::read_tag(in, "When", "type", kWhenWords, rest));
  if (i == 0) {
    Fixed f;
    ORV_TRY(json::read_variant(*rest, "When", "Fixed",
                               {json::req("start", f.start), json::req("end", f.end),
                                json::field_with("period", json::Presence::Defaulted, f.period, read_period)}));
    return When{std::move(f)};
  }
  Reference r;
  // A reference must name its item and output; without "offset_ms" or "window" it follows the
  // producer's time unshifted and unwidened.
  ORV_TRY(json::read_variant(*rest, "When", "Reference",
                             {json::req("item", r.item),
                              json::field_with("output", json::Presence::Required, r.output, read_output),
                              json::def("offset_ms", r.offset_ms), json::def("window", r.window)}));
  return When{std::move(r)};
}

json::Value When::to_json() const {
  json::Value v = json::Value::object();
  if (const Fixed* f = as_fixed()) {
    v["type"] = "fixed";
    v["start"] = f->start;
    v["end"] = f->end;
    if (f->period) v["period"] = std::string(json::word(*f->period));
    return v;
  }
  // The variant has just two alternatives, so a value that is not fixed is a reference. A third
  // one would need its own branch before this line.
  const Reference& r = std::get<Reference>(value);
  v["type"] = "reference";
  v["item"] = r.item;
  v["output"] = std::string(json::word(r.output));
  v["offset_ms"] = r.offset_ms;
  v["window"] = r.window.to_json();
  return v;
}

bool operator==(const When::Fixed& a, const When::Fixed& b) {
  return a.start == b.start && a.end == b.end && a.period == b.period;
}

bool operator==(const When::Reference& a, const When::Reference& b) {
  return a.item == b.item && a.output == b.output && a.offset_ms == b.offset_ms && a.window == b.window;
}

// The variant compares which alternative it holds first, then uses the matching operator above, so
// a fixed span and a reference are unequal whatever their members.
bool operator==(const When& a, const When& b) { return a.value == b.value; }

// Writes only the members that belong to the state, so a reader must look at "state" before
// expecting "start" or "reason".
json::Value Resolution::to_json() const {
  json::Value v = json::Value::object();
  switch (state) {
    case State::None: v["state"] = "none"; break;
    case State::Known:
      v["state"] = "known";
      v["start"] = start;
      v["end"] = end;
      v["confidence"] = json::number(confidence);
      break;
    case State::Unknown:
      v["state"] = "unknown";
      v["reason"] = reason;
      break;
  }
  return v;
}

// Members that the state does not use are ignored: two None values are equal even if their `start`
// differs.
bool operator==(const Resolution& a, const Resolution& b) {
  if (a.state != b.state) return false;
  if (a.state == Resolution::State::Known) return a.start == b.start && a.end == b.end && a.confidence == b.confidence;
  if (a.state == Resolution::State::Unknown) return a.reason == b.reason;
  return true;
}

json::Value ResolvedTime::to_json() const {
  json::Value v = json::Value::object();
  v["due"] = due.to_json();
  v["available"] = available.to_json();
  return v;
}

}  // namespace orvane::time
