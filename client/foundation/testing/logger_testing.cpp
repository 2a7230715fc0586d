/*
 * Replaces the logger's surroundings inside the test process. CapturingLogger registers capture as
 * the logger service, which copies each valid record into one static list that records() and
 * views() read; FixedLogWorld pins settings, clock and time zone. The list is shared, so creating
 * or destroying a CapturingLogger empties it for all.
 */
#include "foundation/testing/logger_testing.h"

#include "common/service_module_abi.h"
#include "foundation/logger.h"
#include "platform/clock.h"

namespace logger_testing {
namespace {

int64_t fixed_clock() { return kFixedTime * 1000; }

std::vector<std::vector<unsigned char>>& kept() {
  static std::vector<std::vector<unsigned char>> records;
  return records;
}

intptr_t capture(intptr_t, int32_t command, intptr_t, void* data) {
  if (command == service_abi::kStart) return 1;
  if (command != service_abi::kLogRecord) return 0;
  const auto* bytes = static_cast<const unsigned char*>(data);
  auto view = wlogger::ReadLogRecord(bytes, service_abi::kLogRecordMaxSize);
  if (!view) return 0;
  // Cuts the copy one byte past the text, since the callback gets no length and the parse was
  // bounded by the maximum size.
  const auto* end = reinterpret_cast<const unsigned char*>(view->text.data() + view->text.size() + 1);
  kept().emplace_back(bytes, end);
  return 1;
}

}  // namespace

FixedLogWorld::FixedLogWorld() {
  tz_.emplace("TZ", "UTC");
  platform::reload_time_zone();
  platform::set_clock_for_tests(fixed_clock);
  SetLoggerSettings(&settings);
}

FixedLogWorld::~FixedLogWorld() {
  SetLoggerSettings(nullptr);
  platform::set_clock_for_tests(nullptr);
  // TZ must be restored before the reload, or the zone would stay UTC.
  tz_.reset();
  platform::reload_time_zone();
}

CapturingLogger::CapturingLogger() : host_(std::make_unique<TServs>(1)) {
  kept().clear();
  host_->Add(service_abi::kLoggerService, capture, platform::Module{}, "capture");
  host_->Call(service_abi::kLoggerService, service_abi::kStart, 0, nullptr);
  SetLoggerHost(host_.get());
}

CapturingLogger::~CapturingLogger() {
  // Detaches the host before host_ is destroyed.
  SetLoggerHost(nullptr);
  kept().clear();
}

const std::vector<std::vector<unsigned char>>& CapturingLogger::records() const { return kept(); }

std::vector<wlogger::LogRecordView> CapturingLogger::views() const {
  std::vector<wlogger::LogRecordView> out;
  // Dereferenced unchecked because capture keeps only records that parsed.
  for (const auto& r : kept()) out.push_back(*wlogger::ReadLogRecord(r.data(), r.size()));
  return out;
}

void CapturingLogger::clear() { kept().clear(); }

}  // namespace logger_testing
