/*
 * Builds, serialises and checks the fixed header that precedes each ADB payload. A sender goes
 * through make_header and encode_header; a receiver calls decode_header and then header_problem
 * before it trusts data_length.
 */
#include "adb_message.h"

#include <cstdio>

namespace vdevice::adb {

uint32_t checksum(std::string_view payload) {
  uint32_t sum = 0;
  // Bytes are added as unsigned, so 0xFF adds 255 whatever the sign of char; the sum wraps modulo
  // 2^32.
  for (unsigned char c : payload) sum += c;
  return sum;
}

bool is_known_command(uint32_t command) {
  return command == A_CNXN || command == A_AUTH || command == A_OPEN || command == A_OKAY ||
         command == A_CLSE || command == A_WRTE || command == A_SYNC;
}

Header make_header(uint32_t command, uint32_t arg0, uint32_t arg1, std::string_view payload) {
  Header h;
  h.command = command;
  h.arg0 = arg0;
  h.arg1 = arg1;
  h.data_length = static_cast<uint32_t>(payload.size());
  h.data_check = checksum(payload);
  h.magic = command ^ 0xFFFFFFFFu;
  return h;
}

// Little-endian by shifts, so the wire format does not depend on the host's byte order.
static void put_word(unsigned char* out, uint32_t v) {
  out[0] = static_cast<unsigned char>(v);
  out[1] = static_cast<unsigned char>(v >> 8);
  out[2] = static_cast<unsigned char>(v >> 16);
  out[3] = static_cast<unsigned char>(v >> 24);
}

static uint32_t get_word(const unsigned char* in) {
  return static_cast<uint32_t>(in[0]) | static_cast<uint32_t>(in[1]) << 8 |
         static_cast<uint32_t>(in[2]) << 16 | static_cast<uint32_t>(in[3]) << 24;
}

std::array<unsigned char, HEADER_SIZE> encode_header(const Header& h) {
  std::array<unsigned char, HEADER_SIZE> out{};
  put_word(out.data(), h.command);
  put_word(out.data() + 4, h.arg0);
  put_word(out.data() + 8, h.arg1);
  put_word(out.data() + 12, h.data_length);
  put_word(out.data() + 16, h.data_check);
  put_word(out.data() + 20, h.magic);
  return out;
}

// The caller must supply HEADER_SIZE readable bytes; nothing is validated here.
Header decode_header(const unsigned char* bytes) {
  Header h;
  h.command = get_word(bytes);
  h.arg0 = get_word(bytes + 4);
  h.arg1 = get_word(bytes + 8);
  h.data_length = get_word(bytes + 12);
  h.data_check = get_word(bytes + 16);
  h.magic = get_word(bytes + 20);
  return h;
}

std::string header_problem(const Header& h, uint32_t max_payload) {
  // The magic is tested first: if it is not the complement of the command, the bytes are probably
  // not a header at all and the other fields mean nothing.
  if (h.magic != (h.command ^ 0xFFFFFFFFu)) return "bad magic";
  if (!is_known_command(h.command)) return "unknown command " + command_name(h.command);
  if (h.data_length > max_payload) return "payload too large";
  return {};
}

bool checksum_required(uint32_t protocol_version) { return protocol_version < A_VERSION_SKIP_CHECKSUM; }

std::string command_name(uint32_t command) {
  if (is_known_command(command)) {
    std::string name(4, ' ');
    // The first letter sits in the lowest byte, matching command_word.
    for (int i = 0; i < 4; ++i) name[i] = static_cast<char>((command >> (8 * i)) & 0xFF);
    return name;
  }
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08x", command);
  return buf;
}

}  // namespace vdevice::adb
