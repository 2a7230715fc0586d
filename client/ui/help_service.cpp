/*
 * Turns a help command and context into a topic string, and a topic into a page on disk. HelpTopic
 * joins file and page with "::/", and HelpPageFile splits them at the same mark, so both depend on
 * that form. ShowHelpTopic gives the topic to the viewer that was set, or opens the page file
 * itself when there is none. THelpKeys is the keyboard side: it finds the context for F1 and calls
 * its handler, without opening a topic itself.
 */
#include "ui/help_service.h"

#include <QApplication>
#include <QKeyEvent>
#include <QWidget>
#include <filesystem>
#include <system_error>
#include <utility>

#include "platform/paths.h"
#include "ui/attachments_view.h"

namespace {

struct TopicRow {
  int context;
  const char* page;
};
// Searched from the top by number. There is no row for 129, so it gets the contents page like an
// unknown number.
constexpr TopicRow kTopics[] = {
    {110, "glb_basikstructinfo.htm"}, {111, "glb_about.htm"},  {112, "glb_protocol.htm"},
    {113, "prp.htm"},                 {114, "prp_user.htm"},   {115, "prp_server.htm"},
    {116, "prp_store.htm"},           {117, "prp_docs.htm"},   {118, "prp_other.htm"},
    {119, "prp_traf.htm"},            {120, "doc_prep.htm"},   {121, "doc_find.htm"},
    {122, "request_soft.htm"},        {123, "doc_requests.htm"}, {124, "srv_sort.htm"},
    {125, "srv_filtr.htm"},           {126, "srv_send.htm"},   {127, "srv_arch.htm"},
    {128, "srv_traf.htm"},            {130, "srv_ab.htm"},
};
constexpr std::string_view kTopicMark = "::/";

// Created on first use, so it can be set at any time; it starts empty, which stands for the
// desktop viewer.
THelpViewer& Viewer() {
  static THelpViewer viewer;
  return viewer;
}

}  // namespace

std::string HelpPage(int context) {
  for (const TopicRow& row : kTopics)
    if (row.context == context) return row.page;
  return kHelpContents;
}

std::string HelpTopic(const std::string& appDir, int command, int context) {
  const std::string page = command == kHelpContextPopup ? HelpPage(context) : std::string(kHelpContents);
  return appDir + kHelpFile + std::string(kTopicMark) + page;
}

void SetHelpViewer(THelpViewer viewer) { Viewer() = std::move(viewer); }

// For example, "\app\help\Pelmora5.chm::/doc_prep.htm" becomes "\app\help\Pelmora5\doc_prep.htm".
std::string HelpPageFile(const std::string& topic) {
  const size_t mark = topic.rfind(kTopicMark);
  if (mark == std::string::npos) return {};
  const std::string file = topic.substr(0, mark);
  const std::string page = topic.substr(mark + kTopicMark.size());
  const size_t dot = file.rfind('.');
  const size_t slash = file.rfind('\\');
  // The page must be one plain name, so "x/../y.htm" is refused. The dot must come after the last
  // backslash: in "\app.1\help" it belongs to a folder, and cutting there would lose part of the
  // path.
  if (!platform::is_single_component(page) || dot == std::string::npos || (slash != std::string::npos && dot < slash))
    return {};
  return file.substr(0, dot) + "\\" + page;
}

void ShowHelpTopic(const std::string& topic) {
  if (Viewer()) {
    Viewer()(topic);
    return;
  }
  const std::string page = HelpPageFile(topic);
  if (page.empty()) return;
  const std::filesystem::path file = platform::store_disk_path(page);
  std::error_code ec;
  // With the error code a failed file check gives false instead of throwing, and nothing is
  // opened.
  if (std::filesystem::is_regular_file(file, ec)) OpenOnDesktop(file);
}

int HelpContextOf(const QWidget* widget) {
  for (const QWidget* w = widget; w; w = w->parentWidget()) {
    bool ok = false;
    const int context = w->property("helpContext").toInt(&ok);
    // A missing property or a 0 counts as no context, and the search goes on with the parent.
    if (ok && context != 0) return context;
    // The window's own property has been read by now. Stopping here keeps a dialog without a
    // context from taking that of the window that owns it.
    if (w->isWindow()) break;
  }
  return 0;
}

THelpKeys::THelpKeys(Handler handler, std::function<int(const QWidget*)> contextOf, QObject* parent)
    : QObject(parent), handler_(std::move(handler)), contextOf_(std::move(contextOf)) {
  if (!contextOf_) contextOf_ = HelpContextOf;
  qApp->installEventFilter(this);
}

THelpKeys::~THelpKeys() {
  // The application object may already be gone when this is destroyed.
  if (qApp) qApp->removeEventFilter(this);
}

bool THelpKeys::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::KeyPress || static_cast<QKeyEvent*>(event)->key() != Qt::Key_F1 ||
      static_cast<QKeyEvent*>(event)->modifiers() != Qt::NoModifier)
    return QObject::eventFilter(watched, event);
  // A key press reaches the filter once per widget it is offered to; only
  // the first receiver (the focused control or the window) asks for help.
  auto* widget = qobject_cast<QWidget*>(watched);
  // An application-wide filter also sees events for objects that are not widgets; those go on
  // unhandled.
  if (!widget) return QObject::eventFilter(watched, event);
  const int context = contextOf_(widget);
  if (context == 0) return QObject::eventFilter(watched, event);
  handler_(kHelpContextPopup, context);
  // Consumes the key, so it is not offered to the parent widgets and one press calls the handler
  // once.
  return true;
}
