// The program's boxes and questions: QMessageBox by default; tests put a
// scripted prompter in its place for the run.
#pragma once
#include "exchange/exchange_ui.h"

class QWidget;

class TQtPrompter : public IPrompter {
 public:
  int Ask(const TPrompt& prompt) override;
};

// The prompter the forms use; null restores the message boxes.
void SetAppPrompter(IPrompter* prompter);
IPrompter& AppPrompter();
