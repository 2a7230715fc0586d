// The remote store client fed a server byte stream from the fuzzer through
// an in-memory transport (a socket pair whose other end holds the input and
// is then closed). The first byte chooses the run: the whole login (with
// the software provider and a container of fresh keys when the provider
// module is found beside the build), a download, an upload, or the
// listing and small commands.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/base64.h"
#include "provider/csp_loader.h"
#include "session/remote_store.h"

namespace {

std::string g_container;  // "profile://fuzz?sn=<hex>" when the provider is there

class FuzzStore : public quenby::TSTarnels {
 public:
  explicit FuzzStore(int fd) : fd_(fd) {}
  int Begin(const quenby::TarnelConnectParams& p) { return OpenConnection(p); }

 protected:
  int OpenTransport(const quenby::TarnelConnectParams&) override {
    const int fd = fd_;
    fd_ = -1;
    return sock().attach_socket(fd);
  }

 private:
  int fd_;
};

// The provider module of the build (app/lib/softcsp.so beside the fuzz
// folder) and a container whose keys are chosen by identifier, so the
// login needs no certificates of its own.
void prepare_provider() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return;
  const auto module = exe.parent_path().parent_path() / "app" / "lib" / "softcsp.so";
  if (!std::filesystem::exists(module, ec) || quenby::csp_load_module(module.c_str()) != 0) return;
  char dir[] = "/tmp/fuzz-store-XXXXXX";
  if (!mkdtemp(dir)) return;
  setenv(CSP_ROOT_ENV, dir, 1);
  const auto& fn = quenby::csp_entry_points();
  csp_prov_t ctx = 0;
  if (!fn.CPAcquireContext(&ctx, "profile://fuzz", CSP_NEW_KEYSET, nullptr)) return;
  csp_key_t exchange = 0, signature = 0;
  uint8_t id[64];
  uint32_t n = sizeof id;
  if (fn.CPGenKey(ctx, CSP_AT_KEYEXCHANGE, 0, &exchange) && fn.CPGenKey(ctx, CSP_AT_SIGNATURE, 0, &signature) &&
      fn.CPGetKeyParam(ctx, exchange, CSP_KP_KEY_ID, id, &n, 0)) {
    char hex[129];
    quenby::bytes_to_hex(id, n, hex, 1);
    g_container = std::string("profile://fuzz?sn=") + hex;
  }
  fn.CPReleaseContext(ctx, 0);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  prepare_provider();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 65536) return 0;
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return 0;
  // Room for everything the client sends, so it never blocks on us.
  int room = 1 << 20;
  ::setsockopt(fds[1], SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
  const uint8_t mode = data[0];
  for (size_t done = 1; done < size;) {
    const ssize_t w = ::write(fds[1], data + done, size - done);
    if (w <= 0) break;
    done += static_cast<size_t>(w);
  }
  ::shutdown(fds[1], SHUT_WR);

  quenby::TarnelConnectParams p;
  p.host = "store";
  p.port = 1;
  p.key_container = g_container.empty() ? "profile://fuzz" : g_container;
  p.user_dn = "C=RU;O=Fuzz;CN=Client";
  p.timeout_s = 1;
  p.idle_s = 60;
  {
    FuzzStore store(fds[0]);
    switch (mode % 4) {
      case 0:
        store.Connect(p);
        break;
      case 1: {  // a download from an offset, in blocks
        if (store.Begin(p) != 0) break;
        uint32_t want = mode >> 2;
        if (store.OpenFile("m.cms", want, quenby::kOpenRead) == 0) {
          uint8_t buf[512];
          for (int i = 0; i < 8 && store.Read(buf, static_cast<uint32_t>(1 + (mode & 0x70))) == 0; ++i) {
          }
          store.CloseFile();
        }
        break;
      }
      case 2: {  // an upload and its final reply
        if (store.Begin(p) != 0) break;
        uint32_t n = 16;
        if (store.OpenFile("m.cms", n, mode & 4 ? quenby::kOpenAppend : quenby::kOpenCreateNew) == 0) {
          store.Write("0123456789abcdef", (mode & 8) ? 0 : 16);
          store.CloseFile();
        }
        break;
      }
      default: {  // commands before a login: refused without a session key
        if (store.Begin(p) != 0) break;
        store.ReadList(mode & 4 ? 3 : 1);
        store.ChangeDir("dwn");
        store.IsAlive();
        store.Disconnect();
        break;
      }
    }
  }
  ::close(fds[1]);
  return 0;
}
