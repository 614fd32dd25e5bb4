/*
 * Pins down the 24-byte ADB message header and the checks on it. The tests build headers with
 * make_header, pass them through encode_header and decode_header, and hand altered copies to
 * header_problem, which answers with an empty string for an acceptable header and a text
 * otherwise. They keep no shared state, so their order does not matter.
 */
#include <gtest/gtest.h>

#include <string>

#include "vdevice/adb_message.h"

namespace vdevice::adb {
namespace {

TEST(AdbMessage, CommandWordsAreLittleEndianLetters) {
  EXPECT_EQ(A_CNXN, 0x4e584e43u);
  EXPECT_EQ(A_OPEN, 0x4e45504fu);
  EXPECT_EQ(A_WRTE, 0x45545257u);
  EXPECT_EQ(command_name(A_CLSE), "CLSE");
  EXPECT_EQ(command_name(0x12345678u), "0x12345678");
}

TEST(AdbMessage, HeaderEncodesSixLittleEndianWords) {
  // The explicit length 9 keeps the final NUL. It counts in data_length but adds nothing to the
  // sum: 624 for "device" plus 116 for "::" is 740, or 0x2e4.
  const std::string payload("device::\0", 9);
  Header h = make_header(A_CNXN, 0x01000001, 4096, payload);
  auto bytes = encode_header(h);
  const unsigned char expected[24] = {
      0x43, 0x4e, 0x58, 0x4e,  // CNXN
      0x01, 0x00, 0x00, 0x01,  // version
      0x00, 0x10, 0x00, 0x00,  // 4096
      0x09, 0x00, 0x00, 0x00,  // length
      0xe4, 0x02, 0x00, 0x00,  // sum of "device::" = 0x2e4
      0xbc, 0xb1, 0xa7, 0xb1,  // magic = ~CNXN
  };
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), std::string(expected, expected + 24));
  Header back = decode_header(bytes.data());
  EXPECT_EQ(back.command, A_CNXN);
  EXPECT_EQ(back.arg0, 0x01000001u);
  EXPECT_EQ(back.arg1, 4096u);
  EXPECT_EQ(back.data_length, 9u);
  EXPECT_EQ(back.data_check, 0x2e4u);
  EXPECT_EQ(back.magic, 0xb1a7b1bcu);
}

TEST(AdbMessage, ChecksumIsTheByteSum) {
  EXPECT_EQ(checksum(""), 0u);
  // Bytes add up as unsigned values: 1 + 2 + 255 = 258 = 0x102. A signed 0xff would count as -1.
  EXPECT_EQ(checksum(std::string("\x01\x02\xff", 3)), 0x102u);
}

TEST(AdbMessage, HeaderProblemsThatCloseTheConnection) {
  Header good = make_header(A_WRTE, 1, 2, "abc");
  EXPECT_EQ(header_problem(good, MAX_PAYLOAD), "");

  Header bad_magic = good;
  bad_magic.magic ^= 1;
  EXPECT_EQ(header_problem(bad_magic, MAX_PAYLOAD), "bad magic");

  Header unknown = make_header(0x4b4f4f42u /* "BOOK" */, 0, 0, "");
  EXPECT_EQ(header_problem(unknown, MAX_PAYLOAD), "unknown command 0x4b4f4f42");

  Header big = good;
  // One byte over the limit; the magic depends on the command alone, so it still fits.
  big.data_length = MAX_PAYLOAD + 1;
  EXPECT_EQ(header_problem(big, MAX_PAYLOAD), "payload too large");
}

TEST(AdbMessage, ChecksumIsCheckedOnlyBeforeTheSkipVersion) {
  EXPECT_TRUE(checksum_required(0x01000000));
  EXPECT_FALSE(checksum_required(0x01000001));
}

}  // namespace
}  // namespace vdevice::adb
