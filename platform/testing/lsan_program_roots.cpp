// Linked into the programs that tests run as processes (main-road,
// exchange-peer, demo-ab, Pelmora5, PelmoraArchiver) in the sanitized build.
// Like the test programs (lsan_without_tls.cpp) they load the library, the
// provider and the crypto library's modules at run time, and the leak
// check's tracer has crashed ("Tracer caught signal 11") scanning the
// thread-local blocks of a module unloaded at exit, after a run that passed.
// So thread-local blocks are left out of its roots; the dynamic loader's own
// records of the modules (names and dependency lists, reachable only through
// them) are then left out of the report by the loader's function names, and
// so are the caches fontconfig and GLib keep for the life of a Qt process.
// Heap, globals and stacks are still checked.
extern "C" const char* __lsan_default_options() { return "use_tls=0"; }
extern "C" const char* __lsan_default_suppressions() {
  return "leak:add_name_to_object\n"
         "leak:_dl_map_object_deps\n"
         "leak:libfontconfig.so\n"
         "leak:libglib-2.0.so\n";
}
