// The note panel's certificate lines (Label9, Label10) and the switches of
// automatic sending and receiving, as the certificate state sets them.
#include <QPalette>

#include "ui/frm_main.h"
#include "ui/frm_options.h"
#include "ui/qt_text.h"

void Tfrm_main::SetCertLine(int label, const std::string& text, bool red) {
  QLabel* line = label == 9 ? Label9 : label == 10 ? Label10 : nullptr;
  if (!line) return;
  line->setText(ToQ(text));
  QPalette pal = line->palette();
  pal.setColor(QPalette::WindowText, red ? QColor(Qt::red) : palette().color(QPalette::WindowText));
  line->setPalette(pal);
}

void Tfrm_main::StopAutoSend() {
  if (ToolButton7) ToolButton7->setChecked(false);
  if (Timer1) Timer1->stop();
  if (auto* options = qobject_cast<Tfrm_options*>(Form("frm_options"))) options->UncheckAutoSend();
}

void Tfrm_main::StopAutoReceive() {
  if (ToolButton8) ToolButton8->setChecked(false);
  if (Timer2) Timer2->stop();
  if (auto* options = qobject_cast<Tfrm_options*>(Form("frm_options"))) options->UncheckAutoReceive();
}
