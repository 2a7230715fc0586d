// The walk over a window's entries for GUI tests: the command table of
// docs/commands.md read as data, the reachability of an entry (visible in a
// visible menu), and a watcher that records, photographs and answers every
// window and pop-up menu that appears while an entry is triggered.
#pragma once
#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QSet>
#include <QSize>
#include <QTimer>
#include <QWidget>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/testing/gui_testing.h"

namespace walk_testing {

// One row of a program's command table.
struct CommandRow {
  std::string entry, caption, place, shortcut, part, effect, check, before;
  // The check's kind ("form", "box", "hidden", ...) and its argument.
  std::string Kind() const { return check.substr(0, check.find(' ')); }
  std::string Arg() const {
    const size_t space = check.find(' ');
    return space == std::string::npos ? std::string() : check.substr(space + 1);
  }
};

inline std::string Trim(std::string s) {
  const char* blank = " \t\r";
  s.erase(0, s.find_first_not_of(blank));
  s.erase(s.find_last_not_of(blank) + 1);
  if (s.size() >= 2 && s.front() == '`' && s.back() == '`') s = s.substr(1, s.size() - 2);
  return s;
}

// The rows of the table under the heading "## <section>" of the file
// (UTF-8 texts as they stand).
inline std::vector<CommandRow> ReadCommandTable(const std::filesystem::path& file, const std::string& section) {
  std::ifstream in(file);
  std::vector<CommandRow> rows;
  bool inside = false;
  int line_in_table = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("## ", 0) == 0) {
      inside = Trim(line.substr(3)) == section;
      line_in_table = 0;
      continue;
    }
    if (!inside || line.empty() || line[0] != '|') continue;
    if (++line_in_table <= 2) continue;  // the header and its rule
    std::vector<std::string> cells;
    size_t from = 1;
    for (size_t bar; (bar = line.find('|', from)) != std::string::npos; from = bar + 1)
      cells.push_back(Trim(line.substr(from, bar - from)));
    if (cells.size() != 8) {
      rows.push_back({"<malformed row: " + line + ">"});
      continue;
    }
    rows.push_back({cells[0], cells[1], cells[2], cells[3], cells[4], cells[5], cells[6], cells[7]});
  }
  return rows;
}

// True when a user can reach the entry: it is visible, and so is every
// menu that holds it, up to a menu bar or a pop-up of its own.
inline bool Reachable(const QAction* action, int depth = 0) {
  if (!action->isVisible()) return false;
  if (depth > 8) return true;
  bool in_menu = false, reachable_menu = false;
  for (QObject* holder : action->associatedObjects()) {
    auto* menu = qobject_cast<QMenu*>(holder);
    if (!menu) continue;
    in_menu = true;
    reachable_menu |= Reachable(menu->menuAction(), depth + 1);
  }
  return !in_menu || reachable_menu;
}

// What appeared while an entry ran.
struct Seen {
  QString cls, name, title, text;
  QSize size;
  // The name a check compares: the object name, else the class.
  QString Name() const { return name.isEmpty() ? cls : name; }
};

// Whether a window of the check's kind appeared: `form NAME` (object name,
// else class name without its namespace), `box TEXT`, `filedialog TITLE`
// ("-": any), `popup NAME`.
inline bool SawWindow(const std::string& kind, const std::string& arg, const std::vector<Seen>& seen) {
  const QString q = QString::fromStdString(arg);
  for (const Seen& s : seen) {
    const QString cls = s.cls.mid(s.cls.lastIndexOf(u':') + 1);
    if (kind == "form" && (s.name == q || (s.name.isEmpty() && cls == q))) return true;
    if (kind == "box" && s.cls == u"QMessageBox"_qs && s.text.contains(q)) return true;
    if (kind == "filedialog" && s.cls == u"QFileDialog"_qs && (arg == "-" || s.title.contains(q))) return true;
    if (kind == "popup" && s.name == q) return true;
  }
  return false;
}

// The windows whose content does not fit a screen of 800 x 600 whole.
inline std::string TooLarge(const std::vector<Seen>& seen) {
  std::string out;
  for (const Seen& s : seen)
    if (s.size.width() > 800 || s.size.height() > 600)
      out += " " + s.Name().toStdString() + " " + std::to_string(s.size.width()) + "x" +
             std::to_string(s.size.height());
  return out;
}

// What a failed check saw.
inline std::string Describe(const std::vector<Seen>& seen) {
  std::string out;
  for (const Seen& s : seen)
    out += " [" + s.Name().toStdString() + " \"" + s.title.toStdString() + "\" " + s.text.toStdString() + "]";
  return "windows seen:" + (out.empty() ? std::string(" none") : out);
}

// Polls for modal windows, new top-level windows and pop-up menus while an
// entry runs; each one is recorded once, photographed as walk_<entry>.png
// (walk_<entry>_2.png, ...) and then answered: a message box with its
// negative answer (No, Cancel) or else its first button, any other dialog
// with reject, a pop-up menu or plain window closed.
class Watcher : public QObject {
 public:
  Watcher() {
    timer_.setInterval(15);
    QObject::connect(&timer_, &QTimer::timeout, this, [this] { Tick(); });
  }
  // The window under test is never answered.
  void Ignore(QWidget* window) { ignored_ = window; }
  void Begin(const std::string& entry) {
    entry_ = entry;
    seen.clear();
    known_.clear();
    recorded_.clear();
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->isVisible()) known_.insert(w);
    timer_.start();
  }
  void End() {
    Tick();
    timer_.stop();
  }
  // Called by the test while it waits after a trigger.
  void Tick() {
    QWidget* target = QApplication::activePopupWidget();
    if (!target) target = QApplication::activeModalWidget();
    if (!target)
      for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w != ignored_ && !known_.contains(w) && !qobject_cast<QMenu*>(w) && w->isWindow() &&
            w->windowType() != Qt::ToolTip && w->windowType() != Qt::Popup) {
          target = w;
          break;
        }
    if (!target || target == ignored_) return;
    if (!recorded_.contains(target)) {
      // Seen now; answered on the next tick, once it is laid out.
      recorded_.insert(target);
      QObject::connect(target, &QObject::destroyed, this, [this, target] { recorded_.remove(target); });
      Record(target);
      return;
    }
    Answer(target);
  }

  std::vector<Seen> seen;

 private:
  void Record(QWidget* w) {
    Seen s{QString::fromLatin1(w->metaObject()->className()), w->objectName(), w->windowTitle(), {}, w->size()};
    if (auto* box = qobject_cast<QMessageBox*>(w)) s.text = box->text();
    seen.push_back(s);
    QApplication::processEvents();
    std::string name = "walk_" + entry_;
    if (seen.size() > 1) name += "_" + std::to_string(seen.size());
    testing_support::save_screenshot(w, name);
  }
  static void Answer(QWidget* w) {
    if (auto* box = qobject_cast<QMessageBox*>(w)) {
      QAbstractButton* chosen = nullptr;
      for (QAbstractButton* b : box->buttons()) {
        const auto role = box->buttonRole(b);
        if (role == QMessageBox::NoRole || role == QMessageBox::RejectRole) chosen = b;
      }
      if (!chosen && !box->buttons().isEmpty()) chosen = box->buttons().first();
      if (chosen) {
        chosen->click();
        return;
      }
    }
    if (auto* dialog = qobject_cast<QDialog*>(w)) {
      dialog->reject();
      return;
    }
    w->close();
  }

  QTimer timer_;
  std::string entry_;
  QSet<QWidget*> known_;     // visible before the entry ran
  QSet<QWidget*> recorded_;  // seen while it ran
  QPointer<QWidget> ignored_;
};

}  // namespace walk_testing
