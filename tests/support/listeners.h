#pragma once
// Capture listeners on 127.0.0.1 for tests of network senders: each binds a
// free port, reports it, and collects what arrives on a thread of its own
// until it is destroyed.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class CaptureListener {
 public:
  virtual ~CaptureListener();
  CaptureListener(const CaptureListener&) = delete;
  CaptureListener& operator=(const CaptureListener&) = delete;

  // False when the socket could not be set up.
  bool ok() const { return fd_ >= 0; }
  uint16_t port() const { return port_; }
  // UDP: one entry per datagram. TCP: one entry per connection, added when
  // the peer has closed it, holding every byte it sent.
  std::vector<std::string> Received() const;
  // True once at least `count` entries arrived within the timeout.
  bool WaitFor(size_t count, std::chrono::milliseconds timeout) const;

 protected:
  explicit CaptureListener(int type);
  void Add(std::string entry);
  void StartThread();
  // Ends and joins the thread; derived destructors call it first.
  void Stop();
  virtual void Serve() = 0;
  int fd_ = -1;
  int stop_pipe_[2] = {-1, -1};

 private:
  uint16_t port_ = 0;
  std::thread thread_;
  mutable std::mutex lock_;
  mutable std::condition_variable changed_;
  std::vector<std::string> received_;
};

class UdpCapture : public CaptureListener {
 public:
  UdpCapture();
  ~UdpCapture() override;

 private:
  void Serve() override;
};

class TcpCapture : public CaptureListener {
 public:
  TcpCapture();
  ~TcpCapture() override;

 private:
  void Serve() override;
};

// A socket of the given type (SOCK_DGRAM, SOCK_STREAM) bound to a free port
// of 127.0.0.1, listening with the backlog when it is a stream socket; its
// descriptor (or -1) and the port in *port.
int OpenLoopbackSocket(int type, int backlog, uint16_t* port);

// Number of open descriptors of this process (entries of /proc/self/fd).
int OpenDescriptorCount();
// Number of threads of this process (entries of /proc/self/task).
int ThreadCount();
// The thread count once it has held still for a while: a joined thread may
// stay listed for a moment (under an emulator for much longer).
int SettledThreadCount();
