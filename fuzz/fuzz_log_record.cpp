// The logger module's record reader: reading, the line and the day file's
// path of any bytes given as a record.
#include <cstddef>
#include <cstdint>

#include "services/wlogger/log_record_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto record = wlogger::ReadLogRecord(data, size);
  if (!record) return 0;
  (void)wlogger::FormatLogLine(*record);
  (void)wlogger::LogFilePath(*record);
  return 0;
}
