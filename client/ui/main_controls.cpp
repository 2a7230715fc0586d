/*
 * Holds guarded pointers to the registered controls and switches those that still exist together;
 * a null control is ignored when added.
 */
#include "ui/main_controls.h"

void TMainControls::Add(QWidget* widget) {
  if (widget) widgets_.emplace_back(widget);
}

void TMainControls::Add(QAction* action) {
  if (action) actions_.emplace_back(action);
}

void TMainControls::SetMainControlsEnabled(bool enabled) {
  for (const QPointer<QWidget>& w : widgets_)
    if (w) w->setEnabled(enabled);
  for (const QPointer<QAction>& a : actions_)
    if (a) a->setEnabled(enabled);
}
