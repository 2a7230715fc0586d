/* A provider module that lacks every entry point after the second. */
#include <stdint.h>

/* Only prov is written; the name, flags and table are ignored, so no input makes it fail. */
__attribute__((visibility("default"))) int32_t CPAcquireContext(uint32_t* prov, const char* name, uint32_t flags,
                                                                const void* table) {
  (void)name, (void)flags, (void)table;
  *prov = 1;
  /* Non-zero means success here, and the context number handed out is the fixed 1. */
  return 1;
}

__attribute__((visibility("default"))) int32_t CPGetProvParam(uint32_t prov, uint32_t param, uint8_t* data,
                                                              uint32_t* len, uint32_t flags) {
  (void)prov, (void)param, (void)data, (void)len, (void)flags;
  /* Zero reports failure, with data and len left untouched. */
  return 0;
}
