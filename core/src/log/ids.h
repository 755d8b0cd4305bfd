// Entity ids: version-8 UUIDs made without coordination from the time in
// milliseconds, a per-store counter and bits standing for the device. The
// same arguments always give the same id, which is how every device derives
// the same deterministic ids (successors, late logs).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace orvane::ids {

using DeviceBits = std::array<std::uint8_t, 8>;

// For a device id that reads as a UUID (32 digits, hyphenated, in braces or
// behind "urn:uuid:", either case): its bytes 8 to 15. For any other text:
// the 64-bit FNV-1a hash of its bytes, big-endian.
DeviceBits device_bits(std::string_view text);

// 48 low bits of the time, the version 8, the low 12 bits of `sequence`,
// the variant and 62 device bits; 36 lower-case hyphenated characters.
std::string new_id(std::uint64_t time_ms, std::uint16_t sequence, const DeviceBits& device);

// The ids of one store: its device bits and its 16-bit counter, stepped
// before each id. Only 12 bits of the counter enter an id, so past 4,096
// ids in one millisecond the id's time moves on by 1 ms, and an id never
// comes twice; the times of its ids never go back.
class Minter {
 public:
  explicit Minter(const DeviceBits& device) : device_(device) {}

  std::string next(std::uint64_t time_ms);
  std::uint16_t counter() const { return counter_; }

 private:
  DeviceBits device_;
  std::uint16_t counter_ = 0;
  std::uint64_t time_ = 0;  // of the last id
  std::uint32_t used_ = 0;  // ids made at time_
};

}  // namespace orvane::ids
