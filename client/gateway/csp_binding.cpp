/*
 * Finds the provider module through the machine registry, checks the file and its folder, loads it
 * and keeps its entry points in one process-wide binding. LoadCspModule must succeed first: until
 * then the pointers behind Csp() are null, and the helpers that take a context return false or an
 * empty list instead of calling through them. The path goes from ReadCspImagePath through
 * module_file to bind_module, which publishes the pointers only once the whole set has resolved.
 */
#include "gateway/csp_binding.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <optional>

#include "foundation/logger.h"
#include "gateway/cert_reader.h"
#include "platform/modules.h"
#include "platform/registry.h"

namespace {

struct Binding {
  platform::Module module;
  CspEntryPoints fn;
  bool loaded = false;
};

Binding& binding() {
  static Binding b;
  return b;
}

// The module is code run in the user's process: it must not be replaceable
// by anyone but its owner, and its owner must be root or this user.
bool safe_owner_and_mode(const std::filesystem::path& p) {
  struct stat st{};
  if (::stat(p.c_str(), &st) != 0) return false;
  if (st.st_mode & (S_IWGRP | S_IWOTH)) return false;
  return st.st_uid == 0 || st.st_uid == ::geteuid();
}

std::optional<std::filesystem::path> module_file(const char* image_path) {
  std::filesystem::path p(image_path);
  // A relative path is resolved by platform::module_path, not against the current directory.
  if (!p.is_absolute()) p = platform::module_path(image_path);
  std::error_code ec;
  // Links are resolved first, so the checks below look at the real file and the folder that really
  // holds it.
  std::filesystem::path real = std::filesystem::canonical(p, ec);
  if (ec || !std::filesystem::is_regular_file(real, ec)) return std::nullopt;
  // The folder counts as much as the file: whoever can write to it can put another file under the
  // same name.
  if (!safe_owner_and_mode(real) || !safe_owner_and_mode(real.parent_path())) {
    LogMessage(false, 'E', 1024, "Provider module refused (writable by others or foreign owner): %s",
               real.c_str());
    return std::nullopt;
  }
  return real;
}

bool bind_module() {
  Binding& b = binding();
  char path[kCspImagePathSize];
  if (ReadCspImagePath(path) != 0) return false;
  std::optional<std::filesystem::path> file = module_file(path);
  if (!file || !b.module.load(*file)) return false;
  static const char* const names[] = {
#define CLIENT_CSP_NAME(name) #name,
      CLIENT_CSP_ENTRY_POINTS(CLIENT_CSP_NAME)
#undef CLIENT_CSP_NAME
  };
  // Filled locally and copied into the binding at the end, so a module that lacks a name leaves
  // Csp() all null.
  CspEntryPoints fn;
  void** slots[] = {
#define CLIENT_CSP_SLOT(name) reinterpret_cast<void**>(&fn.name),
      CLIENT_CSP_ENTRY_POINTS(CLIENT_CSP_SLOT)
#undef CLIENT_CSP_SLOT
  };
  // Both arrays expand from the same macro, so names[i] belongs to slots[i]; an entry point added
  // to the list must change this count too.
  static_assert(std::size(names) == 17 && std::size(slots) == 17);
  // A missing name would be called through null later: refuse the module.
  if (int missing = b.module.bind(names, slots)) {
    // bind gives the position of the missing name counted from 1, with 0 for success, hence the
    // minus one.
    LogMessage(false, 'E', 256, "Provider module: entry point %s not found", names[missing - 1]);
    return false;
  }
  b.fn = fn;
  b.loaded = true;
  return true;
}

}  // namespace

// The reference is to the binding's own member, so a caller that keeps it sees later binding and
// unloading.
const CspEntryPoints& Csp() { return binding().fn; }
bool CspBound() { return binding().loaded; }

int ReadCspImagePath(char* buffer) {
  // Zeroing the whole buffer supplies the terminator for the memcpy below and leaves an empty
  // string on results 1 and 2.
  std::memset(buffer, 0, kCspImagePathSize);
  if (!platform::Registry::key_exists(platform::Hive::LocalMachine, CSP_REGISTRY_KEY)) return 1;
  std::optional<platform::RegValue> v =
      platform::Registry::get(platform::Hive::LocalMachine, CSP_REGISTRY_KEY, CSP_REGISTRY_PATH_VALUE);
  if (!v) return 2;
  std::string data = v->data;
  // Registry data may carry its terminator; the text ends at the first NUL.
  if (const size_t nul = data.find('\0'); nul != std::string::npos) data.resize(nul);
  // 255 bytes and the terminator: a longer path cannot be read whole.
  if (data.empty() || data.size() >= kCspImagePathSize) return 2;
  std::memcpy(buffer, data.data(), data.size());
  return 0;
}

bool LoadCspModule(csp_prov_t* context) {
  *context = 0;
  // A failed bind leaves loaded false, so the next call reads the registry and tries again.
  if (!binding().loaded && !bind_module()) return false;
  return Csp().CPAcquireContext(context, nullptr, CSP_VERIFY_CONTEXT, nullptr) != 0;
}

bool CspNextContainer(csp_prov_t context, char* buffer) {
  if (!context || !CspBound()) return false;
  // Flags stay 0 here, so the position in the list is the context's own; a new listing takes a new
  // context.
  uint32_t len = kCspContainerNameSize;
  return Csp().CPGetProvParam(context, CSP_PP_ENUM_CONTAINERS, reinterpret_cast<uint8_t*>(buffer), &len, 0) != 0;
}

bool CspReleaseContext(csp_prov_t context) {
  if (!context || !CspBound()) return false;
  return Csp().CPReleaseContext(context, 0) != 0;
}

uint32_t CspLastError() {
  if (!CspBound()) return 0;
  // Starts at 0, so a query that writes nothing reads as no error.
  uint32_t err = 0, len = sizeof err;
  Csp().CPGetProvParam(0, CSP_PP_LAST_ERROR, reinterpret_cast<uint8_t*>(&err), &len, 0);
  return err;
}

std::vector<csp_key_record> CspKeyRecords(csp_prov_t context) {
  std::vector<csp_key_record> out;
  if (!context || !CspBound()) return out;
  const CspEntryPoints& f = Csp();
  size_t count = 0;
  uint32_t len = 0;
  for (uint32_t flags = CSP_ENUM_FIRST; f.CPGetProvParam(context, CSP_PP_ENUMKEYS, nullptr, &len, flags); flags = 0)
    ++count;
  out.resize(count);
  size_t filled = 0;
  // CSP_ENUM_FIRST restarts the enumeration for the second pass. Keys that appear after the count
  // are left out, and the final resize trims entries that could not be filled.
  for (uint32_t flags = CSP_ENUM_FIRST; filled < count; flags = 0) {
    len = sizeof(csp_key_record);
    if (!f.CPGetProvParam(context, CSP_PP_ENUMKEYS, reinterpret_cast<uint8_t*>(&out[filled]), &len, flags)) break;
    ++filled;
  }
  out.resize(filled);
  return out;
}

std::string CspSerialText(const csp_key_record& record) {
  if (!record.key_id) return {};
  // Serials are 32 bytes; the text buffers of the callers hold 511 characters.
  return HexText({record.key_id, record.key_id_len < 255 ? record.key_id_len : 255u});
}

bool DropPendingKey(const std::string& container, const uint8_t* serial) {
  if (!CspBound()) return false;
  const CspEntryPoints& f = Csp();
  csp_prov_t enum_ctx = 0, change_ctx = 0;
  f.CPAcquireContext(&enum_ctx, container.c_str(), kCspOpenContainer, nullptr);
  f.CPAcquireContext(&change_ctx, container.c_str(), kCspOpenContainer, nullptr);
  if (enum_ctx && change_ctx && serial) {
    for (const csp_key_record& rec : CspKeyRecords(enum_ctx)) {
      if (rec.status != CSP_KEY_STATUS_PENDING || !rec.key_id || rec.key_id_len < CSP_KEY_ID_LEN) continue;
      if (std::memcmp(rec.key_id, serial, CSP_KEY_ID_LEN) == 0)
        f.CPSetProvParam(change_ctx, CSP_PP_DROP_PENDING, rec.key_id, 0);
    }
  }
  if (enum_ctx) f.CPReleaseContext(enum_ctx, 0);
  return change_ctx && f.CPReleaseContext(change_ctx, 0) != 0;
}

void UnloadCspModuleForTests() {
  Binding& b = binding();
  b.fn = CspEntryPoints{};
  b.loaded = false;
  b.module.unload();
}
