/*
 * Turns the search panel, the sort column and the paging into SQL text with "?" marks and a list
 * of values to bind. SortForTag supplies the ORDER BY clause, BuildListQuery assembles the list
 * query and, under a filter, a count query, and ToSqlValues converts the values for the database.
 * The values must stand in the order of the marks in the text, so a change to one needs the same
 * change to the other. What the user types enters only the values.
 */
#include "foundation/message_list_query.h"

#include <ctime>

namespace {

constexpr char kSelectList[] =
    "select msgs_tbl.id, msgs_tbl.referens, msgs_tbl.send_from, msgs_tbl.size, msgs_tbl.daterecv, "
    "msgs_tbl.datesend, msgs_tbl.datecreate, msgs_tbl.comment, msgs_tbl.read, msgs_tbl.af, msgs_tbl.dsk, "
    "msgs_tbl.dsk_name, msgs_tbl.sign, msgs_tbl.streq, msgs_tbl.filename, msgs_tbl.narch";
// Its "?" stands in the select list, ahead of the folder's, so its value has to be bound first.
constexpr char kRcpnColumn[] =
    ", (select count() from rcp_tbl where rcp_tbl.parentid=msgs_tbl.id AND rcpname LIKE ?) as rcpn ";

struct SortKey {
  const char* caption;
  const char* key;
  const char* extra;  // null: a plain column
};
// Captions are compared exactly, so a renamed column loses its sorting until it is renamed here
// too. Two entries can share the alias rc because a query takes just one extra column.
constexpr SortKey kSortKeys[] = {
    {"От кого", "send_from", nullptr},
    {"Тема", "comment", nullptr},
    {"Референс", "referens", nullptr},
    {"Подтверждение (сервер)", "sign", nullptr},
    {"Состояние (запрос)", "streq", nullptr},
    {"Размер", "size", nullptr},
    {"Дата создания", "datecreate", nullptr},
    {"Дата приема", "daterecv", nullptr},
    {"Дата отправки", "datesend", nullptr},
    {"Кому", "rc",
     ", (select rcpname from rcp_tbl where rcp_tbl.parentid=msgs_tbl.id order by rcpname asc) as rc"},
    {"Подтверждение (получатель)", "rc",
     ", (select count() as co from conf_tbl where conf_tbl.parentid=msgs_tbl.id order by co asc) as rc"},
};

const char* Direction(int direction) { return direction ? "desc" : "asc"; }

}  // namespace

// Finds the column by its tag and the sort key by its caption: "Размер" with direction 1 gives
// "ORDER BY size desc". Without columns, a matching tag or a known caption the clause stays empty
// and the query sets no order.
TListSort SortForTag(const IListColumns* columns, int sort_tag, int direction) {
  TListSort sort;
  if (!columns) return sort;
  if (sort_tag < 0) sort_tag = 0;
  for (int i = 0; i < columns->ColumnCount(); ++i) {
    if (columns->ColumnTag(i) != sort_tag) continue;
    const std::string caption = columns->ColumnCaption(i);
    for (const SortKey& k : kSortKeys) {
      if (caption != k.caption) continue;
      sort.keyed = true;
      sort.orderClause = std::string("ORDER BY ") + k.key + " " + Direction(direction);
      if (k.extra) sort.extraColumn = k.extra;
    }
    break;
  }
  return sort;
}

std::string IdOrder(int direction) { return std::string("ORDER BY id ") + Direction(direction); }

// A ticked box alone does not filter: the date box needs one of its three fields chosen, the text
// boxes need a search text. When this holds, BuildListQuery has at least one condition, so its
// "AND (...)" is not left empty.
bool FilterApplies(const TSearchPanel& p, const std::string& search_text) {
  bool by_date = p.CheckBox6 && (p.RadioButton8 || p.RadioButton9 || p.RadioButton10);
  bool by_text = !search_text.empty() && (p.CheckBox2 || p.CheckBox3 || p.CheckBox4 || p.CheckBox5);
  return by_date || by_text;
}

int64_t PickerTime(const TPickerDateTime& v) {
  std::tm tm{};
  // std::tm counts years from 1900 and months from 0, so December 2026 is 126 and 11.
  tm.tm_year = v.year - 1900;
  tm.tm_mon = v.month - 1;
  tm.tm_mday = v.day;
  tm.tm_hour = v.hour;
  tm.tm_min = v.minute;
  tm.tm_sec = v.second;
  // A negative value lets mktime decide whether summer time applies to this local time.
  tm.tm_isdst = -1;
  return static_cast<int64_t>(std::mktime(&tm));
}

TListQuery BuildListQuery(const TListQueryInput& in) {
  TListQuery q;
  const TSearchPanel& p = in.panel;
  const std::string like = "%" + in.searchText + "%";
  const int64_t from = PickerTime(p.DateTimePicker1);

  if (!FilterApplies(p, in.searchText)) {
    q.list = std::string(kSelectList) + " " + in.sort.extraColumn + " from msgs_tbl where parentid=? " +
             in.sort.orderClause;
    q.listValues = {int64_t{in.folderId}};
    if (in.paging) {
      q.list += " LIMIT ? OFFSET ?";
      q.listValues.insert(q.listValues.end(), {int64_t{TVectorTree::kPageSize}, int64_t{in.offset}});
    }
    // Returns with q.count empty, which ReloadNode takes to mean that the folder total is the
    // number found.
    return q;
  }

  // The condition: text parts in parentheses, then the date parts.
  std::string cond;
  std::vector<TListBind> cond_values;
  struct TextPart {
    bool on;
    const char* text;
    bool bound;
  };
  const TextPart text_parts[] = {{p.CheckBox2, " msgs_tbl.referens LIKE ? ", true},
                                 {p.CheckBox3, " msgs_tbl.comment LIKE ? ", true},
                                 {p.CheckBox4, " msgs_tbl.send_from LIKE ? ", true},
                                 {p.CheckBox5, " rcpn>0 ", false}};
  bool any_text = false;
  for (const TextPart& part : text_parts) {
    if (!part.on) continue;
    // The first active part opens the parenthesis and later ones join with OR, so two ticked boxes
    // give "(a OR b)". The parentheses keep the date condition, joined by AND, applied to the
    // whole group.
    cond += std::string(" ") + (any_text ? " OR " : "(") + part.text;
    // The recipient part has no "?" of its own; it tests the rcpn column, whose pattern is bound
    // with the select list.
    if (part.bound) cond_values.emplace_back(like);
    any_text = true;
  }
  if (any_text) cond += ")";
  struct DatePart {
    bool on;
    const char* text;
  };
  const DatePart date_parts[] = {
      {p.RadioButton8, " (msgs_tbl.datesend>=? AND msgs_tbl.datesend<=?) "},
      {p.RadioButton9, " (msgs_tbl.datecreate>=? AND msgs_tbl.datecreate<=?) "},
      {p.RadioButton10, " (msgs_tbl.daterecv>=? AND msgs_tbl.daterecv<=?) "},
  };
  bool any_part = any_text;
  for (const DatePart& part : date_parts) {
    if (!p.CheckBox6 || !part.on) continue;
    cond += std::string(" ") + (any_part ? " AND " : " ") + part.text;
    // The range runs from the picked time to 86400 seconds later, both ends included.
    cond_values.insert(cond_values.end(), {from, from + 86400});
    any_part = true;
  }

  if (p.CheckBox5) {
    // The pattern asks for two "=" somewhere before the search text, so "a=b=text" matches and
    // "text" alone does not.
    const std::string rcp_like = "%=%=%" + in.searchText + "%";
    q.list = std::string(kSelectList) + " " + in.sort.extraColumn + kRcpnColumn +
             " from msgs_tbl where msgs_tbl.parentid=? AND (" + cond + ") " + in.sort.orderClause;
    // The count query carries the rcpn column as well, because its condition refers to that name.
    q.count = std::string("select count() as c") + kRcpnColumn + " from msgs_tbl where msgs_tbl.parentid=? AND (" +
              cond + ")";
    q.listValues = {rcp_like, int64_t{in.folderId}};
    q.countValues = q.listValues;
  } else {
    q.list = std::string(kSelectList) + " " + in.sort.extraColumn + " from msgs_tbl where parentid=? AND (" + cond +
             ") " + in.sort.orderClause;
    q.count = "select count() as c from msgs_tbl where parentid=? AND (" + cond + ") ";
    q.listValues = {int64_t{in.folderId}};
    q.countValues = q.listValues;
  }
  // The condition's values follow the folder id, as their marks follow parentid=? in both texts.
  q.listValues.insert(q.listValues.end(), cond_values.begin(), cond_values.end());
  q.countValues.insert(q.countValues.end(), cond_values.begin(), cond_values.end());
  // The limit is added to the list query alone, so the count still covers all pages.
  if (in.paging) {
    q.list += p.CheckBox5 ? " LIMIT ? OFFSET ?" : " LIMIT ? OFFSET ? ";
    q.listValues.insert(q.listValues.end(), {int64_t{TVectorTree::kPageSize}, int64_t{in.offset}});
  }
  return q;
}

// Keeps the order and number of the values, on which their match with the "?" marks depends.
std::vector<SqlValue> ToSqlValues(const std::vector<TListBind>& binds) {
  std::vector<SqlValue> out;
  out.reserve(binds.size());
  for (const TListBind& b : binds) {
    if (const auto* n = std::get_if<int64_t>(&b))
      out.emplace_back(static_cast<long long>(*n));
    else
      out.emplace_back(std::get<std::string>(b));
  }
  return out;
}
