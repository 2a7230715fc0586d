// Tfrm_wait: a form that is never shown. Its creation, after the settings
// were applied once, starts the main window's one-second scheduler and its
// archive-link timer.
#pragma once
#include <QWidget>

class Tfrm_main;

class Tfrm_wait : public QWidget {
  Q_OBJECT

 public:
  explicit Tfrm_wait(Tfrm_main& main, QWidget* parent = nullptr);
};
