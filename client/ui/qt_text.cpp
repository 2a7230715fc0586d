#include "ui/qt_text.h"

#include "foundation/code_pages.h"
#include "platform/paths.h"

QString ToQ(std::string_view cp1251) { return QString::fromStdString(Cp1251ToUtf8(cp1251)); }

std::string FromQ(const QString& text) { return Utf8ToCodePage(text.toStdString(), kCodePageClient); }

QString ShownPath(std::string_view cp1251_path) {
  return QString::fromStdString(platform::store_disk_path(cp1251_path).string());
}

int CaretAfterFilter(const QString& typed, int caret, const QString& kept) {
  // The kept text is the typed one with characters left out: walk both,
  // pairing each kept character with the typed one it came from.
  int before = 0;
  qsizetype j = 0;
  for (qsizetype i = 0; i < typed.size() && i < caret && j < kept.size(); ++i) {
    if (typed[i] == kept[j] || typed[i].toUpper() == kept[j]) {
      ++j;
      ++before;
    }
  }
  return before;
}
