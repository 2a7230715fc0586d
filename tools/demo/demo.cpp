// demo: the local demonstration. Loads the built library as the client does,
// finds the registered provider and reports what the build holds.
//   demo [APP_DIR]
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "quenby.h"

#include "platform/cp1251.h"
#include "platform/modules.h"
#include "platform/registry.h"
#include "platform/version_note.h"

// Exercises the built library from outside: main loads it, looks up the provider's image path in
// the registry and, when both are there, makes a temporary folder of test certificates and key
// containers that the two demonstrations share. The archive part must run first, because it leaves
// demo.cms in that folder and the store part sends that very file. Settings reach the library and
// the spawned programs through environment variables, so each is set before the step that needs
// it. Failures are printed where they occur and handed back as counts, which main turns into the
// exit status.
extern char** environ;

namespace fs = std::filesystem;

// Runs a program without a shell, its output discarded; true when it
// exits with 0.
static bool run_quietly(const std::vector<std::string>& argv) {
  // posix_spawn wants an array of non-const pointers ended by a null. The pointers borrow the
  // strings of argv, which must outlive the call.
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // File actions run in the order they are added: descriptor 1 is opened on /dev/null first, then
  // copied to 2. The other way round, stderr would still go to the caller's stdout.
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  int status = 0;
  // The order of the tests matters: after a failed spawn pid is still 0, and waitpid(0) would wait
  // for some other child of the process group. A program ended by a signal gives false, since
  // WIFEXITED is then false.
  return rc == 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Declares a local pointer named like the exported function and typed from its declaration in
// quenby.h, so the calls below read as plain calls but go through the loaded module. The :: is
// needed, because inside its own initializer the bare name already means the new variable.
#define API(name) auto name = reinterpret_cast<decltype(&::name)>(lib.symbol(#name))

// Packs a folder as alice, enveloped for bob and herself and signed, then
// opens it as bob and shows the signer and the members.
static int archive_demo(const platform::Module& lib, const fs::path& pki, const fs::path& folder) {
  API(CArchCreate); API(CArchAddCertificate); API(CArchInitCrypt); API(CArchSetRecipients); API(CArchListDir);
  API(CArchAddListFile); API(CArchClose); API(CArchOpen); API(CArchSetParam); API(CArchListArchFile);
  API(CArchExtrListFile); API(CArchGetSignInfo); API(CArchLastError);
  if (!CArchCreate || !CArchGetSignInfo) return 1;
  // Reads a whole file. file_size throws if the path does not exist, and a short read gives an
  // empty vector instead of a partly filled one.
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
  // The comma expression prints the message and then yields 1 as the return value; the same form
  // is used for the other early returns.
  if (int rc = CArchCreate(&h, 3, path.c_str(), nullptr, 0)) return std::printf("archive    create: %d\n", rc), 1;
  const auto bob_cert = bytes(pki / "bob-exch.der");
  CArchAddCertificate(h, bob_cert.data(), uint32_t(bob_cert.size()));
  const char* names[] = {bob, alice};
  const CArchFileEntry* list = nullptr;
  uint32_t count = 0;
  // Each step runs only while rc is 0, so the first error code survives to the report below, and
  // list and count are used only after CArchListDir has filled them.
  int rc = CArchInitCrypt(h, "alice", alice);
  if (rc == 0) rc = CArchSetRecipients(h, names, 2);
  if (rc == 0) rc = CArchListDir(h, folder.c_str(), 1, &list, &count);
  for (uint32_t i = 0; rc == 0 && i < count; ++i) rc = CArchAddListFile(h, &list[i]);
  if (rc) {
    // The detailed error is read through h, so this must come before CArchClose.
    std::printf("archive    packing failed: %d (%u)\n", rc, CArchLastError(h));
    CArchClose(h);
    return 1;
  }
  // Closing is a step of its own that can fail. The handle has been given up by then, so the
  // detail is asked for with a null handle.
  if ((rc = CArchClose(h)) != 0) return std::printf("archive    close: %d (%u)\n", rc, CArchLastError(nullptr)), 1;
  std::printf("archive    %s packed by alice for bob and alice, %u entries\n", path.c_str(), count);

  uint32_t flags = 0;
  if ((rc = CArchOpen(&h, &flags, path.c_str())) != 0) return std::printf("archive    open: %d\n", rc), 1;
  const auto alice_sig = bytes(pki / "alice-sig.der");
  // alice signed the archive, so it is her signature certificate that is handed over, before the
  // signers are asked for. store_demo uses the same parameter for bob's.
  CArchSetParam(h, 15, alice_sig.data(), uint32_t(alice_sig.size()), nullptr);
  rc = CArchInitCrypt(h, "bob", bob);
  if (rc == 0) rc = CArchListArchFile(h, &list, &count);
  // Lies inside the temporary folder, so main's clean-up removes the extracted files too.
  const fs::path out = pki / "extracted";
  for (uint32_t i = 0; rc == 0 && i < count; ++i) {
    rc = CArchExtrListFile(h, &list[i], out.c_str(), 1);
    if (rc == 0)
      std::printf("  %-4s %-30s %u bytes\n", list[i].is_file ? "file" : "dir",
                  platform::cp1251_to_utf8(list[i].name).c_str(), list[i].size);
  }
  // From here on count is the number of signers, no longer the number of entries.
  const CArchSignerInfo* signers = nullptr;
  if (rc == 0) rc = CArchGetSignInfo(h, &signers, &count);
  for (uint32_t i = 0; rc == 0 && i < count; ++i)
    std::printf("signer     %s, %s, %s\n", platform::cp1251_to_utf8(signers[i].name).c_str(), signers[i].signing_time_text,
                signers[i].valid ? "valid" : "NOT valid");
  if (rc) std::printf("archive    reading as bob failed: %d (%u)\n", rc, CArchLastError(h));
  CArchClose(h);
  return rc ? 1 : 0;
}

// build/bin/teststore on 127.0.0.1 with a free port, run as `container`;
// stopped and waited for when the object goes.
class StoreServer {
 public:
  // Starts the server and returns once its port is known, the child has exited or the wait has run
  // out: 200 rounds of 50 ms, about 10 seconds. The constructor reports no error itself; a port of
  // 0 tells the caller that the start failed.
  StoreServer(const fs::path& bin, const fs::path& work, const fs::path& pki, const std::string& container) {
    const fs::path port_file = work / "store.port";
    fs::create_directories(work / "store-root");
    std::vector<std::string> argv = {(bin / "teststore").string(), "--root",    (work / "store-root").string(),
                                     "--address",                  "127.0.0.1", "--port-file",
                                     port_file.string(),           "--certs",   pki.string(),
                                     "--idle",                     "30",        "--max-run",
                                     "110",                        "--container", container};
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // The path is a temporary that dies with this statement, which works because addopen copies
    // the string.
    posix_spawn_file_actions_addopen(&fa, 1, (work / "teststore.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    // With pid_ at -1 the wait loop below does not run and stop() does nothing.
    if (posix_spawn(&pid_, args[0], &fa, nullptr, args.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    for (int i = 0; pid_ > 0 && i < 200; ++i) {
      std::error_code ec;
      if (fs::exists(port_file, ec)) {
        std::ifstream in(port_file);
        // A file that exists but is still empty fails the extraction, port_ stays 0 and the next
        // round tries again.
        if (in >> port_ && port_ > 0) break;
      }
      int status = 0;
      // WNOHANG makes this a poll. A child that has already exited is reaped here, and pid_ is
      // cleared so that stop() does not signal a process number that is no longer ours.
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  ~StoreServer() { stop(); }
  // A copy would hold the same pid_, and both objects would signal and reap it.
  StoreServer(const StoreServer&) = delete;
  StoreServer& operator=(const StoreServer&) = delete;
  int port() const { return port_; }
  // May be called more than once: store_demo calls it at its end and the destructor calls it
  // again. It blocks until the child has exited.
  void stop() {
    // The guard is essential, as kill with -1 would signal every process the user is allowed to
    // signal.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
};

// The party of the test PKI that acts as the store server: the first of a
// few candidates the PKI holds an exchange certificate for.
static std::string store_party(const fs::path& pki) {
  std::ifstream index(pki / "index.txt");
  std::string file, kind, party, key_kind, serial;
  std::vector<std::string> exchange;
  // Five words separated by white space make a row; reading ends at the first incomplete one.
  while (index >> file >> kind >> party >> key_kind >> serial)
    if (key_kind == "exchange") exchange.push_back(party);
  // The outer loop runs over the names, so their order decides and not that of the index: with bob
  // listed before directory, directory is returned. No match gives an empty string, which
  // store_demo reports as a failure.
  for (const char* name : {"store", "directory", "bob"})
    for (const auto& p : exchange)
      if (p == name) return p;
  return {};
}

// Turns the library's 8-bit text into one line of UTF-8. For "a\r\nb" the break is found at 1, the
// text becomes "a / b", and the search goes on from 1; the replacement holds no line break, so the
// loop ends. A lone \r or \n is left as it is.
static std::string printable(const char* text) {
  std::string out = platform::cp1251_to_utf8(text);
  for (size_t i = 0; (i = out.find("\r\n", i)) != std::string::npos;) out.replace(i, 2, " / ");
  return out;
}

// The store road: alice sends the message packed above through the test
// store server, bob lists his inbox and receives it (the library checks it
// and leaves bob's signed confirmation on the server), the confirmation is
// checked on its own and the message deleted.
static int store_demo(const platform::Module& lib, const fs::path& pki) {
  API(SetVerify); API(CArchOpen); API(CArchSetParam); API(CArchClose);
  API(qcOpenRemote); API(qcOpenLocal); API(qcClose); API(qcList); API(qcCopyMessage); API(qcDelMessage);
  API(qcCheckConfirm); API(qcGetLastError); API(qcGetErrorString);
  if (!SetVerify || !qcOpenRemote || !qcCopyMessage || !qcCheckConfirm || !qcDelMessage)
    return std::printf("store      exports missing\n"), 1;
  const char* alice_dn = "C=RU;O=Test Network;CN=\xC0\xEB\xE8\xF1\xE0 \xC8\xE2\xE0\xED\xEE\xE2\xE0";
  const char* bob_dn = "C=RU;O=Test Network;CN=\xC1\xEE\xF0\xE8\xF1 \xCF\xE5\xF2\xF0\xEE\xE2";
  // The link names the running program itself, so its neighbour teststore is found whatever the
  // current directory is.
  const fs::path bin = fs::canonical("/proc/self/exe").parent_path();
  const fs::path work = pki / "store";
  std::error_code ec;
  for (const char* d : {"alice", "bob"}) fs::create_directories(work / d, ec);
  const char* name = "letter.cms";
  fs::copy_file(pki / "demo.cms", work / "alice" / name, ec);
  if (ec) return std::printf("store      no message to send: %s\n", ec.message().c_str()), 1;

  const std::string party = store_party(pki);
  if (party.empty()) return std::printf("store      the test PKI holds no party for the server\n"), 1;
  // Lives until the function returns, so each early return below also stops the server through the
  // destructor.
  StoreServer server(bin, work, pki, party);
  if (server.port() == 0) return std::printf("store      teststore did not start (see %s)\n", (work / "teststore.log").c_str()), 1;
  std::printf("store      teststore on 127.0.0.1:%d as %s\n", server.port(), party.c_str());
  int32_t ext = 0;
  if (int rc = SetVerify("alice", nullptr, 0, 0, &ext)) return std::printf("store      SetVerify: %d (%d)\n", rc, ext), 1;

  // Prints one failure and returns 1, so the result can be returned directly or added to failures.
  // A handle passed in must still be open, because the detail is read from it; without one the
  // detail is 0.
  auto error = [&](const char* what, int rc, QcHandle h) {
    char text[512] = {};
    const uint32_t detail = h ? qcGetLastError(h) : 0;
    if (qcGetErrorString) qcGetErrorString(rc, detail, text, sizeof text, 1);
    std::printf("store      %s: %d (%u) %s\n", what, rc, detail, printable(text).c_str());
    return 1;
  };
  const std::string port = std::to_string(server.port());
  auto open_remote = [&](const char* container, const char* dn, QcHandle* out, char* banner) {
    return qcOpenRemote(out, "127.0.0.1", port.c_str(), container, dn, 0, 10, 60, banner, "", 0, 0, 0, "", 0, "", "",
                        "");
  };
  int failures = 0;
  const uint8_t* block = nullptr;
  int32_t length = 0;
  char text[QC_CONFIRM_TEXT_SIZE] = {};
  char banner[QC_BANNER_SIZE] = {};

  // alice sends, local to remote (destination first).
  QcHandle alice = nullptr, alice_local = nullptr;
  if (int rc = open_remote("alice", alice_dn, &alice, banner)) return error("alice cannot connect", rc, nullptr);
  std::printf("store      alice connected to %s\n", printable(banner).c_str());
  if (int rc = qcOpenLocal(&alice_local, (work / "alice").c_str())) {
    qcClose(alice);
    return error("alice's local folder", rc, nullptr);
  }
  if (int rc = qcCopyMessage(alice, name, alice_local, &block, &length, text)) {
    failures += error("alice sending", rc, alice);
  } else {
    std::printf("store      alice sent %s (%ju bytes); the server confirms \"%s\" (%d signed bytes)\n", name,
                uintmax_t(fs::file_size(work / "alice" / name)), printable(text).c_str(), length);
  }
  qcClose(alice);
  qcClose(alice_local);
  // Without a sent message there is nothing for bob to receive.
  if (failures) return failures;

  // bob lists his inbox and receives, remote to local.
  QcHandle bob = nullptr, bob_local = nullptr;
  if (int rc = open_remote("bob", bob_dn, &bob, banner)) return error("bob cannot connect", rc, nullptr);
  if (int rc = qcOpenLocal(&bob_local, (work / "bob").c_str())) {
    qcClose(bob);
    return error("bob's local folder", rc, nullptr);
  }
  const QcListEntry* list = nullptr;
  int32_t count = 0;
  if (int rc = qcList(bob, "N", &list, &count)) {
    failures += error("bob's listing", rc, bob);
  } else {
    std::printf("store      bob's inbox holds %d message(s)\n", count);
    for (int32_t i = 0; i < count; ++i)
      std::printf("  %-4s %-30s %u bytes\n", list[i].is_file ? "file" : "dir", printable(list[i].name).c_str(),
                  list[i].size);
  }
  // The detail of a failure is asked of bob_local, the destination, just as it was asked of
  // alice's remote session when she was sending.
  if (failures == 0) {
    if (int rc = qcCopyMessage(bob_local, name, bob, &block, &length, text))
      failures += error("bob receiving", rc, bob_local);
    else
      std::printf("store      bob received %s (%ju bytes), checked: \"%s\"; his confirmation (%d signed bytes) is on the server\n",
                  name, uintmax_t(fs::file_size(work / "bob" / name, ec)), printable(text).c_str(), length);
  }

  // bob's confirmation, as the server keeps it beside the message, checked
  // on its own; bob's signature certificate goes into the library's cache
  // first (there is no directory here).
  if (failures == 0) {
    // Searched at any depth under the server's root by file name, here "CONFIRMATION::letter.cms".
    // If the folder cannot be read the loop ends, the path stays empty and the case below reports
    // the confirmation as not found.
    fs::path confirmation;
    for (const auto& e : fs::recursive_directory_iterator(work / "store-root", ec))
      if (e.path().filename() == std::string("CONFIRMATION::") + name) confirmation = e.path();
    std::string bytes;
    if (!confirmation.empty()) {
      std::ifstream in(confirmation, std::ios::binary);
      bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    CArchHandle h = nullptr;
    uint32_t flags = 0;
    // The received message is opened only to get a handle for the certificate call. A failure here
    // is not counted; qcCheckConfirm decides the outcome.
    if (CArchOpen && CArchOpen(&h, &flags, (work / "bob" / name).c_str()) == 0) {
      std::ifstream in(pki / "bob-sig.der", std::ios::binary);
      const std::string sig((std::istreambuf_iterator<char>(in)), {});
      CArchSetParam(h, 15, sig.data(), uint32_t(sig.size()), nullptr);
      CArchClose(h);
    }
    const CmsSignInfo* info = nullptr;
    if (bytes.empty()) {
      std::printf("store      bob's confirmation not found on the server\n");
      ++failures;
    } else if (int rc = qcCheckConfirm(bob_dn, reinterpret_cast<const uint8_t*>(bytes.data()), int32_t(bytes.size()),
                                       &info)) {
      failures += error("qcCheckConfirm of bob's confirmation", rc, nullptr);
    } else {
      // The content comes with a length, so the copy is made by length and does not rely on a
      // closing zero.
      const std::string content(reinterpret_cast<const char*>(info->content), size_t(info->content_length));
      std::printf("store      qcCheckConfirm: bob's confirmation is valid, it says \"%s\"\n", printable(content.c_str()).c_str());
    }
  }
  if (failures == 0) {
    if (int rc = qcDelMessage(bob, name)) {
      failures += error("qcDelMessage", rc, bob);
    } else {
      // A zero return from the deletion is not enough: the inbox is listed again, and finding the
      // name there adds a failure. The names are compared as std::string because == on two char
      // pointers would compare addresses.
      bool listed = false;
      count = 0;
      if (qcList(bob, "N", &list, &count) == 0)
        for (int32_t i = 0; i < count; ++i) listed = listed || std::string(list[i].name) == name;
      std::printf("store      qcDelMessage: %s deleted, %s\n", name,
                  listed ? "STILL LISTED" : "no longer in bob's inbox");
      failures += listed ? 1 : 0;
    }
  }
  qcClose(bob);
  qcClose(bob_local);
  // Stopped explicitly, after both handles are closed, so that the next line is true when it is
  // printed.
  server.stop();
  std::printf("store      teststore stopped\n");
  return failures;
}

// A file without a version note is shown with a placeholder and does not count as a failure.
static void show_module(const char* title, const fs::path& file) {
  auto note = platform::read_version_note(file);
  std::printf("%-10s %s %s\n", title, file.c_str(), note ? note->version.c_str() : "(no version note)");
}

int main(int argc, char** argv) {
  // Done before the first platform call; programs spawned later inherit it through environ.
  if (argc > 1) ::setenv("PELMORA_APP_DIR", argv[1], 1);
  int failures = 0;

  fs::path lib_path = platform::module_path("lib\\libquenby.dll");
  platform::Module lib;
  if (lib.load(lib_path)) {
    show_module("library", lib_path);
  } else {
    std::printf("library    cannot load %s: %s\n", lib_path.c_str(), lib.error().c_str());
    // Counted but not final: the provider is still reported, while lib.loaded() keeps the
    // demonstrations from running.
    ++failures;
  }

  const char* key = "SOFTWARE\\Microsoft\\Cryptography\\Defaults\\Provider\\Velkor CSP";
  auto image = platform::Registry::get_string(platform::Hive::LocalMachine, key, "Image Path");
  if (!image) {
    std::printf("provider   not registered\n");
    ++failures;
  } else if (!fs::exists(*image)) {
    // Registered without a file on disk is not a failure, so the run can still end with OK
    // although the demonstrations are skipped.
    std::printf("provider   registered as %s, not built yet\n", image->c_str());
  } else {
    show_module("provider", *image);
    if (lib.loaded()) {
      // A test PKI of our own: certificates and key containers.
      const fs::path bin = fs::canonical("/proc/self/exe").parent_path();
      // mkdtemp writes the final name over the X's, so this has to be a writable array and not a
      // pointer to a literal.
      char tmpl[] = "/tmp/quenby-demo-XXXXXX";
      const fs::path pki = ::mkdtemp(tmpl) ? fs::path(tmpl) : fs::path();
      ::setenv("CSP_TOOL", (bin / "csp-tool").c_str(), 1);
      // An empty path means mkdtemp failed, and it is tested first so that test-pki is never
      // started without a folder. CSP_TOOL is set beforehand because the child gets its
      // environment when it is spawned.
      if (pki.empty() || !run_quietly({(bin / "test-pki").string(), pki.string()})) {
        std::printf("test PKI   cannot be made\n");
        ++failures;
      } else {
        std::printf("test PKI   %s\n", pki.c_str());
        ::setenv("PELMORA_CSP_ROOT", (pki / "containers").c_str(), 1);
        // The user's settings of this run stay in the temporary folder.
        ::setenv("PELMORA_REGISTRY_ROOT", (pki / "user").c_str(), 1);
        const fs::path src = fs::path(PELMORA_SOURCE_DIR) / "docs";
        // If the source tree has no docs folder, the program's own folder is packed instead.
        const int archive_failures = archive_demo(lib, pki, fs::exists(src) ? src : bin);
        failures += archive_failures;
        if (archive_failures == 0) failures += store_demo(lib, pki);
      }
      std::error_code ec;
      // Also runs when test-pki failed, to remove what it left. The error code overload keeps a
      // failed clean-up from throwing and changing the result.
      if (!pki.empty()) fs::remove_all(pki, ec);
    }
  }
  std::printf(failures ? "demo: FAILED\n" : "demo: OK\n");
  // Reduced to 0 or 1, since an exit status keeps only the low eight bits and a count of 256 would
  // read as success.
  return failures ? 1 : 0;
}
