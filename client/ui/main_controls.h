// The main window's navigation and commands that long operations switch off
// and on together (EnableMainControls): widgets, and the actions of tool
// buttons and menus.
#pragma once
#include <QAction>
#include <QPointer>
#include <QWidget>
#include <vector>

#include "foundation/main_window_helpers.h"

class TMainControls : public IMainControls {
 public:
  void Add(QWidget* widget);
  void Add(QAction* action);  // a menu joins with its menuAction()
  void SetMainControlsEnabled(bool enabled) override;

 private:
  // Guarded: a control may go before the set does.
  std::vector<QPointer<QWidget>> widgets_;
  std::vector<QPointer<QAction>> actions_;
};
