// The device's ADB transport driven by a hand-written peer over a loopback socket: the
// handshake, maxdata, acknowledgements, streams side by side, and the headers that must
// close the connection.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "vdevice/adb_message.h"
#include "vdevice/adb_server.h"
#include "vdevice/device.h"
#include "vdevice/source_registry.h"

namespace vdevice {
namespace {

struct Message {
  adb::Header header;
  std::string payload;
};

// The host side of one connection. Each Peer owns its socket and closes it in the destructor, so a
// test that needs a fresh connection makes another Peer.
class Peer {
 public:
  explicit Peer(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    // ADD_FAILURE rather than ASSERT_*, because a fatal assertion returns from the function and
    // gtest does not allow that in a constructor.
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) ADD_FAILURE() << "connect failed";
  }
  ~Peer() { ::close(fd_); }

  void send(uint32_t cmd, uint32_t a0, uint32_t a1, const std::string& payload) {
    send_header(adb::make_header(cmd, a0, a1, payload), payload);
  }
  // Takes the header apart from the payload so that a test can damage a field first; send() is the
  // path for matching pairs. A failed ASSERT_EQ here returns from this helper only, not from the
  // calling test.
  void send_header(const adb::Header& h, const std::string& payload) {
    auto bytes = adb::encode_header(h);
    ASSERT_EQ(::write(fd_, bytes.data(), bytes.size()), 24);
    if (!payload.empty()) {
      ASSERT_EQ(::write(fd_, payload.data(), payload.size()), static_cast<ssize_t>(payload.size()));
    }
  }
  // nullopt when the device closed the connection or stayed quiet for `timeout_ms`.
  std::optional<Message> receive(int timeout_ms = 3000) {
    Message m;
    unsigned char head[24];
    if (!read_exact(head, 24, timeout_ms)) return std::nullopt;
    m.header = adb::decode_header(head);
    // The length comes from the device's own header, so the payload must be read completely before
    // the next header can be found in the byte stream.
    m.payload.resize(m.header.data_length);
    if (m.header.data_length && !read_exact(reinterpret_cast<unsigned char*>(m.payload.data()), m.payload.size(), timeout_ms))
      return std::nullopt;
    return m;
  }
  bool closed_by_device(int timeout_ms = 3000) {
    // An orderly end of stream makes the socket readable and recv return 0. MSG_PEEK leaves a
    // waiting byte in place, so a false result does not shift the framing for a later receive().
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, timeout_ms) <= 0) return false;
    char c;
    return ::recv(fd_, &c, 1, MSG_PEEK) == 0;
  }
  Message handshake(uint32_t version, uint32_t maxdata) {
    // The length 28 is 27 characters plus the NUL; without it the string constructor would stop
    // before the NUL.
    send(adb::A_CNXN, version, maxdata, std::string("host::features=shell_v2,cmd\0", 28));
    auto m = receive();
    EXPECT_TRUE(m.has_value());
    // Without an answer the caller gets a default message, so its comparisons fail instead of
    // reading an empty optional.
    return m.value_or(Message{});
  }
  // Opens `service`, acknowledges every write and collects the output until CLSE.
  std::string run(uint32_t local_id, const std::string& service, size_t* largest_write = nullptr) {
    send(adb::A_OPEN, local_id, 0, service + std::string(1, '\0'));
    auto okay = receive();
    // In messages from the device arg0 is the device's stream id and arg1 is ours, so arg1 must
    // repeat the id sent in the OPEN.
    EXPECT_TRUE(okay && okay->header.command == adb::A_OKAY && okay->header.arg1 == local_id);
    std::string out;
    for (;;) {
      auto m = receive();
      if (!m) {
        ADD_FAILURE() << "stream " << service << " ended without CLSE";
        return out;
      }
      if (m->header.command == adb::A_CLSE) return out;
      EXPECT_EQ(m->header.command, adb::A_WRTE);
      EXPECT_EQ(m->header.arg1, local_id);
      // Only ever raises the value, so the caller sets it to 0 first.
      if (largest_write) *largest_write = std::max(*largest_write, m->payload.size());
      out += m->payload;
      // The ids swap places for the reply: ours first, then the device's, taken from the write
      // being acknowledged. The next write waits for this message.
      send(adb::A_OKAY, local_id, m->header.arg0, "");
    }
  }

 private:
  // TCP may deliver a message in pieces, so this loops until `size` bytes are there. The timeout
  // applies to each wait, not to the whole read. On false, the bytes already taken are gone from
  // the socket and the connection can't be read further in step.
  bool read_exact(unsigned char* buf, size_t size, int timeout_ms) {
    size_t got = 0;
    while (got < size) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, timeout_ms) <= 0) return false;
      ssize_t n = ::recv(fd_, buf + got, size - got, 0);
      if (n <= 0) return false;
      got += static_cast<size_t>(n);
    }
    return true;
  }
  int fd_;
};

class AdbTransportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DeviceSettings s;
    s.size = cv::Size(400, 300);
    s.realtime_input = false;
    device_ = std::make_unique<Device>(s, make_screen_source("scripted", sarvik::Value(), s.size, ""), "");
    server_ = std::make_unique<AdbServer>(*device_);
    // Port 0 leaves the choice to the system, so tests take the real number from server_->port().
    server_->start(0);
  }
  void TearDown() override {
    device_->request_stop();
    server_->stop();
  }
  // Declared before server_ and therefore destroyed after it, since the server is built on a
  // reference to this device.
  std::unique_ptr<Device> device_;
  std::unique_ptr<AdbServer> server_;
};

TEST_F(AdbTransportTest, HandshakeAnswersWithTheBannerAndTheSmallerMaxdata) {
  Peer peer(server_->port());
  Message m = peer.handshake(adb::A_VERSION, 4096);
  EXPECT_EQ(m.header.command, adb::A_CNXN);
  EXPECT_EQ(m.header.arg0, adb::A_VERSION);
  EXPECT_EQ(m.header.arg1, 4096u);
  EXPECT_EQ(m.payload, device_->banner());
  // The handshake offered shell_v2; the device's banner must not list it, and its output arrives
  // as plain bytes.
  EXPECT_EQ(m.payload.find("shell_v2"), std::string::npos);
  EXPECT_EQ(m.header.data_check, adb::checksum(m.payload));
  EXPECT_EQ(m.header.magic, adb::A_CNXN ^ 0xFFFFFFFFu);

  // The answer is the smaller of both limits: an offer of 4096 comes back as 4096, while 64 MiB is
  // cut to MAX_PAYLOAD.
  Peer big(server_->port());
  EXPECT_EQ(big.handshake(adb::A_VERSION, 64u * 1024 * 1024).header.arg1, adb::MAX_PAYLOAD);
}

TEST_F(AdbTransportTest, WritesRespectMaxdataAndWaitForEachAcknowledgement) {
  Peer peer(server_->port());
  peer.handshake(adb::A_VERSION, 4096);
  size_t largest = 0;
  std::string png = peer.run(7, "exec:screencap -p", &largest);
  // Equality shows both halves of the rule: no write was above 4096, and at least one was filled
  // to the limit, so the picture really was split.
  EXPECT_EQ(largest, 4096u);
  // The joined pieces must equal the output of the same command run in-process, so no byte is lost
  // or translated on the way.
  EXPECT_EQ(png, device_->run_shell("screencap -p"));

  // Without an acknowledgement the device sends nothing more on that stream.
  peer.send(adb::A_OPEN, 8, 0, std::string("exec:screencap -p\0", 18));
  auto okay = peer.receive();
  ASSERT_TRUE(okay && okay->header.command == adb::A_OKAY);
  auto first = peer.receive();
  ASSERT_TRUE(first && first->header.command == adb::A_WRTE);
  // The picture needs more than one write, so silence for 300 ms after the first one means that
  // the device is waiting for the OKAY.
  EXPECT_FALSE(peer.receive(300).has_value());
}

TEST_F(AdbTransportTest, StreamsRunSideBySideOnOneConnection) {
  Peer peer(server_->port());
  peer.handshake(adb::A_VERSION, adb::MAX_PAYLOAD);
  peer.send(adb::A_OPEN, 1, 0, std::string("shell:sleep 0.5; echo slow\0", 27));
  auto first_okay = peer.receive();
  ASSERT_TRUE(first_okay && first_okay->header.command == adb::A_OKAY);
  // The device's id for the slow stream, kept to recognise its output later.
  uint32_t slow_id = first_okay->header.arg0;
  // The quick stream finishes while the slow one sleeps.
  std::string quick = peer.run(2, "shell:echo quick");
  // run() expects id 2 on every write, so output of stream 1 arriving early would fail there. The
  // sleep of 0.5 s has to outlast this whole exchange.
  EXPECT_EQ(quick, "quick\n");
  auto w = peer.receive();
  ASSERT_TRUE(w.has_value());
  EXPECT_EQ(w->header.command, adb::A_WRTE);
  EXPECT_EQ(w->header.arg0, slow_id);
  EXPECT_EQ(w->payload, "slow\n");
}

TEST_F(AdbTransportTest, UnknownServicesAreRefused) {
  Peer peer(server_->port());
  peer.handshake(adb::A_VERSION, adb::MAX_PAYLOAD);
  peer.send(adb::A_OPEN, 5, 0, std::string("sync:\0", 6));
  auto m = peer.receive();
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->header.command, adb::A_CLSE);
  // No stream was created on the device's side, so its id is 0; arg1 still names the OPEN being
  // refused.
  EXPECT_EQ(m->header.arg0, 0u);
  EXPECT_EQ(m->header.arg1, 5u);
}

// Each block uses its own Peer, as a connection is over once its header is rejected. In each case
// just one thing is wrong, so the closing can be put down to it.
TEST_F(AdbTransportTest, BadHeadersCloseTheConnection) {
  {
    Peer peer(server_->port());
    adb::Header h = adb::make_header(adb::A_CNXN, adb::A_VERSION, 4096, "host::");
    h.magic = 0;
    peer.send_header(h, "host::");
    EXPECT_TRUE(peer.closed_by_device());
  }
  {
    Peer peer(server_->port());
    // send() builds a magic that fits this word, which leaves the command itself as the only
    // fault.
    peer.send(0x4b4f4f42u, 0, 0, "");
    EXPECT_TRUE(peer.closed_by_device());
  }
  {
    // An old peer must send correct sums.
    Peer peer(server_->port());
    // The version that makes the sum count stands in the very message being checked.
    adb::Header h = adb::make_header(adb::A_CNXN, 0x01000000, 4096, "host::");
    h.data_check += 1;
    peer.send_header(h, "host::");
    EXPECT_TRUE(peer.closed_by_device());
  }
  {
    Peer peer(server_->port());
    // An OPEN carries no version, so the device has to remember the one from the handshake and
    // apply it to later messages.
    peer.handshake(0x01000000, 4096);
    adb::Header h = adb::make_header(adb::A_OPEN, 1, 0, std::string("shell:echo x\0", 13));
    h.data_check ^= 0x10;
    peer.send_header(h, std::string("shell:echo x\0", 13));
    EXPECT_TRUE(peer.closed_by_device());
  }
}

TEST_F(AdbTransportTest, AuthNeverAnswersTokensAndNeverConnects) {
  // The fault must be on before the peer connects, because it changes the answer to the first
  // CNXN.
  ASSERT_EQ(device_->control("fault auth_never"), "ok");
  Peer peer(server_->port());
  peer.send(adb::A_CNXN, adb::A_VERSION, 4096, "host::");
  auto token = peer.receive();
  ASSERT_TRUE(token.has_value());
  EXPECT_EQ(token->header.command, adb::A_AUTH);
  EXPECT_EQ(token->header.arg0, adb::AUTH_TOKEN);
  EXPECT_EQ(token->payload.size(), 20u);
  // The signature is 256 filler bytes. The device replies with another AUTH message, not with a
  // CNXN.
  peer.send(adb::A_AUTH, adb::AUTH_SIGNATURE, 0, std::string(256, 'x'));
  auto again = peer.receive();
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->header.command, adb::A_AUTH);
  peer.send(adb::A_AUTH, adb::AUTH_RSAPUBLICKEY, 0, "QAAAAB== key");
  // Offering a public key gets no reply at all, which is how a host sees a device whose
  // authorisation is never confirmed.
  EXPECT_FALSE(peer.receive(300).has_value());
}

}  // namespace
}  // namespace vdevice
