// Tzlib: zlib bound at run time from the application folder.
#pragma once
#include <zlib.h>

#include "platform/modules.h"

class Tzlib {
 public:
  // Binds the library; never raises. A failure is logged and leaves the
  // entry points from the missing one on empty.
  Tzlib();
  ~Tzlib() = default;
  Tzlib(const Tzlib&) = delete;
  Tzlib& operator=(const Tzlib&) = delete;

  // 0 bound, 100 no library, 101..104 the first missing entry point, 300
  // an unexpected failure.
  int BindResult() const { return bind_result_; }

  platform::Module Module;
  decltype(&::compress) compress = nullptr;
  decltype(&::compress2) compress2 = nullptr;
  decltype(&::compressBound) compressBound = nullptr;
  decltype(&::uncompress) uncompress = nullptr;

 private:
  int bind_result_ = 100;
};
