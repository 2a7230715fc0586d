/*
 * Loads the zlib module from a lib folder under the application directory and fills four function
 * pointers from it in table order, keeping the first failure as a numeric code that is also
 * logged.
 */
#include "foundation/zlib_binding.h"

#include <exception>
#include <iterator>

#include "foundation/logger.h"
#include "foundation/settings.h"
#include "platform/paths.h"

Tzlib::Tzlib() {
  try {
    std::string app_dir = PReg ? PReg->appDir : std::string();
    if (!Module.load(platform::join_path(platform::store_disk_path(app_dir),
                                         "lib\\" + platform::linux_module_name("zlib1.dll")))) {
      bind_result_ = 100;
    } else {
      struct Entry {
        const char* name;
        void** slot;
      };
      // The row order fixes the result code: a missing compressBound, index 2, gives 103 and
      // leaves uncompress unset.
      const Entry entries[] = {
          {"compress", reinterpret_cast<void**>(&compress)},
          {"compress2", reinterpret_cast<void**>(&compress2)},
          {"compressBound", reinterpret_cast<void**>(&compressBound)},
          {"uncompress", reinterpret_cast<void**>(&uncompress)},
      };
      bind_result_ = 0;
      for (size_t i = 0; i < std::size(entries); ++i) {
        *entries[i].slot = Module.symbol(entries[i].name);
        if (!*entries[i].slot) {
          bind_result_ = 101 + static_cast<int>(i);
          break;
        }
      }
    }
  } catch (const std::exception&) {
    // Exceptions from building the path or loading end here as a code.
    bind_result_ = 300;
  }
  if (bind_result_ != 0) LogMessage(false, 'E', 256, "ZLIB : Ошибка загрузки библиотеки zlib1.dll:%d", bind_result_);
}
