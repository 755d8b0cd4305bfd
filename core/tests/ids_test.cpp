#include "log/ids.h"

#include <gtest/gtest.h>

#include <set>

namespace orvane::ids {
namespace {

TEST(Ids, LayoutOfTimeSequenceAndDeviceBits) {
  DeviceBits bytes = {1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(new_id(0x0123456789ab, 0x0abc, bytes), "01234567-89ab-8abc-8102-030405060708");
  // Only the low 12 bits of the sequence and the low 48 bits of the time.
  EXPECT_EQ(new_id(0x0123456789ab, 0x1abc, bytes), new_id(0x0123456789ab, 0x0abc, bytes));
  EXPECT_EQ(new_id(0xffff0123456789ab, 0x0abc, bytes), new_id(0x0123456789ab, 0x0abc, bytes));
  EXPECT_EQ(new_id(1700000000000, 1, device_bits("abc")), "018bcfe5-6800-8001-a71f-a2190541574b");
}

TEST(Ids, DeviceBitsFromUuidsOrTheHashOfTheText) {
  DeviceBits empty = device_bits("");
  EXPECT_EQ(empty, (DeviceBits{0xcb, 0xf2, 0x9c, 0xe4, 0x84, 0x22, 0x23, 0x25}));
  EXPECT_EQ(device_bits("abc"), (DeviceBits{0xe7, 0x1f, 0xa2, 0x19, 0x05, 0x41, 0x57, 0x4b}));
  const DeviceBits tail = {0x81, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
  for (const char* form : {"01234567-89ab-8abc-8102-030405060708", "0123456789AB8ABC8102030405060708",
                           "{01234567-89AB-8abc-8102-030405060708}", "urn:uuid:01234567-89ab-8abc-8102-030405060708"})
    EXPECT_EQ(device_bits(form), tail) << form;
  // Almost a UUID: hashed like any text.
  for (const char* text : {"01234567-89ab-8abc-8102-03040506070g", "01234567_89ab-8abc-8102-030405060708",
                           "[01234567-89ab-8abc-8102-030405060708]", "urn:uuid-01234567-89ab-8abc-8102-030405060708"})
    EXPECT_NE(device_bits(text), tail) << text;
  // A device that is a UUID keeps its last 16 digits in every id, variant aside.
  std::string id = new_id(5, 5, device_bits("01234567-89ab-8abc-4102-030405060708"));
  EXPECT_EQ(id.substr(19), "8102-030405060708");
}

TEST(Ids, MinterNeverRepeatsAnIdPast4096InOneMillisecond) {
  const DeviceBits device = device_bits("abc");
  Minter minter(device);
  // Below the limit, the ids are those of the plain layout.
  EXPECT_EQ(minter.next(1700000000000), "018bcfe5-6800-8001-a71f-a2190541574b");
  std::set<std::string> seen{"018bcfe5-6800-8001-a71f-a2190541574b"};
  for (int i = 1; i < 4096; ++i) seen.insert(minter.next(1700000000000));
  EXPECT_EQ(seen.size(), 4096u);
  // The 4,097th id of the millisecond moves on to the next one.
  std::string next = minter.next(1700000000000);
  EXPECT_EQ(next, new_id(1700000000001, 4097, device));
  EXPECT_TRUE(seen.insert(next).second);
  for (int i = 0; i < 20000; ++i) EXPECT_TRUE(seen.insert(minter.next(1700000000000 + (i % 3 == 0))).second);
  // A clock that goes back does not take the ids' time with it.
  EXPECT_GE(minter.next(5).substr(0, 13), next.substr(0, 13));
}

}  // namespace
}  // namespace orvane::ids
