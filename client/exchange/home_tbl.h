// Rows that the main window lists besides messages: one row of a server
// home-directory or bulletin-board listing, and a (name, version) pair of
// the installed or offered components.
#pragma once
#include <cstdint>
#include <string>

struct THomeTbl {
  int32_t kind = 2;  // tells a listing row from a TRecord (kind 3) in the list
  std::string name;
  double size = 0;
  int32_t datesend = 0;
};

struct TUpdList {
  std::string name;
  std::string version;
};
