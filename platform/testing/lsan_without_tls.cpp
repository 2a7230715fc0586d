// Linked into the sanitized test programs (see quenby_tests). Most of them
// load the library, the provider or the crypto library's modules at run
// time, and the crypto library unloads its modules in its own exit handler.
// The leak check runs after that handler and has crashed ("Tracer caught
// signal 11") scanning the thread-local blocks of an unloaded module,
// failing a test that passed. Thread-local blocks are left out of its
// roots; the heap, globals and stacks are still checked, so no leak goes
// unseen (a pointer kept only in a thread-local block would be reported).
extern "C" const char* __lsan_default_options() { return "use_tls=0"; }
