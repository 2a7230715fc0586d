// The programs' 8-bit texts (Windows-1251) to and from Qt's strings.
#pragma once
#include <QString>
#include <string>
#include <string_view>

QString ToQ(std::string_view cp1251);
std::string FromQ(const QString& text);
// A path of the programs' form ("\home\alice\docs\", Windows-1251) as the
// user reads paths of this system ("/home/alice/docs/"). Only for showing:
// stored paths keep their form.
QString ShownPath(std::string_view cp1251_path);

// Where the caret goes after a field's filter turned the typed text into
// kept (characters dropped, letters maybe upper-cased): before the kept
// characters that stood before the caret. Nothing dropped leaves the caret
// where it was; a dropped character leaves it where that character was.
int CaretAfterFilter(const QString& typed, int caret, const QString& kept);
