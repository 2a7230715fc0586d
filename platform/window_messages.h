// Window messages between the programs of one user: a window with a title is
// reachable through a Unix-domain socket named after the title in the user's
// runtime folder (mode 0700). "Find window" is a successful connect; a
// WM_COPYDATA send is one frame (u32 dwData, u32 length, bytes) answered by
// the receiver's u32 result once its handler has returned. Peers of another
// user are refused.
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

class WindowEndpoint {
 public:
  static constexpr uint32_t kMaxData = 1u << 20;
  using CopyDataHandler = std::function<uint32_t(uint32_t data, std::string_view bytes)>;

  WindowEndpoint() = default;
  ~WindowEndpoint() { close(); }
  WindowEndpoint(const WindowEndpoint&) = delete;
  WindowEndpoint& operator=(const WindowEndpoint&) = delete;

  // Makes the title reachable. false when a live window of this user already
  // has the title, or the socket cannot be made; a socket left by a window
  // that is gone is replaced.
  bool open(std::string_view title, CopyDataHandler handler);
  void close();
  bool is_open() const { return fd_ >= 0; }
  // The listening descriptor, for the host's event loop (QSocketNotifier).
  int fd() const { return fd_; }
  // Serves every caller waiting now; returns how many were served.
  int serve_pending();

 private:
  void serve_one(int conn);

  int fd_ = -1;
  std::filesystem::path path_;
  CopyDataHandler handler_;
};

std::filesystem::path window_socket_path(std::string_view title);
bool find_window(std::string_view title);
// Sends one WM_COPYDATA and returns the receiver's result, or nothing when
// the window is missing, belongs to another user, or does not answer in
// time. While waiting, `serving` (the sender's own window) keeps answering
// its callers, so a send back to the sender from inside the receiver's
// handler completes.
std::optional<uint32_t> send_copydata(std::string_view title, uint32_t data, std::string_view bytes,
                                      unsigned timeout_ms, WindowEndpoint* serving = nullptr);

}  // namespace platform
