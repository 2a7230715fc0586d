#include "foundation/settings.h"

TPReg* PReg = nullptr;
