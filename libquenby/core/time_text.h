// Time values and the ASN.1 time texts.
//
// Times are signed 64-bit seconds since 1970-01-01 00:00 UTC. Every time
// text is read as local time, the texts of certificates, CRLs and CMS
// attributes included, and local time always means the offset from UTC in
// force now (daylight saving included), not the one in force at the date.
// A time read from a text is thus the moment at which the local clock shows
// the text's fields; time64_dst_adjust brings the current time onto the
// same scale, and such values are compared only with each other.
#pragma once
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace quenby {

// Calendar fields of a time: tm_yday counts from 1 for 1 January and
// tm_isdst is always -1. With `local` the present offset from UTC is added
// first. False, and `out` untouched, for a time outside 1601..30827.
bool time64_to_tm(bool local, int64_t t, std::tm* out);

// Reads "YYMMDDhhmmss[Z]" (two-digit years below 50 are 20xx, others 19xx),
// "YYYYMMDDhhmmss[Z]" or "YYYY-MM-DD hh:mm:ss" as local time. Fields are not
// range-checked (a month 13 runs into the next year). Any other length, a
// fraction or an offset is refused.
std::optional<int64_t> asn1_time_to_time64(std::string_view text);

// "YYYYMMDDhhmmssZ" of the local fields (the "Z" is written all the same,
// and read back as local), of the UTC fields, and "YYMMDDhhmmssZ" of the
// local fields with the year modulo 100. Empty for a time whose year is not
// 0..9999, so a text never outgrows its 15 or 13 characters.
std::string time64_to_generalized(int64_t t);
std::string time64_to_generalized_utc(int64_t t);
std::string time64_to_utctime(int64_t t);

// The moment at which the local clock shows the UTC fields of `t`; applied
// to the current time before it is compared with times read from texts.
int64_t time64_dst_adjust(int64_t t);

}  // namespace quenby
