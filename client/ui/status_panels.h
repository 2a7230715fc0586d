// A status bar of fixed-width panels (the form library's TStatusBar): each
// panel is a label; a gauge can lie over a panel's rectangle.
#pragma once
#include <QLabel>
#include <QStatusBar>
#include <vector>

class TStatusPanels : public QStatusBar {
  Q_OBJECT

 public:
  // widths: one per panel; the last panel of a bar may stretch (width 0).
  TStatusPanels(const std::vector<int>& widths, QWidget* parent = nullptr);
  int PanelCount() const { return static_cast<int>(panels_.size()); }
  QLabel* Panel(int index) const;
  void SetText(int index, const QString& text);
  QString Text(int index) const;

 private:
  std::vector<QLabel*> panels_;
};
