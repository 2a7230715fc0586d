/*
 * Compares and searches text with ASCII-only case folding, resolves C escapes in place and scans
 * command-line options. The comparisons share one bounded loop. The scanner carries its place
 * between calls in the public index and in two private variables that remember the position inside
 * a letter group.
 */
#include "core/text_helpers.h"

#include <cstring>

namespace quenby {
namespace {

inline unsigned char upper(unsigned char c) { return (c >= 'a' && c <= 'z') ? c - 32 : c; }

template <typename Ch>
Ch unescaped(Ch c, bool* known) {
  *known = true;
  switch (c) {
    case '"': return '"';
    case '\'': return '\'';
    case '\\': return '\\';
    case '0': return 0;
    case 'a': return 7;
    case 'b': return 8;
    case 'f': return 12;
    case 'n': return 10;
    case 'r': return 13;
    case 't': return 9;
    case 'v': return 11;
    default: *known = false; return c;
  }
}

// Works in place because the write pointer never passes the read pointer: an escape takes two
// characters and writes one. A backslash at the very end is kept. "\0" writes a real terminator,
// so readers of the result stop there.
template <typename Ch>
Ch* unescape_impl(Ch* text) {
  if (!text) return text;
  Ch* w = text;
  for (Ch* r = text; *r;) {
    if (*r == '\\' && r[1]) {
      bool known;
      Ch c = unescaped(r[1], &known);
      if (known) {
        *w++ = c;
        r += 2;
        continue;
      }
    }
    *w++ = *r++;
  }
  *w = 0;
  return text;
}

int opt_group_pos = 0;   // position inside a group of letters ("-abc")
int opt_group_arg = -1;  // the argument that group belongs to

}  // namespace

int text_casecmp(const char* a, const char* b) { return text_ncasecmp(a, b, static_cast<size_t>(-1)); }

int text_ncasecmp(const char* a, const char* b, std::size_t n) {
  // Null sorts before any text, and two nulls are equal.
  if (!a || !b) return (a ? 1 : 0) - (b ? 1 : 0);
  for (std::size_t i = 0; i < n; ++i) {
    unsigned char ca = upper(static_cast<unsigned char>(a[i]));
    unsigned char cb = upper(static_cast<unsigned char>(b[i]));
    if (ca != cb) return ca < cb ? -1 : 1;
    if (!ca) break;
  }
  return 0;
}

const char* text_casefind(const char* hay, const char* needle) {
  if (!hay || !needle) return nullptr;
  // An empty needle has length 0 and so matches at the start of hay.
  const std::size_t n = std::strlen(needle);
  for (const char* p = hay;; ++p) {
    if (text_ncasecmp(p, needle, n) == 0) return p;
    if (!*p) return nullptr;
  }
}

char* unescape_c(char* text) { return unescape_impl(text); }
char16_t* unescape_c_wide(char16_t* text) { return unescape_impl(text); }

int g_opt_index = 1;
const char* g_opt_value = nullptr;

int get_option(int argc, char* const argv[], const char* letters) {
  g_opt_value = nullptr;
  if (g_opt_index < 1) g_opt_index = 1;
  if (!argv || !letters || g_opt_index >= argc) return -1;
  const char* arg = argv[g_opt_index];
  if (opt_group_arg != g_opt_index) opt_group_pos = 0;  // restarted or moved by the caller
  if (opt_group_pos == 0) {
    if (!arg || arg[0] != '-' || arg[1] == 0) return -1;
    if (std::strcmp(arg, "--") == 0) {
      ++g_opt_index;
      return -1;
    }
    opt_group_pos = 1;
    opt_group_arg = g_opt_index;
  }
  const char c = arg[opt_group_pos++];
  // A colon in letters only marks the letter before it as taking a value, so it is never an option
  // itself.
  const char* spec = c == ':' ? nullptr : std::strchr(letters, c);
  const bool last_in_group = arg[opt_group_pos] == 0;
  if (!spec) {
    if (last_in_group) {
      ++g_opt_index;
      opt_group_pos = 0;
    }
    return '?';
  }
  // With letters "ab:", "-abfoo" gives 'a', then 'b' with the value "foo"; "-b foo" takes the
  // value from the next argument and steps over both.
  if (spec[1] == ':') {
    if (!last_in_group) {
      g_opt_value = arg + opt_group_pos;
    } else if (g_opt_index + 1 < argc) {
      g_opt_value = argv[++g_opt_index];
    } else {
      ++g_opt_index;
      opt_group_pos = 0;
      return '?';
    }
    ++g_opt_index;
    opt_group_pos = 0;
    return c;
  }
  if (last_in_group) {
    ++g_opt_index;
    opt_group_pos = 0;
  }
  return c;
}

}  // namespace quenby
