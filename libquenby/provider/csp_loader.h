// The provider module: found through the machine registry, loaded once per
// process and bound entry point by entry point; and the provider's own
// reason for a failure.
#pragma once
#include <cstdint>
#include <filesystem>

#include "platform/csp_interface.h"

namespace quenby {

// The 25 entry points in binding order (CSP_ENTRY_POINTS).
struct CspEntryPoints {
#define QUENBY_CSP_SLOT(pos, name) csp_##name##_fn name = nullptr;
  CSP_ENTRY_POINTS(QUENBY_CSP_SLOT)
#undef QUENBY_CSP_SLOT
};

// Room of the path buffer given to csp_read_image_path.
inline constexpr uint32_t kCspImagePathSize = 255;

// Results of csp_load_module besides 0 and the positions 1..25.
inline constexpr int kCspNoPath = -1;
inline constexpr int kCspLoadFailed = -2;

// Reads "Image Path" of the provider's key in the machine hive into
// `buffer` (at least kCspImagePathSize bytes; always zero-terminated).
// 0 when a non-empty path was read; a value that does not fit is not read.
int csp_read_image_path(char* buffer);

// The module file a registry path names: an absolute path as it is, a
// relative one below the application folder (never the current folder).
std::filesystem::path csp_module_file(const char* path);

// Loads the provider module once per process: 0 when it is loaded (already
// or now); -1 without a path (`path` null or empty: the registry's);
// -2 when the module cannot be loaded; 1..25 the position of the first
// missing entry point, and the module is freed again. A failed load leaves
// nothing behind, so the next call tries again.
int csp_load_module(const char* path);

// The bound entry points; valid only after csp_load_module gave 0.
const CspEntryPoints& csp_entry_points();
bool csp_module_loaded();

// Frees the module and forgets it, so that the next use loads it again.
// Nothing in the library unloads the provider; tests use it.
void csp_unload_module();

// The provider's last error word of the calling thread (provider
// parameter 55), or the platform's last error when that cannot be read.
unsigned csp_provider_error(csp_prov_t context);

// The provider's last error word without a context; -1 when the module is
// not loaded or the word cannot be read.
int64_t csp_provider_error_word();

}  // namespace quenby
