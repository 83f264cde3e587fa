#include "service/discovery_responder.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <thread>

#include "core/c_entry_boundary.h"
#include "core/device_data.h"
#include "service/readiness.h"
#include "core/unique_fd.h"
#include "diagnostics/device_identity.h"

namespace {

constexpr char kRequestMagic[] = "KORVANEX-DETECT";
constexpr size_t kRequestLength = sizeof kRequestMagic - 1;  // sent without its zero byte
constexpr size_t kReceiveBufferSize = kRequestLength + 5;
constexpr char kPlaceholderSerial[] = "----------------";
static_assert(sizeof kPlaceholderSerial - 1 == sizeof(DeviceData{}.serial_code), "one hyphen per serial character");

void AppendJsonString(const char* text, size_t length, std::string* out) {
  static const char kHexDigits[] = "0123456789ABCDEF";
  out->push_back('"');
  for (size_t i = 0; i < length; ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte == '"' || byte == '\\') {
      out->push_back('\\');
      out->push_back(static_cast<char>(byte));
    } else if (byte >= 0x20 && byte < 0x7F) {
      out->push_back(static_cast<char>(byte));
    } else {
      // Control characters and bytes outside ASCII, whose code point the
      // byte's value is: the reply stays ASCII and valid whatever they hold.
      out->append("\\u00");
      out->push_back(kHexDigits[byte >> 4]);
      out->push_back(kHexDigits[byte & 0x0F]);
    }
  }
  out->push_back('"');
}

void SetOption(int fd, int option) {
  int on = 1;
  setsockopt(fd, SOL_SOCKET, option, &on, sizeof on);
}

}  // namespace

std::string DiscoveryReply(const char* serial_code, size_t length) {
  std::string reply;
  reply.reserve(128);  // 16 escaped bytes, the model and the frame
  reply.append("{\"model\":");
  AppendJsonString(kModelName, std::strlen(kModelName), &reply);
  reply.append(",\"serial\":");
  AppendJsonString(serial_code, strnlen(serial_code, length), &reply);
  reply.push_back('}');
  return reply;
}

void RunDiscoveryResponder() {
  DeviceData device_data{};
  const bool have_device_data = WaitForDeviceData(&device_data);
  // Formatted once: later changes of the device data are not picked up.
  const std::string reply = have_device_data
                                ? DiscoveryReply(device_data.serial_code, sizeof device_data.serial_code)
                                : DiscoveryReply(kPlaceholderSerial, sizeof kPlaceholderSerial - 1);

  // The socket lives as long as the process: this thread ends only with it,
  // or after a failed receive.
  UniqueFd socket_fd(socket(AF_INET, SOCK_DGRAM, 0));
  const int fd = socket_fd.get();
  SetOption(fd, SO_BROADCAST);
  SetOption(fd, SO_REUSEADDR);
  sockaddr_in any{};
  any.sin_family = AF_INET;
  any.sin_addr.s_addr = htonl(INADDR_ANY);
  any.sin_port = htons(kDiscoveryPort);
  int res = bind(fd, reinterpret_cast<const sockaddr*>(&any), sizeof any);
  std::printf("res is %d\n", res);
  std::fflush(stdout);

  for (;;) {
    char request[kReceiveBufferSize];
    sockaddr_in sender{};
    socklen_t sender_length = sizeof sender;
    ssize_t length = recvfrom(fd, request, sizeof request, MSG_TRUNC, reinterpret_cast<sockaddr*>(&sender),
                              &sender_length);
    if (length < 0) break;
    if (static_cast<size_t>(length) == kRequestLength && sender_length == sizeof(sockaddr_in) &&
        std::memcmp(request, kRequestMagic, kRequestLength) == 0) {
      sendto(fd, reply.data(), reply.size(), MSG_DONTWAIT, reinterpret_cast<const sockaddr*>(&sender), sender_length);
    }
  }
}

bool StartDiscoveryResponder() {
  try {
    // Whatever escapes ends the responder as a failed receive does; the
    // socket goes with it.
    std::thread([] { RunCEntry("DiscoveryResponder", [] { RunDiscoveryResponder(); }); }).detach();
    return true;
  } catch (const std::exception&) {
    return false;
  }
}
