// ADB transport messages: the 24-byte header and its checks.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vdevice::adb {

constexpr uint32_t command_word(const char (&name)[5]) {
  return static_cast<uint32_t>(static_cast<unsigned char>(name[0])) |
         static_cast<uint32_t>(static_cast<unsigned char>(name[1])) << 8 |
         static_cast<uint32_t>(static_cast<unsigned char>(name[2])) << 16 |
         static_cast<uint32_t>(static_cast<unsigned char>(name[3])) << 24;
}

constexpr uint32_t A_CNXN = command_word("CNXN");
constexpr uint32_t A_AUTH = command_word("AUTH");
constexpr uint32_t A_OPEN = command_word("OPEN");
constexpr uint32_t A_OKAY = command_word("OKAY");
constexpr uint32_t A_CLSE = command_word("CLSE");
constexpr uint32_t A_WRTE = command_word("WRTE");
constexpr uint32_t A_SYNC = command_word("SYNC");

constexpr uint32_t A_VERSION = 0x01000001;
// From this version on both sides may leave data_check at 0.
constexpr uint32_t A_VERSION_SKIP_CHECKSUM = 0x01000001;
constexpr uint32_t MAX_PAYLOAD = 1024 * 1024;
constexpr uint32_t AUTH_TOKEN = 1;
constexpr uint32_t AUTH_SIGNATURE = 2;
constexpr uint32_t AUTH_RSAPUBLICKEY = 3;
constexpr size_t HEADER_SIZE = 24;

struct Header {
  uint32_t command = 0;
  uint32_t arg0 = 0;
  uint32_t arg1 = 0;
  uint32_t data_length = 0;
  uint32_t data_check = 0;
  uint32_t magic = 0;
};

uint32_t checksum(std::string_view payload);
bool is_known_command(uint32_t command);

// Header for `payload`, with its checksum and magic filled in.
Header make_header(uint32_t command, uint32_t arg0, uint32_t arg1, std::string_view payload);
std::array<unsigned char, HEADER_SIZE> encode_header(const Header& header);
Header decode_header(const unsigned char* bytes);

// Why a header must close the connection; empty when it is acceptable. `max_payload` bounds
// data_length.
std::string header_problem(const Header& header, uint32_t max_payload);
// Whether the payload's sum must match data_check for this protocol version.
bool checksum_required(uint32_t protocol_version);

// "CNXN", "WRTE", ... or the hexadecimal word for anything else.
std::string command_name(uint32_t command);

}  // namespace vdevice::adb
