// Process-wide objects that the library makes on first use and frees when
// it is unloaded, so a host that unloads and loads it again (the client on
// every settings change) does not leak a set each time.
#pragma once

namespace quenby {

// Hands an object to the unload list; objects are freed newest first, so
// one made while another was in use (a provider session while the provider
// module is loaded) goes before it.
void free_at_unload(void (*release)(void* object), void* object);

template <class T>
T* freed_at_unload(T* object) {
  free_at_unload([](void* o) { delete static_cast<T*>(o); }, object);
  return object;
}

// Frees the list; run once, by the library's unload step, when no export
// is running any more.
void run_unload_list();

}  // namespace quenby
