// Base64 texts of the settings (the "Trafic\" values and the settings
// export). Texts are 8-bit byte strings; a decoded text may hold any byte.
#pragma once
#include <string>
#include <string_view>

// RFC 4648 with the standard alphabet, "=" padding and no line breaks.
std::string Base64Encode(std::string_view text);

// Decodes group by group; at the first bad group (a character outside the
// alphabet, "=" in a wrong place) it stops and gives the bytes decoded so
// far. A last group without padding decodes as far as its characters go.
std::string Base64Decode(std::string_view text);

// The decimal text of the integer's low byte ("0" to "255").
std::string ByteToStr(int value);
