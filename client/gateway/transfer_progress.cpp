/*
 * Turns byte counts from the library's two callbacks into a gauge position and a status text. Both
 * callbacks recover the window from the user data and share one path: percentage, gauge, text,
 * then a pump. No state is kept between reports.
 */
#include "gateway/transfer_progress.h"

#include <cmath>

#include "gateway/gateway_log.h"

double TransferPercent(uint32_t done, uint32_t total) {
  // Also keeps kb_total from being zero in the division below.
  if (total < 1024) return 0;
  if (done == total) return 100;
  const uint64_t kb_done = done / 1024, kb_total = total / 1024;
  // Partial kilobytes are dropped: 1536 of 4096 bytes counts as 1 of 4, so 25, not 37.5.
  return static_cast<double>(kb_done * 100) / static_cast<double>(kb_total);
}

std::string TransferText(double percent, int gauge_max, uint32_t done, uint32_t total) {
  // Rounded as the form library rounds: halves to the even neighbour.
  const long long rounded = std::llrint(percent);
  return "(" + std::to_string(rounded) + "%/" + std::to_string(gauge_max) + "%) " + std::to_string(done) + " / " +
         std::to_string(total) + " (байт)";
}

void ShowTransferProgress(IGatewayUi& ui, uint32_t done, uint32_t total) {
  const double p = TransferPercent(done, total);
  // The gauge truncates while the text rounds: 2 of 3 kilobytes shows 66 and "67%".
  ui.SetProgress(static_cast<int>(p));
  ui.SetTransferText(TransferText(p, ui.ProgressMax(), done, total));
  // Every report reaches the window; the pump hook decides how often it
  // actually repaints.
  ui.Pump();
}

// Exceptions end here, since they must not unwind into the calling library.
void MyQProgress(void* user_data, int32_t, uint32_t done, uint32_t total, const char*) {
  try {
    if (user_data) ShowTransferProgress(*static_cast<IGatewayUi*>(user_data), done, total);
  } catch (...) {
    GwLog(false, 'E', 256, "%s #300 frm_main::MyQProgress()", kErrorWord);
  }
}

// The total comes before the done count here, the reverse of MyQProgress.
void MyProgress(void* user_data, const char*, uint32_t size, uint32_t done) {
  try {
    if (user_data) ShowTransferProgress(*static_cast<IGatewayUi*>(user_data), done, size);
  } catch (...) {
    GwLog(false, 'E', 256, "%s #300 frm_main::MyProgress()", kErrorWord);
  }
}
