// Qt helpers of the archive manager's window: the program's 8-bit texts
// (Windows-1251) to and from Qt strings, the message pump, and the boxes and
// folder choice behind one replaceable prompter.
#pragma once
#include <QString>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QWidget;

namespace archiver {

QString ToQ(std::string_view cp1251);
std::string FromQ(const QString& text);

// platform::pump() processes Qt events, on the GUI thread only.
void InstallArchMessagePump();
void RemoveArchMessagePump();

class IArchPrompter {
 public:
  virtual ~IArchPrompter() = default;
  // An information box with an OK button.
  virtual void Message(const std::string& text, const std::string& caption) = 0;
  // The folder choice; the chosen folder as a disk path, or nothing.
  virtual std::optional<std::string> ChooseFolder(const std::string& title, const std::string& start) = 0;
};

// Message boxes and the folder dialog.
class QtArchPrompter : public IArchPrompter {
 public:
  void Message(const std::string& text, const std::string& caption) override;
  std::optional<std::string> ChooseFolder(const std::string& title, const std::string& start) override;
};

// For tests and runs without a user: records every text (and logs it and
// writes it to standard error), answers the default: OK, no folder, or the
// folder it was given.
class RecordingArchPrompter : public IArchPrompter {
 public:
  void Message(const std::string& text, const std::string& caption) override;
  std::optional<std::string> ChooseFolder(const std::string& title, const std::string& start) override;
  std::vector<std::string> texts;
  std::optional<std::string> folder;
};

// The prompter the forms use: the one set, else message boxes, or the
// recording one when PELMORA_NO_PROMPTS is set to a value other than "0".
void SetArchPrompter(IArchPrompter* prompter);
IArchPrompter& ArchPrompter();

}  // namespace archiver
