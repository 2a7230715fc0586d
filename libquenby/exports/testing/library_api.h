// Binding exports of the built library by name, as the client does, for the
// tests that load it with dlopen: `Api api{handle}; BIND(CArchOpen);`.
#pragma once
#include <dlfcn.h>
#include <gtest/gtest.h>

namespace exports_testing {

struct Api {
  void* lib = nullptr;
  template <class F>
  F get(const char* name) {
    void* p = dlsym(lib, name);
    EXPECT_NE(p, nullptr) << name;
    return reinterpret_cast<F>(p);
  }
};

}  // namespace exports_testing

// Declares a local pointer named after the export, bound through `api`.
#define BIND(name) decltype(&::name) name = api.get<decltype(&::name)>(#name)
