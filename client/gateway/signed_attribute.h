// Reading one signed attribute of a CMS message through the provider's hash
// object (the SCEP attributes of a certificate-request answer).
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

// OIDs of the SCEP attributes the client reads.
inline constexpr char kOidPkiStatus[] = "2.16.840.1.113733.1.9.3";
inline constexpr char kOidFailInfo[] = "2.16.840.1.113733.1.9.4";
inline constexpr char kOidTransactionId[] = "2.16.840.1.113733.1.9.7";

// The largest value read.
inline constexpr uint32_t kSignedAttributeMax = 8196;

// On success *value is a new zero-terminated allocation of *valueLength + 1
// octets (the caller frees it with delete[]) holding the attribute's first
// value; otherwise both outputs stay as the caller set them. The provider
// context is opened on "profile://" + the settings' LastClientCont.
void GetSignedAttribute(const uint8_t* cms, size_t cmsLength, const char* oid, char** value, int* valueLength);

// The same as a text; null when the attribute is absent or unreadable.
std::optional<std::string> SignedAttributeText(const uint8_t* cms, size_t cmsLength, const char* oid);
