// The session log pane (RichEdit1 on the "Протокол сессии" page): coloured,
// read-only lines that WriteLogPane appends.
#pragma once
#include <QTextEdit>

#include "foundation/main_window_helpers.h"

class TSessionLogPane : public QTextEdit, public ILogPane {
  Q_OBJECT

 public:
  explicit TSessionLogPane(QWidget* parent = nullptr);

  int LogPaneLineCount() const override;
  void DeleteFirstLogPaneLines(int count) override;
  void AppendLogPaneLine(std::string_view text, TColor color, int style) override;
  // The last line's text replaced (appended when the pane is empty), and
  // the last line removed: a countdown in place.
  void ReplaceLastLine(std::string_view text);
  void DeleteLastLine();

 private:
  // An empty document holds one empty block; this tells it from one empty
  // line that was appended.
  bool has_lines_ = false;
};
