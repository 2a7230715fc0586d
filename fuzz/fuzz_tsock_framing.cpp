// Line reading, element peeking and data reads over the receive chain, fed
// through a real socket: the peer's bytes, then its close.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "net/tsock.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return 0;
  // The first bytes choose the calls; the rest is what the peer sends.
  uint8_t plan = data[0];
  int32_t limit = 1 + data[1] * 4;
  size_t done = 2;
  while (done < size) {
    ssize_t w = ::write(fds[1], data + done, size - done);
    if (w <= 0) break;
    done += static_cast<size_t>(w);
  }
  ::close(fds[1]);

  quenby::TSOCK s;
  s.set_timeout(1);
  if (s.attach_socket(fds[0]) != 0) return 0;
  for (int i = 0; i < 256; ++i) {
    int r;
    switch ((plan >> ((i % 4) * 2)) & 3) {
      case 0: {
        std::string line;
        r = s.read_line(line, limit);
        if (r == quenby::kSockTooLong) {  // the line stays: take it as data
          uint8_t buf[64];
          int32_t n = sizeof buf;
          r = s.read_data(buf, n, false);
        }
        break;
      }
      case 1: {
        uint8_t tag;
        int64_t total;
        r = s.peek_element(tag, total);
        if (r == 0) {
          uint8_t buf[512];
          int32_t n = static_cast<int32_t>(total < 512 ? total : 512);
          r = s.read_data(buf, n, true);
        } else if (r == quenby::kSockTooLong) {
          uint8_t buf[2];
          int32_t n = 2;
          r = s.read_data(buf, n, true);
        }
        break;
      }
      case 2: {
        uint8_t buf[300];
        int32_t n = limit < 300 ? limit : 300;
        r = s.read_data(buf, n, true);
        break;
      }
      default: {
        uint8_t buf[300];
        int32_t n = limit < 300 ? limit : 300;
        r = s.read_data(buf, n, false);
        break;
      }
    }
    if (r != 0) break;
  }
  return 0;
}
