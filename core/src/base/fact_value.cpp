#include "base/fact_value.h"

#include <cstring>
#include <thread>

namespace orvane {

namespace {
std::uint32_t u32_at(const char* p) {
  std::uint32_t n;
  std::memcpy(&n, p, sizeof n);
  return n;
}
std::string_view body(const char* p) { return {p + FactValue::kHead, u32_at(p)}; }
}  // namespace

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

#ifndef __EMSCRIPTEN__
const json::Value& FactValue::unpack(const char* p) const {
  // The reader that swaps in the busy mark makes it; one that reads it at
  // the same moment (rare: parallel scans share out the facts) waits.
  for (;;) {
    if (p == nullptr) return j_;
    if (p != busy() && p_.compare_exchange_strong(p, busy(), std::memory_order_acquire)) {
      try {
        j_ = unpacked(p);
      } catch (...) {
        p_.store(p, std::memory_order_release);  // still packed, for the next reader
        throw;
      }
      p_.store(nullptr, std::memory_order_release);
      return j_;
    }
    p = settled();
  }
}

const char* FactValue::settled() const {
  const char* p;
  while ((p = p_.load(std::memory_order_acquire)) == busy()) std::this_thread::yield();
  return p;
}
#endif

const char* FactValue::write_packed(char* room, std::uint8_t form, std::string_view text) {
  const auto len = static_cast<std::uint32_t>(text.size());
  std::memcpy(room, &len, sizeof len);
  room[4] = static_cast<char>(form);
  std::memcpy(room + kHead, text.data(), text.size());
  return room;
}

json::Value FactValue::take() {
  get();
  return std::move(j_);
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
  if (more.first == r.first) {
    r.length += more.length;
    rest.remove_prefix(more.length);
  }
  r.after = rest.empty() ? -1 : static_cast<unsigned char>(rest[0]);
  return Text{r, rest};
}

}  // namespace orvane
