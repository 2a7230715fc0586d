// demo: the local demonstration. Loads the built library as the client does,
// finds the registered provider and reports what the build holds.
//   demo [APP_DIR]
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "quenby.h"

#include "platform/cp1251.h"
#include "platform/modules.h"
#include "platform/registry.h"
#include "platform/version_note.h"

extern char** environ;

namespace fs = std::filesystem;

// Runs a program without a shell, its output discarded; true when it
// exits with 0.
static bool run_quietly(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  int status = 0;
  return rc == 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

#define API(name) auto name = reinterpret_cast<decltype(&::name)>(lib.symbol(#name))

// Packs a folder as alice, enveloped for bob and herself and signed, then
// opens it as bob and shows the signer and the members.
static int archive_demo(const platform::Module& lib, const fs::path& pki, const fs::path& folder) {
  API(CArchCreate); API(CArchAddCertificate); API(CArchInitCrypt); API(CArchSetRecipients); API(CArchListDir);
  API(CArchAddListFile); API(CArchClose); API(CArchOpen); API(CArchSetParam); API(CArchListArchFile);
  API(CArchExtrListFile); API(CArchGetSignInfo); API(CArchLastError);
  if (!CArchCreate || !CArchGetSignInfo) return 1;
  auto bytes = [](const fs::path& p) {
    std::vector<uint8_t> b(fs::file_size(p));
    if (FILE* f = std::fopen(p.c_str(), "rb")) {
      if (std::fread(b.data(), 1, b.size(), f) != b.size()) b.clear();
      std::fclose(f);
    }
    return b;
  };
  const char* alice = "CN=\xC0\xEB\xE8\xF1\xE0 \xC8\xE2\xE0\xED\xEE\xE2\xE0;O=Test Network;C=RU";
  const char* bob = "CN=\xC1\xEE\xF0\xE8\xF1 \xCF\xE5\xF2\xF0\xEE\xE2;O=Test Network;C=RU";
  const std::string path = (pki / "demo.cms").string();
  CArchHandle h = nullptr;
  if (int rc = CArchCreate(&h, 3, path.c_str(), nullptr, 0)) return std::printf("archive    create: %d\n", rc), 1;
  const auto bob_cert = bytes(pki / "bob-exch.der");
  CArchAddCertificate(h, bob_cert.data(), uint32_t(bob_cert.size()));
  const char* names[] = {bob, alice};
  const CArchFileEntry* list = nullptr;
  uint32_t count = 0;
  int rc = CArchInitCrypt(h, "alice", alice);
  if (rc == 0) rc = CArchSetRecipients(h, names, 2);
  if (rc == 0) rc = CArchListDir(h, folder.c_str(), 1, &list, &count);
  for (uint32_t i = 0; rc == 0 && i < count; ++i) rc = CArchAddListFile(h, &list[i]);
  if (rc) {
    std::printf("archive    packing failed: %d (%u)\n", rc, CArchLastError(h));
    CArchClose(h);
    return 1;
  }
  if ((rc = CArchClose(h)) != 0) return std::printf("archive    close: %d (%u)\n", rc, CArchLastError(nullptr)), 1;
  std::printf("archive    %s packed by alice for bob and alice, %u entries\n", path.c_str(), count);

  uint32_t flags = 0;
  if ((rc = CArchOpen(&h, &flags, path.c_str())) != 0) return std::printf("archive    open: %d\n", rc), 1;
  const auto alice_sig = bytes(pki / "alice-sig.der");
  CArchSetParam(h, 15, alice_sig.data(), uint32_t(alice_sig.size()), nullptr);
  rc = CArchInitCrypt(h, "bob", bob);
  if (rc == 0) rc = CArchListArchFile(h, &list, &count);
  const fs::path out = pki / "extracted";
  for (uint32_t i = 0; rc == 0 && i < count; ++i) {
    rc = CArchExtrListFile(h, &list[i], out.c_str(), 1);
    if (rc == 0)
      std::printf("  %-4s %-30s %u bytes\n", list[i].is_file ? "file" : "dir",
                  platform::cp1251_to_utf8(list[i].name).c_str(), list[i].size);
  }
  const CArchSignerInfo* signers = nullptr;
  if (rc == 0) rc = CArchGetSignInfo(h, &signers, &count);
  for (uint32_t i = 0; rc == 0 && i < count; ++i)
    std::printf("signer     %s, %s, %s\n", platform::cp1251_to_utf8(signers[i].name).c_str(), signers[i].signing_time_text,
                signers[i].valid ? "valid" : "NOT valid");
  if (rc) std::printf("archive    reading as bob failed: %d (%u)\n", rc, CArchLastError(h));
  CArchClose(h);
  return rc ? 1 : 0;
}

static void show_module(const char* title, const fs::path& file) {
  auto note = platform::read_version_note(file);
  std::printf("%-10s %s %s\n", title, file.c_str(), note ? note->version.c_str() : "(no version note)");
}

int main(int argc, char** argv) {
  if (argc > 1) ::setenv("PELMORA_APP_DIR", argv[1], 1);
  int failures = 0;

  fs::path lib_path = platform::module_path("lib\\libquenby.dll");
  platform::Module lib;
  if (lib.load(lib_path)) {
    show_module("library", lib_path);
  } else {
    std::printf("library    cannot load %s: %s\n", lib_path.c_str(), lib.error().c_str());
    ++failures;
  }

  const char* key = "SOFTWARE\\Microsoft\\Cryptography\\Defaults\\Provider\\Velkor CSP";
  auto image = platform::Registry::get_string(platform::Hive::LocalMachine, key, "Image Path");
  if (!image) {
    std::printf("provider   not registered\n");
    ++failures;
  } else if (!fs::exists(*image)) {
    std::printf("provider   registered as %s, not built yet\n", image->c_str());
  } else {
    show_module("provider", *image);
    if (lib.loaded()) {
      // A test PKI of our own: certificates and key containers.
      const fs::path bin = fs::canonical("/proc/self/exe").parent_path();
      char tmpl[] = "/tmp/quenby-demo-XXXXXX";
      const fs::path pki = ::mkdtemp(tmpl) ? fs::path(tmpl) : fs::path();
      ::setenv("CSP_TOOL", (bin / "csp-tool").c_str(), 1);
      if (pki.empty() || !run_quietly({(bin / "test-pki").string(), pki.string()})) {
        std::printf("test PKI   cannot be made\n");
        ++failures;
      } else {
        std::printf("test PKI   %s\n", pki.c_str());
        ::setenv("PELMORA_CSP_ROOT", (pki / "containers").c_str(), 1);
        const fs::path src = fs::path(PELMORA_SOURCE_DIR) / "docs";
        failures += archive_demo(lib, pki, fs::exists(src) ? src : bin);
      }
      std::error_code ec;
      if (!pki.empty()) fs::remove_all(pki, ec);
    }
  }
  std::printf(failures ? "demo: FAILED\n" : "demo: OK\n");
  return failures ? 1 : 0;
}
