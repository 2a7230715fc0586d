// The window-message receiver fed a caller's byte stream: the frame head
// (u32 data, u32 length) and the bytes, cut or overlong as a caller may
// send them. The handler sees exactly the frame's bytes.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "fuzz/fuzz_temp_dir.h"
#include "platform/window_messages.h"

namespace {

platform::WindowEndpoint* g_window = nullptr;
uint32_t g_last_length = 0;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const std::string& dir = fuzz_support::temp_dir();
  if (dir.empty()) std::abort();
  setenv("PELMORA_RUNTIME_DIR", dir.c_str(), 1);
  g_window = new platform::WindowEndpoint;  // lives as long as the process
  if (!g_window->open("Fuzz Window", [](uint32_t data, std::string_view bytes) {
        if (bytes.size() != g_last_length) __builtin_trap();
        return data ^ static_cast<uint32_t>(bytes.size());
      }))
    std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1 << 16)) return 0;
  g_last_length = size >= 8 ? data[4] | data[5] << 8 | data[6] << 16 | uint32_t(data[7]) << 24 : 0;
  const std::string path = platform::window_socket_path("Fuzz Window").string();
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) std::abort();
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  int room = 1 << 20;
  ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    for (size_t done = 0; done < size;) {
      const ssize_t w = ::send(fd, data + done, size - done, MSG_NOSIGNAL);
      if (w <= 0) break;
      done += static_cast<size_t>(w);
    }
    ::shutdown(fd, SHUT_WR);
    g_window->serve_pending();
  }
  ::close(fd);
  return 0;
}
