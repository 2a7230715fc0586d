// Base64 (RFC 4648, standard alphabet, "=" padding) and hexadecimal texts.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quenby {

// Text buffer size the encoder needs for n bytes: 4 * ceil(n / 3) + 1.
constexpr std::size_t base64_text_size(std::size_t n) { return 4 * ((n + 2) / 3) + 1; }
// Byte buffer size the decoder needs for a text of `length` characters,
// an unpadded tail included: 3 * ceil(length / 4) + 1.
constexpr std::size_t base64_bytes_size(std::size_t length) { return 3 * ((length + 3) / 4) + 1; }

// Writes the text without line breaks and a zero byte; sets its length.
void base64_encode(const std::uint8_t* bytes, std::size_t count, char* text, std::size_t* text_length);

// 0 on success: the bytes, a zero byte behind them, and the count. Blanks,
// tabs and line breaks are skipped; reading ends at the first padded group.
// An unpadded tail of two or three characters decodes as if padded.
// 1 a null argument, 2 a character outside the alphabet in a complete
// group, 3 "=" in the first or second place of the last group, 4 a
// character outside the alphabet (or a lone character) in the last group.
int base64_decode(const char* text, std::size_t text_length, std::uint8_t* bytes, std::size_t* count);

// Two hex digits per byte, lower case when the low byte of `lower` is not
// zero, and a zero byte (2 * count + 1 bytes). Returns text.
char* bytes_to_hex(const std::uint8_t* bytes, std::size_t count, char* text, int lower);

std::string base64_encode(const std::vector<std::uint8_t>& bytes);
// Empty optional-like: returns false on failure.
bool base64_decode(std::string_view text, std::vector<std::uint8_t>& out);

}  // namespace quenby
