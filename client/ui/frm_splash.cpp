/*
 * Builds the startup splash and keeps it registered, while it lives, as the target of the loaders'
 * progress and of the database conversion's. Calls from both end in the progress bar and the two
 * labels. The picture behind them is drawn by paintEvent on each repaint, from the widget's
 * current size.
 */
#include "ui/frm_splash.h"

#include <QApplication>
#include <QLinearGradient>
#include <QPainter>
#include <QScreen>
#include <QVBoxLayout>

#include "ui/qt_text.h"

TfrmSplash::TfrmSplash(QWidget* parent)
    : QWidget(parent, Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
  setObjectName(u"frmSplash"_qs);
  setFixedSize(480, 300);
  labelCount = new QLabel(this);
  labelCount->setObjectName(u"labelCount"_qs);
  labelName = new QLabel(this);
  labelName->setObjectName(u"labelName"_qs);
  labelName->setStyleSheet(u"color: red; font-weight: bold;"_qs);
  ProgressBar1 = new QProgressBar(this);
  ProgressBar1->setObjectName(u"ProgressBar1"_qs);
  ProgressBar1->setTextVisible(false);
  ProgressBar1->setFixedHeight(14);
  ProgressBar1->setRange(0, 100);
  ProgressBar1->setValue(0);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(12, 12, 12, 10);
  // The stretch takes up the free height and pushes the labels and the bar down to the bottom
  // edge.
  layout->addStretch(1);
  layout->addWidget(labelCount);
  layout->addWidget(labelName);
  layout->addWidget(ProgressBar1);
  if (QScreen* screen = QApplication::primaryScreen())
    move(screen->availableGeometry().center() - rect().center());
  // Registered last, because a call through either reference goes straight to the labels and the
  // bar.
  SetStartupSplash(this);
  SetDbConversionProgress(this);
}

TfrmSplash::~TfrmSplash() {
  // Cleared only if it still points here, so that another splash registered since then keeps its
  // place.
  if (StartupSplash() == this) SetStartupSplash(nullptr);
  SetDbConversionProgress(nullptr);
}

// A maximum of 0 would make the range 0 to 0, which QProgressBar shows as a busy indicator without
// steps; 0 and negative values therefore become 1.
void TfrmSplash::SetMaximum(int maximum) { ProgressBar1->setMaximum(maximum > 0 ? maximum : 1); }

// QProgressBar ignores a value outside its range, so such a position leaves the bar as it was.
void TfrmSplash::SetPosition(int position) { ProgressBar1->setValue(position); }

void TfrmSplash::Advance() {
  if (ProgressBar1->value() < ProgressBar1->maximum()) ProgressBar1->setValue(ProgressBar1->value() + 1);
}

void TfrmSplash::SetCountLabel(const std::string& text) { labelCount->setText(ToQ(text)); }

void TfrmSplash::SetNameLabel(const std::string& text) { labelName->setText(ToQ(text)); }

void TfrmSplash::paintEvent(QPaintEvent*) {
  QPainter p(this);
  QLinearGradient g(0, 0, 0, height());
  g.setColorAt(0, QColor(0x1f, 0x3a, 0x68));
  g.setColorAt(1, QColor(0x9f, 0xb8, 0xd8));
  p.fillRect(rect(), g);
  p.setPen(Qt::white);
  QFont f = font();
  f.setPointSize(26);
  f.setBold(true);
  p.setFont(f);
  p.drawText(QRect(0, 60, width(), 60), Qt::AlignCenter, u"Pelmora 5"_qs);
  f.setPointSize(10);
  f.setBold(false);
  p.setFont(f);
  p.drawText(QRect(0, 120, width(), 30), Qt::AlignCenter, u"Защищенный обмен документами"_qs);
  p.setPen(QColor(0x1f, 0x3a, 0x68));
  // A one-pixel outline reaches one pixel beyond the rectangle's width and height, so the right
  // and bottom sides are drawn in by 1 to stay visible.
  p.drawRect(rect().adjusted(0, 0, -1, -1));
}
