// Help of the client: the table from a window's help context to a page of
// the help file, the topic a request asks for, and the service that shows
// it. There is no compiled-help viewer here: the pages of
// "help\Pelmora5.chm" are the folder "help\Pelmora5\" beside it, and a
// topic opens its page with the desktop's default program when that page
// exists (otherwise nothing is shown). Tests replace the viewer and record
// the topics.
#pragma once
#include <QObject>
#include <functional>
#include <string>

class QWidget;

inline constexpr char kHelpFile[] = "help\\Pelmora5.chm";
inline constexpr char kHelpContents[] = "index.htm";
// The help command of a window's F1 or help button (context pop-up).
inline constexpr int kHelpContextPopup = 8;

// The page of a help context; numbers without a row give the contents page.
std::string HelpPage(int context);
// The topic of a request below the application folder (ending in "\"):
// the contents page, or for command 8 the context's page.
std::string HelpTopic(const std::string& appDir, int command, int context);

// Shows a topic ("<file>::/<page>"); null restores the desktop viewer.
using THelpViewer = std::function<void(const std::string& topic)>;
void SetHelpViewer(THelpViewer viewer);
void ShowHelpTopic(const std::string& topic);
// The page file that the desktop viewer opens for a topic (a program
// path); empty when the topic names no page.
std::string HelpPageFile(const std::string& topic);

// The help context a widget carries: the nearest "helpContext" property
// from the widget up through its parents; 0 when none carries one.
int HelpContextOf(const QWidget* widget);

// F1 anywhere in the application: the active window's focused control (or
// the window itself) gives the context, and the handler gets command 8
// with it. Windows without a context are left alone.
class THelpKeys : public QObject {
 public:
  using Handler = std::function<void(int command, int context)>;
  // contextOf: the context of a widget; HelpContextOf when null.
  THelpKeys(Handler handler, std::function<int(const QWidget*)> contextOf, QObject* parent);
  ~THelpKeys() override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  Handler handler_;
  std::function<int(const QWidget*)> contextOf_;
};
