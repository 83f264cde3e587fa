// The credentials of a local broker account: its user name and the secret
// kept in its file in the credentials directory.
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "device_paths.h"
#include "platform/mqtt_client.h"
#include "platform/mqtt_failure_reason.h"

namespace {

bool SafeAccountName(const char* account) {
  return account != nullptr && account[0] != '\0' && std::strchr(account, '/') == nullptr &&
         std::strcmp(account, ".") != 0 && std::strcmp(account, "..") != 0;
}

// Reads at most capacity - 1 bytes of the file. Returns 0, or the errno of
// the open or read that failed, or EFBIG when the file is longer.
int ReadSmallFile(const std::string& path, char* out, size_t capacity, size_t* length) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  size_t total = 0;
  int error = 0;
  for (;;) {
    if (total == capacity) {  // one byte more than allowed: too long
      error = EFBIG;
      break;
    }
    ssize_t n = read(fd, out + total, capacity - total);
    if (n < 0) {
      if (errno == EINTR) continue;
      error = errno;
      break;
    }
    if (n == 0) break;
    total += static_cast<size_t>(n);
  }
  close(fd);
  if (error == 0) *length = total;
  return error;
}

// Tells why the secret file gave no secret; its content is never shown.
void TellSecretProblem(const std::string& path, int read_error, size_t length) {
  char error[128];
  const char* why = read_error == EFBIG ? "it is longer than one line of 63 bytes"
                    : read_error != 0  ? strerror_r(read_error, error, sizeof error)
                    : length == 0      ? "it is empty"
                                       : "it does not hold one line of text";
  TellMqttFailureReason("MqttClient::BuildMqttLocalAccountCredentials. Cannot read the secret file %s: %s",
                        path.c_str(), why);
}

}  // namespace

int BuildMqttLocalAccountCredentials(const char* account, const char* suffix, char* user,
                                     char* password) noexcept {
  if (!SafeAccountName(account) || suffix == nullptr || std::strchr(suffix, '/') != nullptr ||
      user == nullptr || password == nullptr) {
    return 0;
  }
  size_t account_length = std::strlen(account);
  size_t suffix_length = std::strlen(suffix);
  if (account_length + suffix_length >= static_cast<size_t>(kMqttCredentialSize)) return 0;

  std::string path;
  try {
    path = std::string(device_paths::kCredentialsDir) + "/" + account + suffix + ".secret";
  } catch (...) {
    return 0;
  }
  char secret[kMqttCredentialSize] = {};
  size_t length = 0;
  const int read_error = ReadSmallFile(path, secret, sizeof secret, &length);
  bool ok = read_error == 0;
  if (ok && length > 0 && secret[length - 1] == '\n') --length;
  if (ok && length > 0 && secret[length - 1] == '\r') --length;
  // One line of text: no zero byte or line break inside, and room for the
  // terminator in the caller's buffer.
  ok = ok && length > 0 && length < sizeof secret && std::memchr(secret, '\0', length) == nullptr &&
       std::memchr(secret, '\n', length) == nullptr;
  if (!ok) TellSecretProblem(path, read_error, length);
  if (ok) {
    std::memcpy(user, account, account_length);
    std::memcpy(user + account_length, suffix, suffix_length + 1);
    std::memcpy(password, secret, length);
    password[length] = '\0';
  }
  explicit_bzero(secret, sizeof secret);
  return ok ? 1 : 0;
}
