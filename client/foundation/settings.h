// TPReg: the client's one settings object, reached through one global pointer.
#pragma once
#include <string>

class TPReg {
 public:
  // The application and work folders in the programs' form: Windows-1251,
  // written with "\" and ending with "\".
  std::string appDir;
  std::string workDir;
  bool DBG = false;
};

// The settings object of the run; null before the main window creates it.
extern TPReg* PReg;
