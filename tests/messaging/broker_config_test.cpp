// The device's broker configuration (deploy/mosquitto.conf) against the real
// service on the simulated device: no other account can take over the
// service's session by its client id, and a publish far beyond what the
// device's services send is refused by the broker before it costs the
// service any memory.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "core/unique_fd.h"
#include "support/broker.h"
#include "support/mqtt_test_client.h"
#include "update/simulated_device.h"

namespace {

using namespace simulated_device;
using std::chrono::milliseconds;
using std::chrono::seconds;

// The peak resident size of a process in KiB (VmHWM), -1 when unknown.
long PeakRssKiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

// MQTT 3.1.1 by hand, so that a huge publish can be streamed from a small
// buffer instead of being built in this process.
void PutLength(std::vector<uint8_t>* packet, size_t length) {
  do {
    uint8_t byte = length % 128;
    length /= 128;
    if (length > 0) byte |= 0x80;
    packet->push_back(byte);
  } while (length > 0);
}

void PutText(std::vector<uint8_t>* packet, const std::string& text) {
  packet->push_back(static_cast<uint8_t>(text.size() >> 8));
  packet->push_back(static_cast<uint8_t>(text.size()));
  packet->insert(packet->end(), text.begin(), text.end());
}

bool SendAll(int fd, const uint8_t* bytes, size_t size) {
  while (size > 0) {
    const ssize_t sent = send(fd, bytes, size, MSG_NOSIGNAL);
    if (sent <= 0) return false;
    bytes += sent;
    size -= static_cast<size_t>(sent);
  }
  return true;
}

// A connection with the tools' account; not ok() when the broker refused it.
class RawMqttConnection {
 public:
  RawMqttConnection() {
    UniqueFd fd(socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(TestBroker::kPort);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (!fd.ok() || connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return;
    timeval timeout{10, 0};
    setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);

    std::vector<uint8_t> body = {0, 4, 'M', 'Q', 'T', 'T', 4, 0xC2, 0, 60};  // user, password, clean session
    PutText(&body, "raw-publisher");
    PutText(&body, TestBroker::User(TestBroker::kToolsAccount));
    PutText(&body, TestBroker::Secret(TestBroker::kToolsAccount));
    std::vector<uint8_t> packet = {0x10};
    PutLength(&packet, body.size());
    packet.insert(packet.end(), body.begin(), body.end());
    uint8_t connack[4] = {};
    if (!SendAll(fd.get(), packet.data(), packet.size()) || recv(fd.get(), connack, 4, MSG_WAITALL) != 4 ||
        connack[0] != 0x20 || connack[3] != 0) {
      return;
    }
    fd_.Reset(fd.Release());
  }
  bool ok() const { return fd_.ok(); }

  // Publishes `size` zero bytes on topic at QoS 0, streamed; returns how
  // many bytes of the packet went out before the broker closed the
  // connection (all of them when it took the whole message).
  size_t Publish(const std::string& topic, size_t size) {
    std::vector<uint8_t> head = {0x30};
    PutLength(&head, 2 + topic.size() + size);
    PutText(&head, topic);
    if (!SendAll(fd_.get(), head.data(), head.size())) return 0;
    size_t sent = head.size();
    const std::vector<uint8_t> block(1 << 20, 0);
    for (size_t left = size; left > 0;) {
      const size_t n = std::min(left, block.size());
      if (!SendAll(fd_.get(), block.data(), n)) return sent;
      sent += n;
      left -= n;
    }
    return sent;
  }

 private:
  UniqueFd fd_;
};

class BrokerConfigTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(device_.Start()) << device_.Log() << device_.broker().LogText(); }
  void TearDown() override {
    if (HasFailure()) std::fprintf(stderr, "--- updater log ---\n%s\n", device_.Log().c_str());
  }

  // The service still takes chunks and answers on the status topic. The
  // tools' account has one session at a time, so no other tools client may
  // be connected meanwhile.
  void ExpectServiceAnswers() {
    std::unique_ptr<MqttTestClient> tools = ToolsClient();
    ASSERT_NE(tools, nullptr);
    const std::vector<uint8_t> short_chunk(10, 0);
    ASSERT_TRUE(tools->Publish(kChunkPutTopic, short_chunk.data(), short_chunk.size(), 1));
    MqttTestMessage status;
    ASSERT_TRUE(tools->WaitForMessage(kUpdateStatusTopic, &status, 10000));
    EXPECT_EQ(std::string(status.payload.begin(), status.payload.end()), "Error: Bad chunk size!");
  }

  size_t Reconnects() const {
    const std::string log = device_.Log();
    size_t count = 0;
    for (size_t at = log.find("Reconnect to mqtt"); at != std::string::npos; at = log.find("Reconnect to mqtt", at + 1))
      ++count;
    return count;
  }

  Device device_;
};

TEST_F(BrokerConfigTest, AnotherAccountWithTheServicesClientIdDoesNotTakeItsSession) {
  const size_t reconnects = Reconnects();
  {
    MqttTestClient intruder(TestBroker::kServiceAccount);  // client id "Updater"
    ASSERT_EQ(intruder.Connect(TestBroker::kToolsAccount), 0);
    std::this_thread::sleep_for(seconds(2));
    EXPECT_TRUE(intruder.Connected());
    EXPECT_EQ(Reconnects(), reconnects) << device_.Log();
  }
  ExpectServiceAnswers();
  EXPECT_EQ(Reconnects(), reconnects) << device_.Log();
}

TEST_F(BrokerConfigTest, A250MiBPublishOnTheChunkTopicIsRefusedBeforeTheServiceSeesIt) {
  std::this_thread::sleep_for(milliseconds(500));  // past the start's own allocations
  const long before = PeakRssKiB(device_.updater().pid());
  ASSERT_GT(before, 0);
  constexpr size_t kHuge = size_t{250} << 20;
  size_t sent = 0;
  {
    RawMqttConnection publisher;
    ASSERT_TRUE(publisher.ok());
    sent = publisher.Publish(kChunkPutTopic, kHuge);
  }
  std::this_thread::sleep_for(seconds(1));
  const long after = PeakRssKiB(device_.updater().pid());
  std::cout << "250 MiB publish: " << sent << " bytes went out before the broker closed the connection; "
            << "service VmHWM " << before << " KiB before, " << after << " KiB after\n";
  EXPECT_LT(sent, kHuge) << "the broker took the whole message";
  EXPECT_LT(after - before, 16 * 1024);
  ExpectServiceAnswers();
}

}  // namespace
