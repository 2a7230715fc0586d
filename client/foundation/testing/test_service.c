/* Tiny service modules for the host's tests. ECHO_NAME and the WITH_* macros
   choose what a build exports; test_calls counts calls that reached it. */
#include <stdint.h>

__attribute__((visibility("default"))) int test_calls = 0;

#ifdef WITH_NAME
__attribute__((visibility("default"))) const char* NameService(void* call_service, void* module, const char* path) {
  (void)call_service;
  (void)module;
  (void)path;
  return ECHO_NAME;
}
#endif

#ifdef WITH_CALL
/* Start answers 77; every other command answers its own number. */
__attribute__((visibility("default"))) intptr_t CallService(intptr_t context, int32_t command, intptr_t argument,
                                                             void* data) {
  (void)context;
  (void)argument;
  (void)data;
  ++test_calls;
  return command == 4025 ? 77 : command;
}
#endif
