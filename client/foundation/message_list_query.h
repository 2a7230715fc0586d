// The statements of the message list: one folder's page, its sort order and
// the search panel's filter. The statement texts come only from the fixed
// pieces here; the search text and the date range are bound values.
#pragma once
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "foundation/sqlite.h"
#include "foundation/vector_tree.h"

using TListBind = std::variant<int64_t, std::string>;

struct TListQuery {
  std::string list;   // the list statement
  std::string count;  // the found-count statement; empty without a filter
  std::vector<TListBind> listValues;
  std::vector<TListBind> countValues;
};

// The sort key of a tag: the extra column (" " when none) and the order
// clause (" " when none), from the caption of the column with that tag.
struct TListSort {
  std::string extraColumn = " ";
  std::string orderClause = " ";
  bool keyed = false;
};
TListSort SortForTag(const IListColumns* columns, int sort_tag, int direction);
// The order of a folder above the sorting limit.
std::string IdOrder(int direction);

// True when the panel filters: a date part, or a search text with a text part.
bool FilterApplies(const TSearchPanel& panel, const std::string& search_text);

// The picker's value as local wall-clock time, as a Unix time.
int64_t PickerTime(const TPickerDateTime& value);

struct TListQueryInput {
  uint32_t folderId = 0;
  TSearchPanel panel;
  std::string searchText;  // UTF-8
  TListSort sort;
  bool paging = true;
  uint32_t offset = 0;
};
TListQuery BuildListQuery(const TListQueryInput& input);

// The values as the binding takes them; they view the binds' texts.
std::vector<SqlValue> ToSqlValues(const std::vector<TListBind>& binds);
