// Sym: a text kept once per process. Ids of devices, entities, attributes,
// authors, sessions and batches repeat across millions of facts; each is
// stored once, with its hash, and gets a dense number (0 for the empty
// text, then 1, 2, ... in the order first made). A Sym is that number:
// a fact holds one 32-bit word per field instead of a pointer, so copying a
// fact copies no text, two Syms compare equal by number, and tables can be
// plain arrays indexed by it. The texts are found through a table of
// pointers by number, split in leaves that never move.
//
// The texts are never freed: they live as long as the process. Making,
// finding and reading Syms is safe from any number of threads at once (the
// journal is parsed on several): the table is split in shards, each under its
// own lock, a made text never moves or changes, and the numbers come from
// one atomic counter.
#pragma once

#include <atomic>
#include <compare>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace orvane {

namespace sym_table {
// Leaves of 2^16 text pointers, made as numbers reach them. A thread that
// holds a Sym got it after its text was placed, through whatever handed it
// over, so reading its pointer needs no lock.
inline constexpr unsigned kLeafBits = 16;
inline constexpr std::uint32_t kLeafMask = (std::uint32_t{1} << kLeafBits) - 1;
extern std::atomic<const char**> leaves[std::size_t{1} << (32 - kLeafBits)];
inline const char* text(std::uint32_t id) {
  return leaves[id >> kLeafBits].load(std::memory_order_acquire)[id & kLeafMask];
}
}  // namespace sym_table

class Sym {
 public:
  constexpr Sym() noexcept : id_(0) {}
  Sym(std::string_view s);  // NOLINT: made from any text, like a string
  Sym(const std::string& s) : Sym(std::string_view(s)) {}
  Sym(const char* s) : Sym(std::string_view(s)) {}

  std::string_view view() const {
    const char* p = sym_table::text(id_);
    return std::string_view(p, header(p)->size);
  }
  std::string str() const { return std::string(view()); }
  operator std::string_view() const { return view(); }
  operator std::string() const { return str(); }

  const char* data() const { return sym_table::text(id_); }
  const char* c_str() const { return data(); }  // always followed by a NUL
  std::size_t size() const { return header(data())->size; }
  std::size_t length() const { return size(); }
  bool empty() const { return size() == 0; }
  const char* begin() const { return data(); }
  const char* end() const { return data() + size(); }
  char front() const { return data()[0]; }
  char back() const { return data()[size() - 1]; }
  char operator[](std::size_t i) const { return data()[i]; }
  // The keyed hash the text was stored under (see hash_of).
  std::uint64_t hash() const { return header(data())->hash; }
  // The dense number of the text; below count().
  std::uint32_t id() const { return id_; }
  // How many texts have been made so far (one more than the highest id).
  static std::uint32_t count();

  std::string substr(std::size_t pos, std::size_t n = std::string::npos) const {
    return std::string(view().substr(pos, n));
  }
  std::size_t find(std::string_view s, std::size_t pos = 0) const { return view().find(s, pos); }
  std::size_t find(char c, std::size_t pos = 0) const { return view().find(c, pos); }
  std::size_t rfind(std::string_view s, std::size_t pos = std::string::npos) const { return view().rfind(s, pos); }
  std::size_t rfind(char c, std::size_t pos = std::string::npos) const { return view().rfind(c, pos); }
  int compare(std::string_view s) const { return view().compare(s); }
  int compare(std::size_t pos, std::size_t n, std::string_view s) const { return view().compare(pos, n, s); }
  bool starts_with(std::string_view s) const { return view().starts_with(s); }
  bool ends_with(std::string_view s) const { return size() >= s.size() && view().substr(size() - s.size()) == s; }

  friend bool operator==(const Sym& a, const Sym& b) { return a.id_ == b.id_; }
  friend bool operator==(const Sym& a, std::string_view b) { return a.view() == b; }
  friend bool operator==(const Sym& a, const std::string& b) { return a.view() == std::string_view(b); }
  friend bool operator==(const Sym& a, const char* b) { return a.view() == std::string_view(b); }
  friend std::strong_ordering operator<=>(const Sym& a, const Sym& b) {
    return a.id_ == b.id_ ? std::strong_ordering::equal : a.view().compare(b.view()) <=> 0;
  }
  friend std::strong_ordering operator<=>(const Sym& a, std::string_view b) { return a.view().compare(b) <=> 0; }
  friend std::strong_ordering operator<=>(const Sym& a, const std::string& b) {
    return a.view().compare(std::string_view(b)) <=> 0;
  }
  friend std::strong_ordering operator<=>(const Sym& a, const char* b) {
    return a.view().compare(std::string_view(b)) <=> 0;
  }

  friend std::string operator+(const Sym& a, std::string_view b) { return a.str().append(b); }
  friend std::string operator+(const Sym& a, const char* b) { return a.str().append(b); }
  friend std::string operator+(const Sym& a, const std::string& b) { return a.str().append(b); }
  friend std::string operator+(const Sym& a, char b) { return a.str() + b; }
  friend std::string operator+(std::string a, const Sym& b) { return a.append(b.view()); }
  friend std::string operator+(const char* a, const Sym& b) { return std::string(a).append(b.view()); }

  // The hash a Sym of `s` has, without storing `s`.
  static std::uint64_t hash_of(std::string_view s);
  // The Sym of `s` when one was made, else nothing is stored and false.
  static bool find(std::string_view s, Sym& out);
  // out[i] = Sym(texts[i]) for i < n, made a shard at a time: each shard's
  // lock taken once and its new texts numbered in one step, where one by
  // one threads would queue on the locks and the counter. `each(k, f)`
  // runs f(0) ... f(k - 1), on several threads if it likes. New texts get
  // numbers by shard, not in text order; a text given twice may leave a
  // number unused.
  using ForEach = std::function<void(std::size_t k, const std::function<void(std::size_t)>& f)>;
  static void make_many(const std::string_view* texts, std::size_t n, Sym* out, const ForEach& each);

  struct Header {
    std::uint64_t hash;
    std::uint32_t size;
    std::uint32_t id;
  };

 private:
  friend class OptSym;
  static constexpr std::uint32_t kNone = 0xFFFFFFFFu;  // OptSym's none; never a text's
  constexpr explicit Sym(std::uint32_t id, int) : id_(id) {}
  static const Header* header(const char* p) { return reinterpret_cast<const Header*>(p - sizeof(Header)); }
  std::uint32_t id_;
};

std::ostream& operator<<(std::ostream& os, const Sym& s);

// A Sym or none, in the room of one Sym (a std::optional<Sym> takes two):
// the session and batch of a fact, which most facts lack. None is a number
// no text gets, so it is never the empty text: absent and "" differ.
// It reads and compares like std::optional<Sym>.
class OptSym {
 public:
  constexpr OptSym() noexcept : s_(Sym::kNone, 0) {}
  constexpr OptSym(std::nullopt_t) noexcept : OptSym() {}  // NOLINT: like an optional
  OptSym(const Sym& s) noexcept : s_(s) {}                  // NOLINT
  // From any text a Sym is made of.
  template <class T>
    requires(!std::is_same_v<std::remove_cvref_t<T>, OptSym> && !std::is_same_v<std::remove_cvref_t<T>, Sym> &&
             !std::is_same_v<std::remove_cvref_t<T>, std::nullopt_t> && std::is_constructible_v<Sym, T &&>)
  OptSym(T&& t) : s_(Sym(std::forward<T>(t))) {}  // NOLINT
  // From an optional of one: none stays none.
  template <class T>
    requires std::is_constructible_v<Sym, const T&>
  OptSym(const std::optional<T>& o) : s_(o ? Sym(*o) : Sym(Sym::kNone, 0)) {}  // NOLINT

  bool has_value() const noexcept { return s_.id_ != Sym::kNone; }
  explicit operator bool() const noexcept { return has_value(); }
  // Only when has_value(), as with an optional.
  Sym& operator*() noexcept { return s_; }
  const Sym& operator*() const noexcept { return s_; }
  Sym* operator->() noexcept { return &s_; }
  const Sym* operator->() const noexcept { return &s_; }
  template <class U>
  Sym value_or(U&& u) const {
    return has_value() ? s_ : Sym(std::forward<U>(u));
  }

  void reset() noexcept { s_.id_ = Sym::kNone; }
  template <class... A>
  Sym& emplace(A&&... a) {
    s_ = Sym(std::forward<A>(a)...);
    return s_;
  }

  // Two Syms are equal by number, and none is a number of its own.
  friend bool operator==(const OptSym& a, const OptSym& b) noexcept { return a.s_.id() == b.s_.id(); }
  friend bool operator==(const OptSym& a, std::nullopt_t) noexcept { return !a.has_value(); }
  template <class U>
  friend bool operator==(const OptSym& a, const std::optional<U>& b) {
    return a.has_value() == b.has_value() && (!a.has_value() || *a == *b);
  }
  // Against a value: present and equal to it.
  template <class U>
    requires(!std::is_same_v<U, OptSym> && !std::is_same_v<U, std::nullopt_t>)
  friend bool operator==(const OptSym& a, const U& b) {
    return a.has_value() && *a == b;
  }

 private:
  Sym s_;
};

// The text, or "(none)" when there is none.
std::ostream& operator<<(std::ostream& os, const OptSym& s);

}  // namespace orvane

template <>
struct std::hash<orvane::Sym> {
  std::size_t operator()(const orvane::Sym& s) const noexcept { return static_cast<std::size_t>(s.hash()); }
};
