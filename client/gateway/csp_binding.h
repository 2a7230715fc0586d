// The client's own binding of the cryptographic provider module: the 17
// entry points it calls, the container list of the settings dialog and the
// withdrawal of a pending key. The module is loaded once per process and
// stays loaded; all calls run on the GUI thread.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/csp_interface.h"

// The entry points in binding order.
#define CLIENT_CSP_ENTRY_POINTS(X) \
  X(CPAcquireContext)              \
  X(CPGetProvParam)                \
  X(CPSetProvParam)                \
  X(CPReleaseContext)              \
  X(CPGetUserKey)                  \
  X(CPSetKeyParam)                 \
  X(CPGetKeyParam)                 \
  X(CPGenRandom)                   \
  X(CPDestroyKey)                  \
  X(CPGenKey)                      \
  X(CPExportKey)                   \
  X(CPCreateHash)                  \
  X(CPHashData)                    \
  X(CPSignHash)                    \
  X(CPSetHashParam)                \
  X(CPDestroyHash)                 \
  X(CPGetHashParam)

struct CspEntryPoints {
#define CLIENT_CSP_FIELD(name) csp_##name##_fn name = nullptr;
  CLIENT_CSP_ENTRY_POINTS(CLIENT_CSP_FIELD)
#undef CLIENT_CSP_FIELD
};

// The bound entry points; all null until LoadCspModule has bound them.
const CspEntryPoints& Csp();
bool CspBound();

inline constexpr size_t kCspImagePathSize = 256;  // with the terminator
inline constexpr size_t kCspContainerNameSize = 256;
inline constexpr uint32_t kCspOpenContainer = 0;  // flags: the named container
inline constexpr uint32_t kCspNewKeysContext = CSP_ALLOW_NEW_KEYS | CSP_NEW_KEYSET;

// "Image Path" of the provider's machine key into buffer (256 bytes):
// 0 a non-empty path, 1 the key cannot be opened, 2 the value is missing or
// empty (or does not fit).
int ReadCspImagePath(char* buffer);
// Loads and binds the module on the first call; on every call acquires a
// new verify-only context into *context (0 on failure).
bool LoadCspModule(csp_prov_t* context);
// The next container name into buffer (256 bytes); false at the end or for
// a null context.
bool CspNextContainer(csp_prov_t context, char* buffer);
bool CspReleaseContext(csp_prov_t context);
// Hands the pending key (status 1) whose serial is the 32 bytes given back
// to the provider. container: the name as the settings hold it. Returns
// whether the change context was released.
bool DropPendingKey(const std::string& container, const uint8_t* serial);

// The calling thread's last provider error.
uint32_t CspLastError();
// The container's key records in enumeration order: counted first, then
// filled; a failing call ends either pass.
std::vector<csp_key_record> CspKeyRecords(csp_prov_t context);
// The key records' serial as text: two upper-case hex digits a byte.
std::string CspSerialText(const csp_key_record& record);

// Tests only: forgets the binding so the next LoadCspModule loads again.
void UnloadCspModuleForTests();
