// The splash shown while the program entry creates its forms: borderless,
// on top, centred; a picture with, at its bottom edge, the count label,
// the name label and the progress bar that the tree loaders and the
// database upgrade drive while it exists.
#pragma once
#include <QLabel>
#include <QProgressBar>
#include <QWidget>

#include "foundation/sqlite.h"
#include "foundation/vector_tree.h"

class TfrmSplash : public QWidget, public IStartupSplash, public DbConversionProgress {
  Q_OBJECT

 public:
  explicit TfrmSplash(QWidget* parent = nullptr);
  // Clears the splash reference and the conversion's listener.
  ~TfrmSplash() override;

  // IStartupSplash and DbConversionProgress
  int Maximum() const override { return ProgressBar1->maximum(); }
  void SetMaximum(int maximum) override;
  void SetStepName(const std::string& cp1251_name) override { SetNameLabel(cp1251_name); }
  void Advance() override;
  int Position() const override { return ProgressBar1->value(); }
  void SetPosition(int position) override;
  void SetCountLabel(const std::string& text) override;
  void SetNameLabel(const std::string& text);

  QLabel* labelCount;
  QLabel* labelName;
  QProgressBar* ProgressBar1;

 protected:
  void paintEvent(QPaintEvent* event) override;
};
