// How long one firmware block takes through the broker: the sender publishes
// a 65544-byte chunk, the service's connection dispatches it to a handler
// that answers with 4 bytes, the sender waits for the answer. Also the cost
// of taking over a syslog settings payload.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "diagnostics/syslog_settings_message.h"
#include "messaging/mqtt_connection.h"
#include "messaging/topic_handler.h"
#include "support/broker.h"
#include "support/mqtt_test_client.h"

namespace {

const char kPut[] = "updater/camera/chunk/put";
const char kResponse[] = "updater/camera/chunk/response";

// Registers itself with the connection on construction and deregisters in its destructor, so the
// connection must outlive it.
class EchoHandler : public TopicHandler {
 public:
  explicit EchoHandler(MqttConnection& connection) : TopicHandler({kPut}), connection_(connection) {
    connection_.Register(this);
  }
  ~EchoHandler() override { connection_.Deregister(this); }
  // The answer is the payload's first 4 bytes; the length is not checked, so a sender must publish
  // at least 4.
  int OnMessage(const char*, const void* payload, int32_t) override {
    connection_.PublishRaw(kResponse, payload, 4);
    return 1;
  }
  void OnClientEvent() override { subscribed_ = true; }
  bool subscribed_ = false;

 private:
  MqttConnection& connection_;
};

void BM_ChunkRoundTrip(benchmark::State& state) {
  const int qos = static_cast<int>(state.range(0));
  TestBroker broker;
  if (!broker.Ok() || !broker.Start()) {
    state.SkipWithError("no broker on 127.0.0.1:1883");
    return;
  }
  MqttConnection connection;
  // Declared after the connection so that it is destroyed first, and registered before Start runs.
  EchoHandler handler(connection);
  connection.Start(TestBroker::kServiceAccount);
  MqttTestClient sender;
  if (sender.Connect(TestBroker::kToolsAccount) != 0 || !sender.Subscribe(kResponse)) {
    state.SkipWithError("sender cannot connect");
    return;
  }
  // Wait until the service's subscription is live.
  std::vector<uint8_t> chunk(65544, 0x5a);
  MqttTestMessage answer;
  // A chunk published before the subscription is live gets no answer, so it is sent again after
  // 100 ms, up to 100 times (about 10 s).
  for (int i = 0; i < 100; ++i) {
    sender.Publish(kPut, chunk.data(), chunk.size(), qos);
    if (sender.WaitForMessage(kResponse, &answer, 100)) break;
  }
  // An answer left over from the warm-up would otherwise satisfy the first timed wait.
  sender.ClearMessages();
  for (auto _ : state) {
    sender.Publish(kPut, chunk.data(), chunk.size(), qos);
    if (!sender.WaitForMessage(kResponse, &answer, 5000)) {
      // SkipWithError does not leave the loop by itself, hence the break.
      state.SkipWithError("no answer");
      break;
    }
  }
  // Counts the chunk only, not the 4 bytes coming back.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(chunk.size()));
}
// The arguments are the QoS levels. Wall time is used because this thread mostly waits, which its
// CPU time would miss.
BENCHMARK(BM_ChunkRoundTrip)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_SyslogSettingsPayload(benchmark::State& state) {
  const char* payload = R"({"server":"192.168.1.20:514","protocol":"udp","level":6})";
  SyslogSettings block;
  // Zeroes the bytes behind the short strings; the fields then get the payload's own values.
  std::memset(&block, 0, sizeof block);
  std::strcpy(block.server, "192.168.1.20:514");
  std::strcpy(block.protocol, "udp");
  block.level = 6;
  for (auto _ : state) benchmark::DoNotOptimize(HandleSyslogSettingsPayload(payload, block));
}
BENCHMARK(BM_SyslogSettingsPayload);

}  // namespace

BENCHMARK_MAIN();
