// The automatic exchange on the main window: the scheduler (exchange/
// exchange_scheduler.h) on the window's timers, toggle buttons, message
// list and event queue. The window's handlers forward to it.
#include <QMetaObject>
#include <utility>

#include "ui/frm_as.h"
#include "ui/frm_main.h"
#include "ui/frm_options.h"

// Carries out the scheduler's requests on the window's widgets, while clicks and timer ticks
// travel the other way, from ConnectSchedule's connections through the window's handlers into the
// scheduler. Scheduler() builds both halves on first use, and the window keeps them. Throughout
// the host, a true send flag means the sending side and false the receiving side. The options and
// rules forms are looked up by name at each call, and a form that is not found turns the call into
// no action or a null result.
class TMainScheduleHost : public IScheduleHost {
 public:
  explicit TMainScheduleHost(Tfrm_main& main) : m_(main) {}

  int ExchangeInterval(bool send) const override { return Timer(send)->interval(); }
  // Changing the interval of a running timer also starts its count afresh.
  void SetExchangeInterval(bool send, int milliseconds) override { Timer(send)->setInterval(milliseconds); }
  void SetExchangeTimer(bool send, bool running) override {
    if (running)
      Timer(send)->start();
    else
      Timer(send)->stop();
  }
  bool ExchangeTimerRunning(bool send) const override { return Timer(send)->isActive(); }
  bool ToggleDown(bool send) const override { return Toggle(send)->isChecked(); }
  // setChecked does not emit clicked, so this cannot re-enter the toggle's click handler.
  void SetToggleDown(bool send, bool down) override { Toggle(send)->setChecked(down); }
  // The numbering crosses over: sending is CheckBox2 here, though its timer is Timer1. The click
  // handler is called by hand because setChecked does not trigger it.
  void SetOptionsCheck(bool send, bool on) override {
    if (Tfrm_options* options = Options()) {
      (send ? options->CheckBox2 : options->CheckBox1)->setChecked(on);
      if (send)
        options->CheckBox2Click();
      else
        options->CheckBox1Click();
    }
  }
  // The apply with the toggle as its sender: the silent start-up form.
  void ApplySettingsSilently() override {
    if (Tfrm_options* options = Options()) options->Button1Click(TApplyMode::StartUp);
  }
  // Queued even from the same thread: the work runs once control is back in the event loop, never
  // inside this call, and is dropped if the window is destroyed first.
  void Post(std::function<void()> work) override {
    QMetaObject::invokeMethod(&m_, std::move(work), Qt::QueuedConnection);
  }
  void SelectFirstFolder() override {
    if (QTreeWidgetItem* first = m_.TreeView1->topLevelItem(0)) m_.TreeView1->setCurrentItem(first);
  }
  int SelectedRow() const override { return m_.SelectedListIndex(); }
  int RowCount() const override { return m_.ListItemCount(); }
  void SelectRow(int row) override { m_.SelectListItem(row); }
  void ReloadSelectedFolder() override { m_.ReloadSelectedFolder(); }
  bool MessageListEnabled() const override { return m_.lvData->isEnabled(); }
  void SetStopEnabled(bool enabled) override { m_.Button1->setEnabled(enabled); }
  // The pointer leads into the form itself, so it is good only while that form lives.
  const TasList* DistributionRules() const override {
    auto* as = qobject_cast<Tfrm_as*>(m_.Form("frm_as"));
    return as ? &as->Rules : nullptr;
  }

 private:
  QTimer* Timer(bool send) const { return send ? m_.Timer1 : m_.Timer2; }
  QToolButton* Toggle(bool send) const { return send ? m_.ToolButton7 : m_.ToolButton8; }
  Tfrm_options* Options() const { return qobject_cast<Tfrm_options*>(m_.Form("frm_options")); }
  Tfrm_main& m_;
};

// The host must exist before the scheduler, which is given a reference to it. Later calls return
// the same pair.
TExchangeScheduler& Tfrm_main::Scheduler() {
  if (!scheduler_) {
    schedule_host_ = std::make_unique<TMainScheduleHost>(*this);
    scheduler_ = std::make_unique<TExchangeScheduler>(Engine, *schedule_host_);
    // Passes true, where the menu command in the requests code passes false.
    scheduler_->SendQueuedCertRequest = [this] { Engine.SendServiceRequest(true); };
  }
  return *scheduler_;
}

// Meant to run once, since a second call would double every handler. Connecting starts no timer;
// Timer1 and Timer2 are started through SetExchangeTimer.
void Tfrm_main::ConnectSchedule() {
  connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
  // There is nothing to stop yet; SetStopEnabled switches the button later.
  Button1->setEnabled(false);
  connect(ToolButton7, &QToolButton::clicked, this, [this] { ToolButton7Click(); });
  connect(ToolButton8, &QToolButton::clicked, this, [this] { ToolButton8Click(); });
  connect(N75, &QAction::triggered, this, [this] { N75Click(); });
  connect(Timer1, &QTimer::timeout, this, [this] { Timer1Timer(); });
  connect(Timer2, &QTimer::timeout, this, [this] { Timer2Timer(); });
  connect(Timer3, &QTimer::timeout, this, [this] { Timer3Timer(); });
  connect(CertTimer, &QTimer::timeout, this, [this] { CertTimerTimer(); });
}

void Tfrm_main::Button1Click() { Scheduler().Button1Click(); }
void Tfrm_main::ToolButton7Click() { Scheduler().ToolButton7Click(); }
void Tfrm_main::ToolButton8Click() { Scheduler().ToolButton8Click(); }
void Tfrm_main::Timer1Timer() { Scheduler().Timer1Timer(); }
void Tfrm_main::Timer2Timer() { Scheduler().Timer2Timer(); }
void Tfrm_main::Timer3Timer() { Scheduler().Timer3Timer(); }
void Tfrm_main::CertTimerTimer() { Scheduler().CertTimerTimer(); }
void Tfrm_main::N75Click() { Scheduler().N75Click(); }
// Even this query builds the scheduler if nothing has used it before.
bool Tfrm_main::HaveWorkToSend() { return Scheduler().HaveWorkToSend(); }
void Tfrm_main::SetAutoModes(bool send, bool receive) { Scheduler().SetAutoModes(send, receive); }
