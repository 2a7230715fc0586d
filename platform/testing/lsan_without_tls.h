// Include from exactly one source file of a test program that loads the
// library or the provider at run time and lets the crypto library unload its
// modules in its own exit handler. The leak checker runs after that handler
// and has crashed ("Tracer caught signal 11") scanning the thread-local
// blocks of an unloaded module, failing a test that passed. Thread-local
// blocks are left out of its roots; the heap and the stacks are still checked.
#pragma once

extern "C" const char* __lsan_default_options() { return "use_tls=0"; }
