// The catalogue of detailed error codes with their English and Russian
// texts, and the error texts of the two export families built on it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/ext_error_code.h"

namespace quenby {

// The catalogue text of a detailed code: English when `english` is set,
// Russian (Windows-1251) otherwise; "Unknown error" / its Russian form for a
// code that the catalogue does not list. The texts live as long as the library.
const char* ext_error_text(uint32_t code, bool english);
bool ext_error_known(uint32_t code);
// Every code of the catalogue, ascending.
std::vector<uint32_t> ext_error_codes();

// The text of a family error: "%s (ext=%d (%s))" with the family's text of
// a code it knows, or "%s [%d] (ext=%d (%s))" with the family's text for
// unknown codes and the code itself; the last part is the catalogue text of
// `ext` in the chosen language.
std::string family_error_text(const char* family_text, bool family_knows_code, int32_t family_code,
                              uint32_t ext, bool english);

// The error-text exports' buffer rule: the text is copied (with its zero)
// only when its length is smaller than `size`; the result is always the
// length plus one, so a caller can ask again with a larger buffer.
int32_t copy_error_text(const std::string& text, char* buffer, size_t size);

}  // namespace quenby
