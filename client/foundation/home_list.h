// The rows of a server home-directory or bulletin-board listing, held in
// the main window's HomeList and shown by the message list, their sort by a
// column of the list, and the size texts the lists write.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/vector_tree.h"

struct THomeTbl {
  std::string name;      // Windows-1251
  int32_t size = 0;
  std::string sender;    // the sender's short name in upper case; empty unless headers were read
  std::string subject;   // Windows-1251; empty unless headers were read
  int32_t sendDate = 0;  // seconds since 1970
  // Tells a listing row (2) from a message record (3) in the list.
  int32_t kind = 2;
};
using THomeList = std::vector<std::unique_ptr<THomeTbl>>;

// The size text of an attachment list row by the SizeView setting: 0 bytes
// (" б"), 1 kilobytes (" Кб"), 2 megabytes (" Мб"); kilo- and megabytes
// rounded to two places, a half to the even neighbour, written with the
// given decimal separator and without trailing zeros.
std::string AttachmentSizeText(double size, int size_view, char decimal_point);
// The decimal separator of the current C locale (the system's).
char LocaleDecimalPoint();

// Sorts rows first..last of the listing in place by the column of lvData
// whose tag is given (its caption names the key); direction 0 ascending,
// otherwise descending. Rows with equal keys may change places.
void SortMessageList(THomeList& list, const IListColumns& columns, int direction, int tag, int first, int last);
// Exchanges two rows; nothing happens when they are the same.
void SwapListRecords(THomeList& list, int a, int b);
