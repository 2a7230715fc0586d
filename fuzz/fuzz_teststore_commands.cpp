// The test store server's command parser fed a client's byte stream: the
// greeting, then command lines (USER, PASS, RETR of certificate files,
// CDIR, LIST, file commands) until the stream ends. The server runs on the
// build's provider module with a container of fresh keys; its folders live
// in the fuzzer's temporary folder.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>

#include "fuzz/fuzz_provider.h"
#include "tools/teststore/store_server.h"

namespace {

teststore::ServerConfig* g_config = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (fuzz_support::provider_with_container("store").empty()) std::abort();
  g_config = new teststore::ServerConfig;  // lives as long as the process
  g_config->root = std::filesystem::path(fuzz_support::temp_dir()) / "root";
  g_config->container = "store";
  g_config->idle_seconds = 1;
  // No directory: a client's key is looked up at once and not found, instead
  // of a refused connection waited on for a second before its retry.
  g_config->directory_url = "";
  std::filesystem::create_directories(g_config->root);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1 << 16)) return 0;
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return 0;
  // The client's half on a thread of its own: it writes the input, ends its
  // side, and reads every reply until the server closes. A server whose
  // replies nobody read would wait for room in the socket, slice by slice,
  // up to its time-out: the fuzzer would measure waits, not the parser.
  std::thread client([&] {
    for (size_t done = 0; done < size;) {
      const ssize_t w = ::send(fds[1], data + done, size - done, MSG_NOSIGNAL);
      if (w <= 0) break;
      done += static_cast<size_t>(w);
    }
    ::shutdown(fds[1], SHUT_WR);
    char sink[4096];
    while (::recv(fds[1], sink, sizeof sink, 0) > 0) {
    }
  });
  teststore::serve_connection(*g_config, fds[0]);  // closes fds[0]
  client.join();
  ::close(fds[1]);
  return 0;
}
