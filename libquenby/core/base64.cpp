/*
 * Converts bytes to Base64 text and back, and writes bytes as hexadecimal digits. The pointer
 * functions do the work in buffers the caller has sized, while the string and vector overloads
 * size a buffer with the header's helpers, call them and cut the result to the reported length.
 * Both directions work in groups of four characters for three bytes, with a separate step for a
 * short last group.
 */
#include "core/base64.h"

namespace quenby {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Inverse of kAlphabet. The -1 also covers "=", which is how a misplaced padding sign is refused.
int sextet(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

bool is_skipped(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

void base64_encode(const std::uint8_t* bytes, std::size_t count, char* text, std::size_t* text_length) {
  if (!text) return;
  std::size_t o = 0;
  std::size_t i = 0;
  for (; bytes && i + 3 <= count; i += 3) {
    // Three bytes form a 24-bit number that is cut into four 6-bit indexes: "abc" is 0x616263,
    // which gives 24, 22, 9 and 35, hence "YWJj".
    const std::uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    text[o++] = kAlphabet[v >> 18];
    text[o++] = kAlphabet[(v >> 12) & 63];
    text[o++] = kAlphabet[(v >> 6) & 63];
    text[o++] = kAlphabet[v & 63];
  }
  if (bytes && i < count) {
    const bool two = count - i == 2;
    const std::uint32_t v = (bytes[i] << 16) | (two ? bytes[i + 1] << 8 : 0);
    text[o++] = kAlphabet[v >> 18];
    text[o++] = kAlphabet[(v >> 12) & 63];
    text[o++] = two ? kAlphabet[(v >> 6) & 63] : '=';
    text[o++] = '=';
  }
  text[o] = 0;
  if (text_length) *text_length = o;
}

int base64_decode(const char* text, std::size_t text_length, std::uint8_t* bytes, std::size_t* count) {
  if (!text || !bytes || !count) return 1;
  std::size_t out = 0;
  char group[4];
  int filled = 0;
  bool padded = false;
  for (std::size_t i = 0; i < text_length; ++i) {
    const char c = text[i];
    if (is_skipped(c)) continue;
    group[filled++] = c;
    if (filled < 4) continue;
    if (group[3] == '=') {  // the padded group ends the text
      padded = true;
      break;
    }
    int v[4];
    for (int k = 0; k < 4; ++k)
      if ((v[k] = sextet(group[k])) < 0) return 2;
    bytes[out++] = static_cast<std::uint8_t>((v[0] << 2) | (v[1] >> 4));
    bytes[out++] = static_cast<std::uint8_t>((v[1] << 4) | (v[2] >> 2));
    bytes[out++] = static_cast<std::uint8_t>((v[2] << 6) | v[3]);
    filled = 0;
  }
  if (padded || filled > 0) {
    // The places not filled hold old or uninitialised characters, and the tests for "=" below read
    // them.
    for (int k = filled; k < 4; ++k) group[k] = 0;
    if (group[0] == '=' || group[1] == '=') return 3;
    // "=" in the third place: one byte; in the fourth: two; an unpadded
    // tail gives what its characters hold.
    int chars = group[2] == '=' ? 2 : group[3] == '=' ? 3 : filled;
    if (chars < 2) return 4;
    int v[3] = {0, 0, 0};
    for (int k = 0; k < chars; ++k)
      if ((v[k] = sextet(group[k])) < 0) return 4;
    // Two characters carry 12 bits, of which the last four are dropped: "YQ" gives 24 and 16, and
    // (24 << 2) | (16 >> 4) is 97, the letter a.
    bytes[out++] = static_cast<std::uint8_t>((v[0] << 2) | (v[1] >> 4));
    if (chars == 3) bytes[out++] = static_cast<std::uint8_t>((v[1] << 4) | (v[2] >> 2));
  }
  bytes[out] = 0;
  *count = out;
  return 0;
}

char* bytes_to_hex(const std::uint8_t* bytes, std::size_t count, char* text, int lower) {
  if (!text) return text;
  const char* digits = (lower & 0xFF) ? "0123456789abcdef" : "0123456789ABCDEF";
  for (std::size_t i = 0; bytes && i < count; ++i) {
    text[2 * i] = digits[bytes[i] >> 4];
    text[2 * i + 1] = digits[bytes[i] & 15];
  }
  // Null bytes give an empty text whatever the count.
  text[bytes ? 2 * count : 0] = 0;
  return text;
}

std::string base64_encode(const std::vector<std::uint8_t>& bytes) {
  std::string text(base64_text_size(bytes.size()), '\0');
  std::size_t len = 0;
  base64_encode(bytes.data(), bytes.size(), text.data(), &len);
  text.resize(len);
  return text;
}

bool base64_decode(std::string_view text, std::vector<std::uint8_t>& out) {
  out.assign(base64_bytes_size(text.size()), 0);
  std::size_t n = 0;
  // A default string_view holds a null pointer, which the decoder would refuse; the empty literal
  // makes it decode to no bytes.
  if (base64_decode(text.data() ? text.data() : "", text.size(), out.data(), &n) != 0) {
    out.clear();
    return false;
  }
  out.resize(n);
  return true;
}

}  // namespace quenby
