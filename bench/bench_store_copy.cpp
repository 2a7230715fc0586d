// Copying one large message through the test store server over loopback,
// beside a plain socket copy of the same bytes (file -> TCP -> file on
// 127.0.0.1, 64 KiB blocks). bench/compare_store_copy.sh starts the server
// with the test PKI and prints the ratios.
//   BENCH_STORE_PKI   a folder made by bin/test-pki; its containers must be
//                     the provider's container root (PELMORA_CSP_ROOT)
//   BENCH_STORE_PORT  the port of bin/teststore on 127.0.0.1
//   BENCH_STORE_MB    the size of the packed file in MiB (default 100)
//
// The message is packed once (random bytes, enveloped for bob and signed by
// alice). Sending is alice's local-to-remote copy with the server's signed
// confirmation; receiving is bob's remote-to-local copy with the library's
// check of the message and bob's confirmation written back to the server.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench_message.h"
#include "quenby.h"

namespace {

namespace fs = std::filesystem;

constexpr size_t kPlainBlock = 64 * 1024;

struct Work {
  fs::path dir, pki;
  std::string port, error;
  uint64_t message_size = 0;
  int sent = 0;  // messages alice has sent so far (each under its own name)

  Work() {
    const char* p = std::getenv("BENCH_STORE_PKI");
    const char* port_text = std::getenv("BENCH_STORE_PORT");
    if (!p || !*p || !port_text || !*port_text) {
      error = "BENCH_STORE_PKI and BENCH_STORE_PORT are needed (bench/compare_store_copy.sh sets them)";
      return;
    }
    pki = p;
    port = port_text;
    const char* mb = std::getenv("BENCH_STORE_MB");
    const uint64_t size = uint64_t(mb && *mb ? std::atoi(mb) : 100) << 20;
    dir = fs::temp_directory_path() / ("bench_store_copy." + std::to_string(::getpid()));
    for (const char* d : {"plain", "alice", "bob", "copy"}) fs::create_directories(dir / d);
    int32_t ext = 0;
    if (int rc = SetVerify("alice", nullptr, 0, 0, &ext)) {
      error = "SetVerify failed: " + std::to_string(rc);
      return;
    }
    if (int rc = pack(size)) {
      error = "packing the message failed: " + std::to_string(rc);
      return;
    }
    message_size = fs::file_size(dir / "alice" / "letter.cms");
    // One round before timing: the parties' certificates that the store
    // gives (there is no directory here) are then in the library's cache,
    // as in a client that has been running for a while.
    std::string failure;
    const std::string name = send(&failure);
    if (name.empty()) error = failure;
    else if (int rc = receive(name)) error = "receive failed: " + std::to_string(rc);
  }
  ~Work() {
    std::error_code ec;
    if (!dir.empty()) fs::remove_all(dir, ec);
  }

  int pack(uint64_t size) {
    {
      std::ofstream out(dir / "plain" / "data.bin", std::ios::binary);
      std::mt19937_64 rng(1);
      std::vector<uint64_t> block(kPlainBlock / 8);
      for (uint64_t done = 0; done < size; done += kPlainBlock) {
        for (auto& w : block) w = rng();
        out.write(reinterpret_cast<const char*>(block.data()), std::streamsize(std::min<uint64_t>(kPlainBlock, size - done)));
      }
    }
    return bench::pack_message(dir / "plain", dir / "alice" / "letter.cms", pki);
  }

  int open(const char* container, const char* dn, QcHandle* out) {
    char banner[QC_BANNER_SIZE] = {};
    return qcOpenRemote(out, "127.0.0.1", port.c_str(), container, dn, 0, 10, 600, banner, "", 0, 0, 0, "", 0, "",
                        "", "");
  }

  // alice sends letter.cms to bob under a new name; the name or empty.
  std::string send(std::string* failure) {
    const std::string name = "letter" + std::to_string(++sent) + ".cms";
    std::error_code ec;
    fs::create_hard_link(dir / "alice" / "letter.cms", dir / "alice" / name, ec);
    QcHandle remote = nullptr, local = nullptr;
    int rc = open("alice", bench::kAlice, &remote);
    if (rc == 0) rc = qcOpenLocal(&local, (dir / "alice").c_str());
    const uint8_t* block = nullptr;
    int32_t length = 0;
    char text[QC_CONFIRM_TEXT_SIZE] = {};
    if (rc == 0) rc = qcCopyMessage(remote, name.c_str(), local, &block, &length, text);
    if (rc) *failure = "send failed: " + std::to_string(rc) + " (" + std::to_string(remote ? qcGetLastError(remote) : 0) + ")";
    if (remote) qcClose(remote);
    if (local) qcClose(local);
    fs::remove(dir / "alice" / name, ec);
    return rc ? std::string() : name;
  }

  int receive(const std::string& name) {
    QcHandle remote = nullptr, local = nullptr;
    int rc = open("bob", bench::kBob, &remote);
    if (rc == 0) rc = qcOpenLocal(&local, (dir / "bob").c_str());
    const uint8_t* block = nullptr;
    int32_t length = 0;
    char text[QC_CONFIRM_TEXT_SIZE] = {};
    if (rc == 0) rc = qcCopyMessage(local, name.c_str(), remote, &block, &length, text);
    if (rc == 0) rc = qcDelMessage(remote, name.c_str());
    if (remote) qcClose(remote);
    if (local) qcClose(local);
    std::error_code ec;
    fs::remove(dir / "bob" / name, ec);
    return rc;
  }
};

Work& work() {
  static Work w;
  return w;
}

// file -> socket -> file over 127.0.0.1: what the copy is measured against.
bool plain_copy(const fs::path& from, const fs::path& to) {
  int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof sa;
  if (::bind(listener, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(listener, 1) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
    ::close(listener);
    return false;
  }
  bool received = false;
  std::thread receiver([&] {
    int s = ::accept(listener, nullptr, nullptr);
    int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    std::vector<char> buffer(kPlainBlock);
    ssize_t n;
    bool ok = s >= 0 && out >= 0;
    while (ok && (n = ::recv(s, buffer.data(), buffer.size(), 0)) > 0) ok = ::write(out, buffer.data(), size_t(n)) == n;
    received = ok && ::fsync(out) == 0;
    if (out >= 0) ::close(out);
    if (s >= 0) ::close(s);
  });
  int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 && in >= 0;
  std::vector<char> buffer(kPlainBlock);
  ssize_t n;
  while (ok && (n = ::read(in, buffer.data(), buffer.size())) > 0)
    for (ssize_t done = 0; ok && done < n;) {
      const ssize_t w = ::send(s, buffer.data() + done, size_t(n - done), MSG_NOSIGNAL);
      ok = w > 0;
      done += w > 0 ? w : 0;
    }
  if (in >= 0) ::close(in);
  ::close(s);
  receiver.join();
  ::close(listener);
  return ok && received;
}

void BM_PlainSocketCopy(benchmark::State& state) {
  Work& w = work();
  if (!w.error.empty()) return state.SkipWithError(w.error.c_str());
  for (auto _ : state)
    if (!plain_copy(w.dir / "alice" / "letter.cms", w.dir / "copy" / "letter.cms"))
      return state.SkipWithError("the plain socket copy failed");
  state.SetBytesProcessed(int64_t(state.iterations() * w.message_size));
}

void BM_StoreSend(benchmark::State& state) {
  Work& w = work();
  if (!w.error.empty()) return state.SkipWithError(w.error.c_str());
  std::string failure;
  for (auto _ : state) {
    const std::string name = w.send(&failure);
    if (name.empty()) return state.SkipWithError(failure.c_str());
    state.PauseTiming();
    const int rc = w.receive(name);  // keeps bob's inbox small
    state.ResumeTiming();
    if (rc) return state.SkipWithError(("clearing the inbox failed: " + std::to_string(rc)).c_str());
  }
  state.SetBytesProcessed(int64_t(state.iterations() * w.message_size));
}

void BM_StoreReceive(benchmark::State& state) {
  Work& w = work();
  if (!w.error.empty()) return state.SkipWithError(w.error.c_str());
  std::string failure;
  for (auto _ : state) {
    state.PauseTiming();
    const std::string name = w.send(&failure);
    state.ResumeTiming();
    if (name.empty()) return state.SkipWithError(failure.c_str());
    if (int rc = w.receive(name)) return state.SkipWithError(("receive failed: " + std::to_string(rc)).c_str());
  }
  state.SetBytesProcessed(int64_t(state.iterations() * w.message_size));
}

BENCHMARK(BM_PlainSocketCopy)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StoreSend)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StoreReceive)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
BENCHMARK_MAIN();
