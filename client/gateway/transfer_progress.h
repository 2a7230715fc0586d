// The progress model of transfers: the main window's two progress handlers
// (MyQProgress for store copies, MyProgress for packages) without the
// window. The user data handed to the library is the IGatewayUi.
#pragma once
#include <cstdint>
#include <string>

#include "gateway/gateway_ui.h"

// The share done, in percent: 0 below 1024 bytes in all, 100 when done
// equals the total, otherwise counted in whole kilobytes (64-bit product).
double TransferPercent(uint32_t done, uint32_t total);

// "(p%/max%) done / total (байт)", p rounded to a whole number.
std::string TransferText(double percent, int gauge_max, uint32_t done, uint32_t total);

// Sets the gauge and the status text and lets the window repaint.
void ShowTransferProgress(IGatewayUi& ui, uint32_t done, uint32_t total);

// Tfrm_main::MyQProgress: the store callback (user data, direction, done,
// total, name); registered by the copy operation.
void MyQProgress(void* user_data, int32_t direction, uint32_t done, uint32_t total, const char* name);
// Tfrm_main::MyProgress: the package callback (user data, member name,
// member size, done); registered with RegCallbacker.
void MyProgress(void* user_data, const char* name, uint32_t size, uint32_t done);
