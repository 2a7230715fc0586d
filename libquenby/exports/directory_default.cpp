/*
 * Keeps one directory URL for the whole process under a mutex; readers get a copy, empty until the
 * first set.
 */
#include "exports/directory_default.h"

#include <mutex>

namespace quenby {

namespace {
std::mutex g_mutex;
std::string& url_slot() {
  static std::string url;
  return url;
}
}  // namespace

void set_default_directory(const std::string& url) {
  std::lock_guard lock(g_mutex);
  url_slot() = url;
}

std::string default_directory() {
  std::lock_guard lock(g_mutex);
  return url_slot();
}

}  // namespace quenby
