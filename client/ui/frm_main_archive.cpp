// The main window's side of the archive-manager link: its timers and menu
// items forward to TArchiveLink (exchange/archive_link.h), which does the
// work on the engine.
#include "ui/frm_main.h"

namespace {

// The link switches Timer_arch off while it applies clear-job files.
class TArchTimer : public IArchiveLinkWindow {
 public:
  explicit TArchTimer(QTimer*& timer) : timer_(timer) {}
  void SetArchTimerEnabled(bool enabled) override {
    if (!timer_) return;
    if (enabled)
      timer_->start();
    else
      timer_->stop();
  }

 private:
  QTimer*& timer_;
};

}  // namespace

void Tfrm_main::ConnectArchiveLink() {
  arch_timer_ = std::make_unique<TArchTimer>(Timer_arch);
  archive_link_ = std::make_unique<TArchiveLink>(Engine, *arch_timer_, &endpoint_);
  connect(Timer_arch, &QTimer::timeout, this, [this] { Timer_archTimer(); });
  connect(Timer4, &QTimer::timeout, this, [this] { Timer4Timer(); });
  connect(N50, &QAction::triggered, this, [this] { N50Click(); });
  if (auto* n64 = PopupMenu2->findChild<QAction*>(u"pmArchives"_qs))
    connect(n64, &QAction::triggered, this, [this] { N50Click(); });
  connect(N46, &QAction::triggered, this, [this] { N46Click(); });
}

void Tfrm_main::Timer_archTimer() {
  if (closed_) return;
  archive_link_->Tick();
}

bool Tfrm_main::SyncArch(const std::string& path) { return archive_link_->SyncArch(path); }

void Tfrm_main::Timer4Timer() {
  if (closed_) return;
  archive_link_->RepaintStatus();
}

void Tfrm_main::N50Click() { archive_link_->Awake(); }

void Tfrm_main::N46Click() {}
