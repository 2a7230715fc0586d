// Small text helpers: comparisons that ignore the case of ASCII letters,
// C-style escapes and the classic command-line option scanner.
#pragma once
#include <cstddef>

namespace quenby {

// Ordinary comparisons of the texts with ASCII letters in upper case.
int text_casecmp(const char* a, const char* b);
int text_ncasecmp(const char* a, const char* b, std::size_t n);
// First occurrence of `needle` in `hay` ignoring ASCII case, or null.
const char* text_casefind(const char* hay, const char* needle);

// In place: "\\" followed by '"', '\'', '0', '\\', a, b, f, n, r, t or v
// becomes that character; a backslash before anything else stays.
char* unescape_c(char* text);
char16_t* unescape_c_wide(char16_t* text);

// The option scanner: returns the next option letter, '?' for an unknown
// letter or a missing value, -1 at the first non-option argument ("-" alone
// included) and after "--" (which it skips). Its position lives in the
// variables below (one thread at a time); set g_opt_index to 1 to restart.
extern int g_opt_index;
extern const char* g_opt_value;
int get_option(int argc, char* const argv[], const char* letters);

}  // namespace quenby
