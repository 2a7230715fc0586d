// Rows that the main window lists besides messages: the rows of a server
// home-directory or bulletin-board listing (THomeTbl, shared with the list
// commands that sort them), and a (name, version) pair of the installed or
// offered components.
#pragma once
#include <cstdint>
#include <string>

#include "foundation/home_list.h"  // THomeTbl

struct TUpdList {
  std::string name;
  std::string version;
};
