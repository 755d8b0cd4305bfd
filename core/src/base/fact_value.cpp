/*
 * Writes values into a compact byte form, holds them by address, and turns them into JSON values
 * when a reader needs one. Packing stores only the shifted address of bytes that someone else
 * keeps alive. The first reader to need JSON swaps the word to kBusy, builds the value on the heap
 * and publishes its pointer. From then on packed() gives null, so is_text, view and text fall back
 * from the raw bytes to get().
 */
#include "base/fact_value.h"

#include <cstring>
#include <thread>

namespace orvane {

namespace {
// Copied out bytewise because the number may be unaligned: a run's length starts at offset 5.
std::uint32_t u32_at(const char* p) {
  std::uint32_t n;
  std::memcpy(&n, p, sizeof n);
  return n;
}
std::string_view body(const char* p) { return {p + FactValue::kHead, u32_at(p)}; }
}  // namespace

// For kRun the body is the run's length, its byte, then the rest: 3, 'a', "b" gives "aaab".
json::Value unpacked(const char* p) {
  const std::string_view t = body(p);
  const auto form = static_cast<std::uint8_t>(p[4]);
  if (form == FactValue::kPlain) return std::string(t);
  if (form == FactValue::kJson) {
    // Checked when it was packed, so it reads.
    auto v = json::parse(t);
    return v.ok() ? std::move(v).value() : json::Value();
  }
  return leading::with_run(u32_at(t.data()), t[4], t.substr(FactValue::kRunHead));
}

const json::Value& FactValue::unpack() const {
  // The reader that swaps in the busy mark makes it; one that reads it at
  // the same moment (rare: parallel scans share out the facts) waits.
  std::uintptr_t w = k_.w.load(std::memory_order_acquire);
  for (;;) {
    // kBusy has bit 0 set too, so it must be ruled out before the word is taken for a heap
    // pointer.
    if (w == kBusy) w = settled();
    if ((w & 1) != 0) return *box_of(w);
    if (k_.w.compare_exchange_strong(w, kBusy, std::memory_order_acquire)) {
      json::Value* made = nullptr;
      try {
        made = new json::Value(unpacked(reinterpret_cast<const char*>(w >> 1)));
      } catch (...) {
        k_.w.store(w, std::memory_order_release);  // still packed, for the next reader
        throw;
      }
      // The release pairs with the acquire loads of other readers, so whoever sees the pointer
      // sees the finished value.
      k_.w.store(reinterpret_cast<std::uintptr_t>(made) | 1, std::memory_order_release);
      return *made;
    }
  }
}

std::uintptr_t FactValue::settled() const {
  std::uintptr_t w;
  while ((w = k_.w.load(std::memory_order_acquire)) == kBusy) std::this_thread::yield();
  return w;
}

void FactValue::pack(const char* p) {
#ifndef __EMSCRIPTEN__
  static_assert(sizeof(std::uintptr_t) == 8, "a packed address is kept shifted by one");
  // Must come before the mark is written: clear() reads the first byte to tell which union member
  // to destroy.
  clear();
  new (&k_) Packed{};
  k_.mark[0] = kMark;
  k_.w.store(reinterpret_cast<std::uintptr_t>(p) << 1, std::memory_order_relaxed);
#else
  set(unpacked(p));
#endif
}

void FactValue::clear() noexcept {
  if (is_packed()) {
    const std::uintptr_t w = k_.w.load(std::memory_order_relaxed);
    // Frees only a value that a reader made; the packed bytes are not owned here.
    if ((w & 1) != 0 && w != kBusy) delete box_of(w);
    k_.~Packed();
  } else {
    j_.~basic_json();
  }
}

json::Value FactValue::take() {
  if (!is_packed()) return std::move(j_);
  // Does not wait out kBusy as unpack() does, so no other thread may be reading this value.
  const std::uintptr_t w = k_.w.load(std::memory_order_acquire);
  json::Value out = (w & 1) != 0 ? std::move(*box_of(w)) : unpacked(reinterpret_cast<const char*>(w >> 1));
  set(json::Value());
  return out;
}

const char* FactValue::write_packed(char* room, std::uint8_t form, std::string_view text) {
  const auto len = static_cast<std::uint32_t>(text.size());
  std::memcpy(room, &len, sizeof len);
  room[4] = static_cast<char>(form);
  std::memcpy(room + kHead, text.data(), text.size());
  return room;
}

// The length counts the run's head but not the run itself: 3 times 'a' and "b" store 5 + 1 = 6,
// whatever the run's length.
const char* FactValue::write_run(char* room, std::uint32_t run, char byte, std::string_view rest) {
  const auto len = static_cast<std::uint32_t>(kRunHead + rest.size());
  std::memcpy(room, &len, sizeof len);
  room[4] = static_cast<char>(kRun);
  std::memcpy(room + kHead, &run, sizeof run);
  room[kHead + 4] = byte;
  std::memcpy(room + kHead + kRunHead, rest.data(), rest.size());
  return room;
}

void FactValue::relocate(FactValue& o) noexcept {
  if (this == &o) return;
  if (!o.is_packed()) {
    set(std::move(o.j_));
    return;
  }
  clear();
  new (&k_) Packed{};
  k_.mark[0] = kMark;
  // A value a reader made from the bytes comes along with them.
  std::uintptr_t w = o.k_.w.load(std::memory_order_acquire);
  if (w == kBusy) w = o.settled();
  k_.w.store(w, std::memory_order_relaxed);
  // Destroying Packed does not free the heap value, which now belongs to this one alone.
  o.k_.~Packed();
  new (&o.j_) json::Value();
}

bool FactValue::is_text(std::string_view s) const {
  const char* p = packed();
  if (p == nullptr || static_cast<std::uint8_t>(p[4]) == kJson) {
    const json::Value& v = get();
    return v.is_string() && v.get_ref<const std::string&>() == s;
  }
  const std::string_view t = body(p);
  if (static_cast<std::uint8_t>(p[4]) == kPlain) return t == s;
  const std::uint32_t run = u32_at(t.data());
  const std::string_view rest = t.substr(kRunHead);
  if (s.size() != run + rest.size() || s.substr(run) != rest) return false;
  // With run 3 of 'a' and rest "b", "aaab" has its first other byte at 3 and matches; "axab" has
  // it at 1 and does not. If there is none, npos passes as well.
  return s.find_first_not_of(t[4]) >= run;
}

std::optional<std::string_view> FactValue::view() const {
  const char* p = packed();
  if (p != nullptr && static_cast<std::uint8_t>(p[4]) == kPlain) return body(p);
  const json::Value& v = get();
  if (!v.is_string()) return std::nullopt;
  return std::string_view(v.get_ref<const std::string&>());
}

std::optional<FactValue::Text> FactValue::text() const {
  const char* p = packed();
  if (p == nullptr || static_cast<std::uint8_t>(p[4]) == kJson) {
    const json::Value& v = get();
    if (!v.is_string()) return std::nullopt;
    return text_of(v.get_ref<const std::string&>());
  }
  const std::string_view t = body(p);
  if (static_cast<std::uint8_t>(p[4]) == kPlain) return text_of(t);
  leading::Run r;
  r.length = u32_at(t.data());
  r.first = static_cast<unsigned char>(t[4]);
  std::string_view rest = t.substr(kRunHead);
  // The rest may go on with the run's byte: the run is all of them.
  const leading::Run more = leading::run_of(rest);
  // Gives the same split as text_of on the whole string: run 3 of 'a' with rest "aab" becomes run
  // 5 with rest "b".
  if (more.first == r.first) {
    r.length += more.length;
    rest.remove_prefix(more.length);
  }
  r.after = rest.empty() ? -1 : static_cast<unsigned char>(rest[0]);
  return Text{r, rest};
}

}  // namespace orvane
