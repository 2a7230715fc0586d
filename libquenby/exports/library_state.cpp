#include "exports/library_state.h"

#include <mutex>
#include <optional>

#include "core/unload_list.h"
#include "exports/handle_list.h"
#include "platform/version_note.h"
#include "provider/cert_cache.h"
#include "provider/crt_verify.h"
#include "provider/csp_loader.h"

namespace quenby {
namespace {

// Made by static initialisation, before the start-up steps run, and
// destroyed when the library is unloaded. (The provider, SASL and TLS load
// locks are the constant-initialised locks of their loaders.)
TStringQueue g_failed_lookup_hosts;

std::once_flag g_identification_once;
std::string* g_identification = nullptr;  // freed at unload

std::filesystem::path library_file() {
  return platform::module_file_of(reinterpret_cast<const void*>(&library_attach));
}

std::filesystem::path provider_file() {
  char path[kCspImagePathSize];
  if (csp_read_image_path(path) != 0) return {};
  return csp_module_file(path);
}

void build_identification() {
  g_identification = freed_at_unload(new std::string(build_client_identification(platform::self_executable(), library_file(), provider_file())));
}

}  // namespace

std::string file_version_text(const std::filesystem::path& file) {
  if (file.empty()) return {};
  const std::optional<platform::VersionNote> note = platform::read_version_note(file);
  return note ? note->version : std::string();
}

std::string build_client_identification(const std::filesystem::path& app, const std::filesystem::path& lib,
                                         const std::filesystem::path& csp) {
  std::string text;
  const struct {
    const char* tag;
    const std::filesystem::path& file;
  } pieces[] = {{" APP=[", app}, {" LIB=[", lib}, {" CSP=[", csp}};
  for (const auto& p : pieces) {
    const std::string version = file_version_text(p.file);
    // A version that does not fit is left out rather than cut: a cut
    // version would name another build.
    if (version.empty() || version.size() > kVersionTextMax) continue;
    std::string piece = std::string(p.tag) + version + "]";
    if (text.size() + piece.size() > kClientIdentificationMax) continue;
    text += piece;
  }
  return text;
}

const std::string& ClientIdentification() {
  std::call_once(g_identification_once, build_identification);
  return *g_identification;
}

TStringQueue& failed_lookup_hosts() { return g_failed_lookup_hosts; }

void library_attach() {
  // Winsock has no counterpart here: sockets need no start or stop.
  archive_handles();
  store_handles();
  process_cert_cache();
  process_crt_verify();
  // In the loaded library the text is built now. A program that links the
  // library's objects directly (the tests) builds it on first use instead,
  // rather than read its own large file at every start.
  if (library_file() != platform::self_executable()) ClientIdentification();
}

namespace {
// The loader runs these when the library is attached to a process and when
// it is detached (unloaded, or the process ends): the process-wide objects
// go with the library, so unloading and loading it again leaks nothing.
__attribute__((constructor)) void on_library_load() { library_attach(); }
__attribute__((destructor)) void on_library_unload() { run_unload_list(); }
}  // namespace

}  // namespace quenby
