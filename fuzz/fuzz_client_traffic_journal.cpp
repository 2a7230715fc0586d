// The traffic journal's line reader on arbitrary bytes: every row it hands
// out comes from one line, and the totals stay finite and non-negative.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "foundation/traffic.h"

namespace {

class CountingView : public ITrafficView {
 public:
  void ClearRows() override { rows = 0; }
  void AddRow(const TrafficRow& row) override {
    ++rows;
    for (const std::string* field : {&row.date, &row.time, &row.users, &row.size, &row.name})
      if (field->find_first_of("\r\n") != std::string::npos) std::abort();
    if (row.date.size() != 10 || row.time.size() != 8 || row.image < -1 || row.image > 2) std::abort();
  }
  size_t rows = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  CountingView view;
  TrafficTotals totals;
  ReadTrafficJournal(bytes, view, totals);
  if (view.rows > size / 22 + 1) std::abort();
  if (!std::isfinite(totals.received) || !std::isfinite(totals.sent) || totals.received < 0 || totals.sent < 0)
    std::abort();
  return 0;
}
