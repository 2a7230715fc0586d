// Test helper of the rule files: one zero-padded 256-byte text field.
#pragma once
#include <string>
#include <string_view>

#include "rules/rule_file_io.h"

namespace rule_file_testing {

inline std::string field(std::string_view text) {
  std::string out;
  rule_file::put_text(out, text);
  return out;
}

}  // namespace rule_file_testing
