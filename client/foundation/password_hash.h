// Salted password hashes for passwords that are only ever checked (the
// traffic-administration password): PBKDF2-HMAC-SHA-256 in the text form
// "pbkdf2-sha256$<iterations>$<salt Base64>$<hash Base64>".
#pragma once
#include <string>
#include <string_view>

inline constexpr int kPasswordHashIterations = 200000;

// A new hash with 16 random salt bytes; empty when no random bytes could be had.
std::string MakePasswordHash(std::string_view password, int iterations = kPasswordHashIterations);
// True when the password gives the stored hash (compared in constant time);
// false for a text that is not a hash of this form.
bool CheckPasswordHash(std::string_view stored, std::string_view password);
