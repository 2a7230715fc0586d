// Listing lines of the remote store (a long-listing form of nine fields) and
// the sort of listings by key letters.
#pragma once
#include <atomic>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "store/tarnels.h"

namespace quenby {

// 0 parsed; 1 length outside 56..511; 2 fewer than nine fields; 3 the first
// field is not 10 characters long.
int listing_line_parse(std::string_view line, TarnelEntry& entry);

// The line of an entry; kinds above 2 add the priority suffix. An entry that
// is neither a folder nor a regular file gives no line: false, out untouched.
bool listing_line_format(const TarnelEntry& entry, std::string& out, int kind);

// Sorts by the key letters ("N" name, "T" time, "S" size, "P" priority; lower
// case descending; "U" first means unsorted; empty means "T"). A set abort
// flag stops moving entries.
int listing_sort_ex(std::span<std::unique_ptr<TarnelEntry>> entries, std::string_view keys,
                    const std::atomic<int>* abort_flag);
int listing_sort(std::span<std::unique_ptr<TarnelEntry>> entries, std::string_view keys);

// The five-character time-of-day code of a clock time with its fraction in
// ten-thousandths of a second, and its value back (0 for a character outside
// the code alphabet).
std::string time_of_day_code(int hour, int minute, int second, int fraction);
int64_t time_of_day_value(std::string_view code);

}  // namespace quenby
