#include "ui/status_panels.h"

namespace {

// A panel asks for its design width but gives way when the bar is
// narrower, so the bar never widens the window; a panel keeps the width of
// the text it shows, so the others give way first.
class TPanelLabel : public QLabel {
 public:
  TPanelLabel(int width, QWidget* parent) : QLabel(parent), width_(width) {
    setSizePolicy(width > 0 ? QSizePolicy::Preferred : QSizePolicy::Expanding, QSizePolicy::Preferred);
  }
  QSize sizeHint() const override { return {width_ > 0 ? width_ : QLabel::sizeHint().width(), QLabel::sizeHint().height()}; }
  QSize minimumSizeHint() const override {
    return {text().isEmpty() ? 0 : QLabel::sizeHint().width(), QLabel::minimumSizeHint().height()};
  }

 private:
  int width_;
};

}  // namespace

TStatusPanels::TStatusPanels(const std::vector<int>& widths, QWidget* parent) : QStatusBar(parent) {
  setSizeGripEnabled(false);
  for (int w : widths) {
    auto* label = new TPanelLabel(w, this);
    label->setFrameShape(QFrame::Panel);
    label->setFrameShadow(QFrame::Sunken);
    addWidget(label, w > 0 ? 0 : 1);
    panels_.push_back(label);
  }
}

QLabel* TStatusPanels::Panel(int index) const {
  return index >= 0 && index < PanelCount() ? panels_[static_cast<size_t>(index)] : nullptr;
}

void TStatusPanels::SetText(int index, const QString& text) {
  if (QLabel* p = Panel(index)) p->setText(text);
}

QString TStatusPanels::Text(int index) const {
  QLabel* p = Panel(index);
  return p ? p->text() : QString();
}
