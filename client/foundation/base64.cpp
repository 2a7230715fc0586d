/*
 * Turns byte strings into Base64 and back. Encoding packs three bytes into a 24-bit number and
 * cuts it into four 6-bit alphabet indexes; decoding reverses this through a table built from the
 * same alphabet at compile time. Decoding takes the full groups first and then treats the last one
 * apart, as it may be padded or short.
 */
#include "foundation/base64.h"

#include <array>
#include <cstdint>

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<int8_t, 256> make_table() {
  std::array<int8_t, 256> t{};
  // -1 marks a byte outside the alphabet. "=" is one too, so padding inside a full group stops the
  // decoding.
  for (auto& v : t) v = -1;
  for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int8_t>(i);
  return t;
}
constexpr auto kTable = make_table();

int sextet(char c) { return kTable[static_cast<unsigned char>(c)]; }

}  // namespace

std::string Base64Encode(std::string_view text) {
  std::string out;
  out.reserve((text.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= text.size(); i += 3) {
    uint32_t v = (static_cast<uint8_t>(text[i]) << 16) | (static_cast<uint8_t>(text[i + 1]) << 8) |
                 static_cast<uint8_t>(text[i + 2]);
    // "abc" gives 0x616263, which splits into 24, 22, 9 and 35: "YWJj".
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  size_t rest = text.size() - i;
  if (rest > 0) {
    uint32_t v = static_cast<uint8_t>(text[i]) << 16;
    if (rest == 2) v |= static_cast<uint8_t>(text[i + 1]) << 8;
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::string Base64Decode(std::string_view text) {
  std::string out;
  if (text.empty()) return out;
  size_t groups = text.size() / 4;
  size_t last_len = text.size() % 4;
  // A padded last group leaves the full-group loop, which would refuse its "=". "YWJjYQ==" becomes
  // one full group and a last group of four.
  if (last_len == 0 && text.back() == '=') {
    --groups;
    last_len = 4;
  }
  out.reserve(groups * 3 + 2);
  for (size_t g = 0; g < groups; ++g) {
    int s[4];
    for (int k = 0; k < 4; ++k) {
      s[k] = sextet(text[g * 4 + k]);
      if (s[k] < 0) return out;
    }
    uint32_t v = (s[0] << 18) | (s[1] << 12) | (s[2] << 6) | s[3];
    out += static_cast<char>(v >> 16);
    out += static_cast<char>((v >> 8) & 0xFF);
    out += static_cast<char>(v & 0xFF);
  }
  if (last_len == 0) return out;

  std::string_view last = text.substr(groups * 4);
  // The bytes the final group gives: padding decides, else its length does.
  size_t bytes = last_len == 1 ? 0 : last_len - 1;
  if (last[0] == '=' || (last_len > 1 && last[1] == '=')) return out;
  if (last_len >= 3 && last[2] == '=') {
    if (last_len == 4 && last[3] != '=') return out;
    bytes = 1;
  } else if (last_len == 4 && last[3] == '=') {
    bytes = 2;
  }
  uint32_t v = 0;
  // n bytes need n + 1 characters; the other places count as zero bits. For "YQ==" bytes is 1, so
  // 24 and 16 are read and the top byte of v is 97, "a".
  for (size_t k = 0; k < 4; ++k) {
    int s = 0;
    if (k < bytes + 1) {
      s = sextet(last[k]);
      if (s < 0) return out;
    }
    v = (v << 6) | static_cast<uint32_t>(s);
  }
  for (size_t k = 0; k < bytes; ++k) out += static_cast<char>((v >> (16 - 8 * k)) & 0xFF);
  return out;
}

std::string ByteToStr(int value) { return std::to_string(static_cast<unsigned>(value) & 0xFFu); }
