#include "ui/qt_text.h"

#include "foundation/code_pages.h"

QString ToQ(std::string_view cp1251) { return QString::fromStdString(Cp1251ToUtf8(cp1251)); }

std::string FromQ(const QString& text) { return Utf8ToCodePage(text.toStdString(), kCodePageClient); }
