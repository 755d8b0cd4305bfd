// A fact's value. Natively it can also be still packed as a checkpoint keeps
// it (a string's text, a long leading run as the run's length, any other
// value's JSON text), made a JSON value the first time anyone reads it: a
// folder opened from its checkpoint takes no heap for the values nothing
// asks for, and ordering keys kilobytes long stay a few bytes until one is
// read.
//
// Reading is safe from several threads at once (the store's parallel scans):
// the first reader to claim a packed value makes it, the others wait for it.
// Copies and moves unpack: the packed bytes belong to the log that holds the
// fact, and a copy may outlive it.
#pragma once

#include <atomic>
#include <cstddef>
#include <new>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "base/json.h"
#include "base/leading_run.h"

namespace orvane {

// The value a packed one (FactValue::pack) stands for.
json::Value unpacked(const char* p);

class FactValue {
 public:
  // The packed form: u32 length, u8 form, then that many bytes: a string's
  // text (kPlain), or its run's length (u32), byte and the rest (kRun), or
  // any other value's JSON text (kJson, which json::valid accepts). The web
  // view, which has no checkpoint, never packs.
  static constexpr std::uint8_t kPlain = 0;
  static constexpr std::uint8_t kRun = 1;
  static constexpr std::uint8_t kJson = 2;
  static constexpr std::size_t kHead = 5;
  static constexpr std::size_t kRunHead = 5;

  FactValue() noexcept { new (&j_) json::Value(); }
  template <class T>
    requires(!std::is_same_v<std::remove_cvref_t<T>, FactValue> && std::is_constructible_v<json::Value, T &&>)
  FactValue(T&& v) {
    new (&j_) json::Value(std::forward<T>(v));
  }
  FactValue(const FactValue& o) { new (&j_) json::Value(o.get()); }
  FactValue(FactValue&& o) noexcept { new (&j_) json::Value(o.take()); }
  ~FactValue() { clear(); }
  FactValue& operator=(const FactValue& o) {
    if (this != &o) set(o.get());
    return *this;
  }
  FactValue& operator=(FactValue&& o) noexcept {
    if (this != &o) set(o.take());
    return *this;
  }
  template <class T>
    requires(!std::is_same_v<std::remove_cvref_t<T>, FactValue> && std::is_constructible_v<json::Value, T &&>)
  FactValue& operator=(T&& v) {
    set(json::Value(std::forward<T>(v)));
    return *this;
  }

  // The value, unpacked if it was packed.
  const json::Value& get() const {
    if (is_packed()) [[unlikely]]
      return unpack();
    return j_;
  }
  operator const json::Value&() const { return get(); }
  // For building in place.
  json::Value& mut() {
    if (is_packed()) set(take());
    return j_;
  }

  // What json::Value answers; a packed string is told without unpacking.
  json::Value::value_t type() const {
    if (!is_packed()) return j_.type();
    const char* p = packed();
    if (p == nullptr || static_cast<std::uint8_t>(p[4]) == kJson) return get().type();
    return json::Value::value_t::string;
  }
  bool is_string() const { return type() == json::Value::value_t::string; }
  bool is_null() const { return type() == json::Value::value_t::null; }
  bool is_boolean() const { return type() == json::Value::value_t::boolean; }
  bool is_object() const { return type() == json::Value::value_t::object; }
  bool is_array() const { return type() == json::Value::value_t::array; }
  bool is_number() const {
    const json::Value::value_t t = type();
    return t == json::Value::value_t::number_integer || t == json::Value::value_t::number_unsigned ||
           t == json::Value::value_t::number_float;
  }
  template <class R>
  R get_ref() const {
    return get().template get_ref<R>();
  }
  template <class T>
  T get() const {
    return get().template get<T>();
  }
  bool contains(std::string_view k) const { return get().contains(k); }
  json::Value::const_iterator find(std::string_view k) const { return get().find(k); }
  json::Value::const_iterator end() const { return get().end(); }
  template <class T>
  T value(std::string_view k, T fallback) const {
    return get().value(k, fallback);
  }
  std::string dump() const { return get().dump(); }

  // A string equal to `s`, told without unpacking.
  bool is_text(std::string_view s) const;
  // A string's text, read in place when it is packed whole (a run is made
  // first); valid as long as the value, the log's packed room outliving
  // any unpacking. None for any other value.
  std::optional<std::string_view> view() const;
  // A string's leading run and the bytes after it, read without unpacking:
  // for ordering long keys (leading::compare).
  struct Text {
    leading::Run run;
    std::string_view rest;
  };
  std::optional<Text> text() const;
  static Text text_of(std::string_view s) {
    const leading::Run r = leading::run_of(s);
    return Text{r, s.substr(r.length)};
  }

  // Writes `text` packed in `form` at `room` (packed_size(text.size())
  // bytes) and gives where it begins, for pack().
  static std::size_t packed_size(std::size_t len) { return kHead + len; }
  static const char* write_packed(char* room, std::uint8_t form, std::string_view text);
  // The same for a run of `run` bytes `byte` followed by `rest` (kRun,
  // packed_size(kRunHead + rest.size()) bytes).
  static const char* write_run(char* room, std::uint32_t run, char byte, std::string_view rest);

  // Packed, `p` in the form above, staying valid as long as this value.
  // The caller has checked it: a run is at least one byte and no longer
  // than it allows.
  void pack(const char* p);
  // Takes `o`'s value as it stands, packed or not, `o` left a null: for a
  // log moving facts whose packed bytes it keeps.
  void relocate(FactValue& o) noexcept;
  // The packed bytes, or null (also once a reader made the value).
  const char* packed() const {
    if (!is_packed()) return nullptr;
    std::uintptr_t w = k_.w.load(std::memory_order_acquire);
    if (w == kBusy) [[unlikely]]
      w = settled();
    return (w & 1) != 0 ? nullptr : reinterpret_cast<const char*>(w >> 1);
  }

 private:
  // 16 bytes: the value itself, or, when the first byte is kMark (no
  // json::Value's type byte is), the packed form. Its word is then the
  // packed bytes' address shifted left by one (user addresses lie in the
  // lower half), or, with bit 0 set, the value a reader made from them, on
  // the heap and owned here, or kBusy while a reader makes it. A reader
  // never writes the first byte, so others reading at once see it stay.
  struct Packed {
    unsigned char mark[8];
    mutable std::atomic<std::uintptr_t> w;
  };
  static constexpr unsigned char kMark = 0xFF;
  static constexpr std::uintptr_t kBusy = 1;
  union {
    json::Value j_;
    Packed k_;
  };
  bool is_packed() const { return *reinterpret_cast<const unsigned char*>(this) == kMark; }
  // get() of a packed value.
  const json::Value& unpack() const;
  // The word once no reader is making the value.
  std::uintptr_t settled() const;
  static json::Value* box_of(std::uintptr_t w) { return reinterpret_cast<json::Value*>(w & ~std::uintptr_t{1}); }
  // The value, this left a plain null.
  json::Value take();
  // Whatever is held given back; the storage left unset.
  void clear() noexcept;
  void set(json::Value v) {
    clear();
    new (&j_) json::Value(std::move(v));
  }
};
// A json::Value's type is its first byte, and no type is kMark.
static_assert(sizeof(json::Value) == 16 && alignof(json::Value) == 8);
static_assert(sizeof(FactValue) == 16);
static_assert(static_cast<unsigned>(json::Value::value_t::discarded) < 0xFF);

inline bool operator==(const FactValue& a, const json::Value& b) { return a.get() == b; }

}  // namespace orvane
