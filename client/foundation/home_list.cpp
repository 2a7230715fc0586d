// The rows of a server listing and the size texts of the lists: what
// foundation/home_list.h declares.
#include "foundation/home_list.h"

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <variant>

#include "foundation/dn_helpers.h"
#include "foundation/tree_rows.h"

namespace {

// n / d rounded to two places, a half to the even neighbour, in hundredths.
uint64_t Hundredths(uint64_t n, uint64_t d) {
  const uint64_t whole = n / d, rest = n % d;
  const unsigned __int128 scaled = static_cast<unsigned __int128>(rest) * 100;
  uint64_t h = static_cast<uint64_t>(scaled / d);
  const unsigned __int128 left = scaled % d;
  if (left * 2 > d || (left * 2 == d && (h & 1))) ++h;
  return whole * 100 + h;
}

// One key of a listing row: a text (upper-cased) or a number.
using SortKey = std::variant<std::string, int64_t>;

int Compare(const SortKey& a, const SortKey& b) {
  if (const auto* x = std::get_if<int64_t>(&a)) {
    const int64_t y = std::get<int64_t>(b);
    return *x < y ? -1 : *x > y ? 1 : 0;
  }
  // char_traits<char> compares bytes as unsigned, so Cyrillic letters sort
  // after Latin ones.
  const int c = std::get<std::string>(a).compare(std::get<std::string>(b));
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

}  // namespace

std::string AttachmentSizeText(double size, int size_view, char decimal_point) {
  // Truncated to whole bytes first; a negative size from a damaged row
  // keeps its sign.
  const double whole = size < 0 ? -size : size;
  const uint64_t bytes = whole >= 1.8e19 ? UINT64_MAX : static_cast<uint64_t>(whole);
  const std::string sign = size <= -1 ? "-" : "";
  if (size_view != 1 && size_view != 2) return sign + std::to_string(bytes) + " б";
  const uint64_t h = Hundredths(bytes, size_view == 1 ? 1024 : 1048576);
  std::string text = std::to_string(h / 100);
  if (h % 100) {
    char frac[4];
    std::snprintf(frac, sizeof frac, "%02u", static_cast<unsigned>(h % 100));
    std::string f = frac;
    if (f.back() == '0') f.pop_back();
    text += decimal_point;
    text += f;
  }
  return (h ? sign : std::string()) + text + (size_view == 1 ? " Кб" : " Мб");
}

char LocaleDecimalPoint() {
  const std::lconv* conv = std::localeconv();
  return conv && conv->decimal_point && conv->decimal_point[0] ? conv->decimal_point[0] : '.';
}

void SwapListRecords(THomeList& list, int a, int b) {
  if (a == b || a < 0 || b < 0 || static_cast<size_t>(a) >= list.size() || static_cast<size_t>(b) >= list.size())
    return;
  std::swap(list[static_cast<size_t>(a)], list[static_cast<size_t>(b)]);
}

void SortMessageList(THomeList& list, const IListColumns& columns, int direction, int tag, int first, int last) {
  first = std::max(first, 0);
  last = std::min(last, static_cast<int>(list.size()) - 1);
  if (first >= last) return;
  std::string caption;
  for (int c = 0; c < columns.ColumnCount(); ++c)
    if (columns.ColumnTag(c) == tag) {
      caption = columns.ColumnCaption(c);
      break;
    }
  auto key = [&caption](const THomeTbl& row) -> SortKey {
    if (caption == "Имя сообщения") return tree_rows::UpperAnsi(row.name);
    if (caption == "От кого") return tree_rows::UpperAnsi(DNShortName(row.sender));
    if (caption == "Тема") return tree_rows::UpperAnsi(row.subject);
    if (caption == "Размер") return static_cast<int64_t>(row.size);
    if (caption == "Дата отправки") return static_cast<int64_t>(row.sendDate);
    return std::string();
  };
  // Keys are made once per row; the sort itself is an introsort, so sorted
  // or equal input neither degrades nor recurses as deep as the list.
  std::vector<std::pair<SortKey, std::unique_ptr<THomeTbl>>> rows;
  rows.reserve(static_cast<size_t>(last - first + 1));
  for (int i = first; i <= last; ++i) {
    auto& row = list[static_cast<size_t>(i)];
    rows.emplace_back(row ? key(*row) : SortKey(std::string()), std::move(row));
  }
  const bool descending = direction != 0;
  std::sort(rows.begin(), rows.end(), [descending](const auto& a, const auto& b) {
    const int c = Compare(a.first, b.first);
    return descending ? c > 0 : c < 0;
  });
  for (size_t i = 0; i < rows.size(); ++i) list[static_cast<size_t>(first) + i] = std::move(rows[i].second);
}
