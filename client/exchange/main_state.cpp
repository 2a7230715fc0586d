/*
 * Hands the Busy flag from guard to guard: a move empties its source, so one taking clears Busy
 * just once.
 */
#include "exchange/main_state.h"

MainState::RunGuard& MainState::RunGuard::operator=(RunGuard&& other) noexcept {
  if (this != &other) {
    Release();
    state_ = other.state_;
    other.state_ = nullptr;
  }
  return *this;
}

void MainState::RunGuard::Release() {
  if (state_) state_->Busy = false;
  state_ = nullptr;
}

MainState::RunGuard MainState::TryBeginRun() {
  if (Busy) return RunGuard();
  Busy = true;
  return RunGuard(this);
}
