// A window endpoint of the archive manager's tests, served on its own
// thread, that records what it gets (the client's window "Pelmora 5" in the
// engine's tests, the archive manager's own in the window's).
#pragma once
#include <poll.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "platform/window_messages.h"

namespace arch_testing {

// A window endpoint served on its own thread that records what it gets.
class RecordingEndpoint {
 public:
  explicit RecordingEndpoint(const char* title, uint32_t result = 0) {
    ok_ = endpoint_.open(title, [this, result](uint32_t data, std::string_view bytes) {
      std::lock_guard<std::mutex> lock(mu_);
      frames_.emplace_back(data, std::string(bytes));
      return result;
    });
    thread_ = std::thread([this] {
      while (!stop_) {
        pollfd p{endpoint_.fd(), POLLIN, 0};
        if (::poll(&p, 1, 10) > 0) endpoint_.serve_pending();
      }
    });
  }
  ~RecordingEndpoint() {
    stop_ = true;
    thread_.join();
  }
  bool ok() const { return ok_; }
  std::vector<std::pair<uint32_t, std::string>> Frames() {
    std::lock_guard<std::mutex> lock(mu_);
    return frames_;
  }

 private:
  platform::WindowEndpoint endpoint_;
  std::mutex mu_;
  std::vector<std::pair<uint32_t, std::string>> frames_;
  std::atomic<bool> stop_{false};
  bool ok_ = false;
  std::thread thread_;
};

}  // namespace arch_testing
