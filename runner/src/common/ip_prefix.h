// IP address prefixes ("10.0.0.0/8", "fd7a:115c:a1e0::/48"): what the
// public listener's allowlist is made of.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/failure.h"

namespace orvane::runner {

enum class IpFamily { V4, V6 };

using Uint128 = unsigned __int128;

// One address; an IPv4-mapped IPv6 address is held as the IPv4 address.
struct IpAddress {
  IpFamily family = IpFamily::V4;
  Uint128 bits = 0;  // IPv4 in the low 32 bits

  static IpAddress v4(std::uint32_t host_order);
  static IpAddress v6(const std::array<std::uint8_t, 16>& bytes);
};

// An IPv4 dotted address or an IPv6 address in any standard text form.
std::optional<IpAddress> parse_ip_address(std::string_view text);

struct IpPrefix {
  IpFamily family = IpFamily::V4;
  Uint128 network = 0;  // bits below the length are clear
  unsigned length = 0;  // up to 32 (IPv4) or 128 (IPv6)

  bool contains(const IpAddress& address) const;
};

// "address" or "address/length", blanks around allowed; host bits are
// cleared (10.1.2.3/8 is 10.0.0.0/8). Fails with "not an IP prefix: {}" or
// "bad prefix length: {}", the trimmed text filled in.
TextResult<IpPrefix> parse_ip_prefix(std::string_view text);

}  // namespace orvane::runner
