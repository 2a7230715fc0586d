/*
 * A read-only QTextEdit in which each log line is one text block. Every edit goes through a
 * separate QTextCursor on the document, so the user's selection plays no part in where text lands.
 * The line count decides between the first-line and later-line paths, and has_lines_ corrects it
 * for an empty document.
 */
#include "ui/session_log_pane.h"

#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>

#include "foundation/code_pages.h"

namespace {
// Red sits in the low byte: 0x0000FF is red and 0xFF0000 is blue.
QColor FromTColor(TColor c) { return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF); }
}  // namespace

TSessionLogPane::TSessionLogPane(QWidget* parent) : QTextEdit(parent) {
  setReadOnly(true);
  setUndoRedoEnabled(false);  // the pane's history is never undone; it would only grow
  setLineWrapMode(QTextEdit::WidgetWidth);
  // Covers each way the document can become empty, clear() included.
  connect(document(), &QTextDocument::contentsChanged, this, [this] {
    if (document()->isEmpty()) has_lines_ = false;
  });
}

int TSessionLogPane::LogPaneLineCount() const {
  return has_lines_ || !document()->isEmpty() ? document()->blockCount() : 0;
}

void TSessionLogPane::DeleteFirstLogPaneLines(int count) {
  if (count <= 0) return;
  setUpdatesEnabled(false);
  QTextCursor cursor(document());
  cursor.movePosition(QTextCursor::Start);
  if (count >= LogPaneLineCount()) {
    clear();
  } else {
    // Selects up to the start of block count, line breaks included: with five lines and count 2,
    // the third becomes the first and no blank line stays.
    cursor.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor, count);
    cursor.removeSelectedText();
  }
  setUpdatesEnabled(true);
}

void TSessionLogPane::AppendLogPaneLine(std::string_view text, TColor color, int style) {
  setUpdatesEnabled(false);
  QTextCursor cursor(document());
  cursor.movePosition(QTextCursor::End);
  const bool first = LogPaneLineCount() == 0;
  // The new line starts with the style the pane has at its end; the caller
  // overrides it with 0 (regular) or 1 (bold) only.
  QTextCharFormat format = cursor.charFormat();
  // The first line uses the block an empty document already has; a new block would leave a blank
  // line on top.
  if (!first) cursor.insertBlock();
  format.setForeground(FromTColor(color));
  if (style == kLogPaneRegular) format.setFontWeight(QFont::Normal);
  if (style == kLogPaneBold) format.setFontWeight(QFont::Bold);
  cursor.insertText(QString::fromUtf8(Cp1251ToUtf8(text)), format);
  // Set after the insertion, as the contentsChanged handler resets it while the document is empty.
  has_lines_ = true;
  // Show the new line without a selection.
  cursor.movePosition(QTextCursor::End);
  setTextCursor(cursor);
  ensureCursorVisible();
  verticalScrollBar()->setValue(verticalScrollBar()->maximum());
  setUpdatesEnabled(true);
}

void TSessionLogPane::ReplaceLastLine(std::string_view text) {
  if (LogPaneLineCount() == 0) {
    AppendLogPaneLine(text, clBlack, kLogPaneRegular);
    return;
  }
  QTextCursor cursor(document());
  cursor.movePosition(QTextCursor::End);
  // Only the last block's text is selected, so the line break before it stays.
  cursor.movePosition(QTextCursor::StartOfBlock, QTextCursor::KeepAnchor);
  cursor.insertText(QString::fromUtf8(Cp1251ToUtf8(text)));
}

void TSessionLogPane::DeleteLastLine() {
  const int lines = LogPaneLineCount();
  if (lines == 0) return;
  if (lines == 1) {
    clear();
    // Set here too, because a single empty line leaves nothing for clear() to change.
    has_lines_ = false;
    return;
  }
  QTextCursor cursor(document());
  cursor.movePosition(QTextCursor::End);
  cursor.movePosition(QTextCursor::StartOfBlock, QTextCursor::KeepAnchor);
  cursor.removeSelectedText();
  cursor.deletePreviousChar();  // the line break before it
}
