/*
 * Joins the archive manager to Qt. Text passes through UTF-8 in both directions, with a QString on
 * one side and Windows-1251 on the other. The pump and the prompter are process-wide settings, and
 * ArchPrompter() picks a fallback for as long as no prompter is installed.
 */
#include "archiver/ui/arch_qt.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QThread>
#include <cstdio>
#include <cstdlib>

#include "archiver/engine/arch_log.h"
#include "platform/cp1251.h"
#include "platform/pump.h"

namespace archiver {

QString ToQ(std::string_view cp1251) { return QString::fromStdString(platform::cp1251_to_utf8(cp1251)); }

std::string FromQ(const QString& text) { return platform::utf8_to_cp1251(text.toStdString()); }

namespace {

// Does nothing without an application object or on a thread other than its own, so shared code may
// also pump from a worker.
void ProcessGuiEvents() {
  QCoreApplication* app = QCoreApplication::instance();
  if (app && QThread::currentThread() == app->thread()) QCoreApplication::processEvents();
}

IArchPrompter* g_prompter = nullptr;

}  // namespace

void InstallArchMessagePump() { platform::set_message_pump(ProcessGuiEvents); }
void RemoveArchMessagePump() { platform::set_message_pump(nullptr); }

void QtArchPrompter::Message(const std::string& text, const std::string& caption) {
  QMessageBox::information(QApplication::activeWindow(), ToQ(caption), ToQ(text));
}

std::optional<std::string> QtArchPrompter::ChooseFolder(const std::string& title, const std::string& start) {
  // Only the title is converted from Windows-1251; the start folder and the answer are disk paths
  // and stay UTF-8.
  const QString dir = QFileDialog::getExistingDirectory(QApplication::activeWindow(), ToQ(title),
                                                        QString::fromStdString(start), QFileDialog::ShowDirsOnly);
  if (dir.isEmpty()) return std::nullopt;
  return dir.toStdString();
}

void RecordingArchPrompter::Message(const std::string& text, const std::string& caption) {
  texts.push_back(text);
  ArchLogMessage('I', "%s: %s", caption.c_str(), text.c_str());
  std::fprintf(stderr, "PelmoraArchiver: %s\n", platform::cp1251_to_utf8(text).c_str());
}

std::optional<std::string> RecordingArchPrompter::ChooseFolder(const std::string& title, const std::string&) {
  texts.push_back(title);
  return folder;
}

// Keeps the bare pointer, so the prompter must outlive its use; null brings the fallback back.
void SetArchPrompter(IArchPrompter* prompter) { g_prompter = prompter; }

IArchPrompter& ArchPrompter() {
  if (g_prompter) return *g_prompter;
  const char* env = std::getenv("PELMORA_NO_PROMPTS");
  // Unset, empty and "0" all give boxes, while "1" gives the recorder.
  if (env && *env && std::string(env) != "0") {
    static RecordingArchPrompter recording;
    return recording;
  }
  static QtArchPrompter boxes;
  return boxes;
}

}  // namespace archiver
