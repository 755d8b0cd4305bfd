#include "common/ip_prefix.h"

#include <arpa/inet.h>

#include "base/text.h"

namespace orvane::runner {

namespace {

unsigned width(IpFamily f) { return f == IpFamily::V4 ? 32 : 128; }

Uint128 mask_below(Uint128 bits, unsigned length, unsigned w) {
  if (length == 0) return 0;
  unsigned drop = w - length;
  if (drop == 0) return bits;
  return (bits >> drop) << drop;
}

bool is_v4_mapped(const std::array<std::uint8_t, 16>& b) {
  for (int i = 0; i < 10; ++i)
    if (b[i] != 0) return false;
  return b[10] == 0xFF && b[11] == 0xFF;
}

// The address and whether it was written as IPv4-mapped IPv6.
std::optional<std::pair<IpAddress, bool>> read_address(std::string_view text) {
  std::string s(text);
  unsigned char buf[16];
  if (inet_pton(AF_INET, s.c_str(), buf) == 1) {
    std::uint32_t x = (std::uint32_t(buf[0]) << 24) | (std::uint32_t(buf[1]) << 16) | (std::uint32_t(buf[2]) << 8) | buf[3];
    return std::pair(IpAddress::v4(x), false);
  }
  if (inet_pton(AF_INET6, s.c_str(), buf) == 1) {
    std::array<std::uint8_t, 16> b;
    for (int i = 0; i < 16; ++i) b[i] = buf[i];
    return std::pair(IpAddress::v6(b), is_v4_mapped(b));
  }
  return std::nullopt;
}

}  // namespace

IpAddress IpAddress::v4(std::uint32_t host_order) { return IpAddress{IpFamily::V4, host_order}; }

IpAddress IpAddress::v6(const std::array<std::uint8_t, 16>& bytes) {
  if (is_v4_mapped(bytes))
    return v4((std::uint32_t(bytes[12]) << 24) | (std::uint32_t(bytes[13]) << 16) | (std::uint32_t(bytes[14]) << 8) |
              bytes[15]);
  Uint128 x = 0;
  for (auto b : bytes) x = (x << 8) | b;
  return IpAddress{IpFamily::V6, x};
}

std::optional<IpAddress> parse_ip_address(std::string_view text) {
  auto a = read_address(text);
  if (!a) return std::nullopt;
  return a->first;
}

bool IpPrefix::contains(const IpAddress& address) const {
  if (address.family != family) return false;
  return mask_below(address.bits, length, width(family)) == network;
}

TextResult<IpPrefix> parse_ip_prefix(std::string_view text) {
  std::string_view t = trim_white_space(text);
  std::size_t slash = t.find('/');
  std::string_view addr = t.substr(0, slash);
  auto a = read_address(addr);
  if (!a) return failure("not an IP prefix: " + std::string(t));
  auto [address, mapped] = *a;
  unsigned w = width(address.family);
  unsigned length = w;
  if (slash != std::string_view::npos) {
    auto bad = [&] { return failure("bad prefix length: " + std::string(t)); };
    std::string_view digits = t.substr(slash + 1);
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    if (digits.empty()) return bad();
    unsigned n = 0;
    for (char c : digits) {
      if (c < '0' || c > '9') return bad();
      n = n * 10 + static_cast<unsigned>(c - '0');
      if (n > 255) return bad();
    }
    // A mapped address stands for one IPv4 host; its length in IPv6 bits
    // would mean something else.
    if (n > w || mapped) return bad();
    length = n;
  }
  return IpPrefix{address.family, mask_below(address.bits, length, w), length};
}

}  // namespace orvane::runner
