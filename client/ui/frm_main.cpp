#include "ui/frm_main.h"

Tfrm_main::Tfrm_main(QWidget* parent) : QMainWindow(parent) {
  setWindowTitle(u"Pelmora 5"_qs);
  resize(800, 600);
}
