// A scripted provider module for the loader and session tests: the test
// fills the scenario, the module answers from it and counts what it was
// asked. The test reaches the scenario through the module's own export
// fake_csp_scenario, found with dlopen(RTLD_NOLOAD) on the loaded file.
#pragma once
#include <stdint.h>

#define FAKE_CSP_MAX_KEYS 8

typedef struct FakeCspKey {
  uint32_t handle;          /* word 0 */
  uint32_t kind;            /* word 1: CSP_ALG_GOST_SIGN or CSP_ALG_GOST_EXCHANGE */
  uint32_t status;          /* word 3 */
  uint8_t id[32];
  uint32_t has_certificate; /* word 10; such keys are in list 51 or 52 */
  uint32_t cert_state;      /* word 6 of that list */
  char subject[256];        /* key parameter 107, 8-bit */
  char not_before[16];      /* key parameter 104 */
  char not_after[16];       /* key parameter 105 */
} FakeCspKey;

typedef struct FakeCspScenario {
  uint32_t key_count;
  FakeCspKey keys[FAKE_CSP_MAX_KEYS];
  uint32_t current_exchange;  /* key handles, 0 none */
  uint32_t current_signature;

  /* What the module saw. */
  char last_container[512];
  uint32_t last_acquire_flags;
  uint32_t acquire_calls;
  uint32_t release_calls;
  uint32_t list_calls;          /* CPGetProvParam with 45, 51 or 52 */
  uint32_t set_key_id_calls;    /* CPSetKeyParam 52 */
  uint32_t make_current_calls;  /* CPSetKeyParam 67 */
  uint32_t last_make_current;   /* handle given with 67 */
  uint32_t exports_done;        /* successful CPExportKey calls */
  uint32_t imported_live;       /* imported keys not destroyed yet */
  uint32_t last_error;
} FakeCspScenario;

/* A public key blob whose first byte is this is refused by CPImportKey. */
#define FAKE_CSP_DAMAGED_BLOB 0xFFu

#ifdef __cplusplus
extern "C" {
#endif
FakeCspScenario* fake_csp_scenario(void);
#ifdef __cplusplus
}
#endif
