// The main window as the engine's, the gateway's, the tree model's and the
// traffic journal's interface to the screen.
#include <QHeaderView>
#include <QPointer>
#include <QStyle>
#include <QTreeWidgetItemIterator>

#include "platform/pump.h"
#include "ui/frm_main.h"
#include "ui/qt_prompter.h"
#include "ui/qt_text.h"

namespace {

// One page button below the list; the button belongs to ScrollBox1.
class TPageButton : public IPageButton {
 public:
  explicit TPageButton(QPushButton* button) : button_(button) {}
  // Read from the property that CreatePageButton sets; a button that is already gone gives 0.
  int Tag() const override { return button_ ? button_->property("tag").toInt() : 0; }
  void SetVisible(bool visible) override {
    if (button_) button_->setVisible(visible);
  }
  void SetEnabled(bool enabled) override {
    if (button_) button_->setEnabled(enabled);
  }

 private:
  // Becomes null by itself when ScrollBox1 destroys the button. The wrapper may outlive it, which
  // is why the methods above test it first.
  QPointer<QPushButton> button_;
};

}  // namespace

// ---- IGatewayUi ----

void Tfrm_main::ShowMessage(const std::string& text) { MessageBox(text, {}, mb::kOk); }

void Tfrm_main::WritePane(TColor color, int style, const std::string& text) {
  // The text is passed as an argument, not as the format, so a percent sign in it is printed as it
  // stands.
  WriteLogPane(this, color, style, "%s", text.c_str());
}

void Tfrm_main::SetErrorCaption(const std::string& text) { errLabel1->setText(ToQ(text)); }

void Tfrm_main::SetErrorHint(const std::string& text) { errLabel1->setToolTip(ToQ(text)); }

void Tfrm_main::SetProgressMax(int max) {
  // Kept as well for the time when there is no gauge; ProgressMax then answers from here.
  gauge_max_ = max;
  if (TransferGauge) TransferGauge->setMaximum(max);
}

int Tfrm_main::ProgressMax() const { return TransferGauge ? TransferGauge->maximum() : gauge_max_; }

void Tfrm_main::SetProgress(int value) {
  if (TransferGauge) TransferGauge->setValue(value);
}

void Tfrm_main::SetTransferText(const std::string& text) { StatusBar2->SetText(2, ToQ(text)); }

void Tfrm_main::Pump() { platform::pump(); }

// ---- IExchangeUi ----

int Tfrm_main::MessageBox(const std::string& text, const std::string& caption, unsigned flags) {
  return AppPrompter().Ask(TPrompt{text, caption, flags});
}

void Tfrm_main::SetErrLabel(const std::string& text, TColor color) {
  errLabel->setText(ToQ(text));
  // Colours are stored as 0x00BBGGRR.
  const QColor c(static_cast<int>(color & 0xFF), static_cast<int>((color >> 8) & 0xFF),
                 static_cast<int>((color >> 16) & 0xFF));
  // Only the text colour of the label's own palette is changed; the other roles stay as they are.
  QPalette pal = errLabel->palette();
  // Black is shown as white. Other colours are taken byte by byte from the low end: 0x000000FF
  // gives red 255, green 0, blue 0.
  pal.setColor(QPalette::WindowText, color == clBlack ? QColor(Qt::white) : c);
  errLabel->setPalette(pal);
}

void Tfrm_main::SetErrLabelHint(const std::string& text) { errLabel->setToolTip(ToQ(text)); }

void Tfrm_main::SetArchiveGauge(bool visible, int position, int maximum) {
  if (!ArchiveGauge) return;
  // The maximum goes first so that the position falls into the new range: 50 would not fit an old
  // maximum of 10.
  ArchiveGauge->setMaximum(maximum);
  ArchiveGauge->setValue(position);
  ArchiveGauge->setVisible(visible);
}

void Tfrm_main::SetStatusText(TStatusBar bar, int panel, const std::string& text) {
  (bar == TStatusBar::Main ? StatusBar1 : StatusBar2)->SetText(panel, ToQ(text));
}

void Tfrm_main::ShowRunPage(int page) { PageControl1->setCurrentIndex(page); }

void Tfrm_main::SetMessageListOffered(bool visible) { PageControl1->setTabVisible(kPageMessageList, visible); }

// The leading :: selects the free function; without it this method would call itself without end.
void Tfrm_main::EnableMainControls(bool enabled) { ::EnableMainControls(enabled); }

// ---- IMessageListWindow ----

TSearchPanel Tfrm_main::SearchPanel() const { return Panel5->Search(); }

IPageButton* Tfrm_main::PageButton(int index) {
  // A negative index is ruled out before the cast, which would turn it into a huge number.
  return index >= 0 && index < PageButtonCount() ? PageButtons[static_cast<size_t>(index)].get() : nullptr;
}

IPageButton* Tfrm_main::CreatePageButton(const std::string& caption, int tag, int left, int top, int width,
                                         int height) {
  QWidget* strip = ScrollBox1->widget();
  auto* button = new QPushButton(ToQ(caption), strip);
  button->setProperty("tag", tag);
  button->setGeometry(left, top, width, height);
  // A child added to a parent that is already visible stays hidden until it is shown.
  button->show();
  // The strip only grows: at a width of 200, a button at 180 that is 40 wide makes it 220, while
  // one at 100 changes nothing.
  strip->setFixedWidth(std::max(strip->width(), left + width));
  PageButtons.push_back(std::make_unique<TPageButton>(button));
  // The address stays valid when the vector grows, because only the owning pointers move. The
  // click handler relies on the entry staying in PageButtons.
  IPageButton* page = PageButtons.back().get();
  connect(button, &QPushButton::clicked, this, [this, page] {
    if (Tree) Tree->ShowButtonPage(page);
  });
  return page;
}

// ---- ITrafficStrip ----

void Tfrm_main::ShowTrafficStrip(const std::string& used, bool limit_on, const std::string& limit) {
  Label3->setText(ToQ(used));
  // Without a limit the slash and Panel3 are hidden, but Label4 still receives its text.
  lbTrafficSlash->setVisible(limit_on);
  Label4->setText(ToQ(limit));
  Panel3->setVisible(limit_on);
}
