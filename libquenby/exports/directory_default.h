// The directory the process named last for its packages (CArchSetStore).
// A receipt check (qcCheckConfirm) has no handle to take a directory from;
// it looks the signer's certificate up there, as the package reading of the
// same process would.
#pragma once
#include <string>

namespace quenby {

void set_default_directory(const std::string& url);
std::string default_directory();

}  // namespace quenby
