// The programs' 8-bit texts (Windows-1251) to and from Qt's strings.
#pragma once
#include <QString>
#include <string>
#include <string_view>

QString ToQ(std::string_view cp1251);
std::string FromQ(const QString& text);
