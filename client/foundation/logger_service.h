// Start and close of the logger service "LOGGER" for the program entry: the
// host lives from the start until the close, and the logger reaches it
// through its one global pointer meanwhile.
#pragma once
#include <chrono>
#include <memory>
#include <string>

class TServs;

// Creates the host, loads "wlogger.srv" from appDir + "lib\" (a failed load
// leaves the program running without a log) and starts "LOGGER" with the
// work folder. appDir and workDir end with "\".
std::unique_ptr<TServs> StartLogger(const std::string& appDir, const std::string& workDir);

// Stops "LOGGER" (4026, argument 0, no data), waits the pause the module is
// given to finish, clears the logger's pointer and destroys the host.
void CloseLogger(std::unique_ptr<TServs>& servs, std::chrono::milliseconds pause = std::chrono::milliseconds(1000));
