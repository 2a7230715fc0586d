/*
 * Builds the log browser and fills its list with the day folders of one month. The constructor
 * sets the current year and month; after that each change of either, and each showing, runs List,
 * which scans the log folder again from the start. Opening works from the selected row: its
 * caption is appended to the log folder path and handed to the desktop. Paths are kept in the
 * program's backslash form and converted with store_disk_path just before the disk or the desktop
 * needs them.
 */
#include "ui/frm_protokol.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QStyle>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <system_error>
#include <vector>

#include "foundation/logger.h"
#include "foundation/settings.h"
#include "platform/clock.h"
#include "platform/cp1251.h"
#include "platform/paths.h"
#include "ui/attachments_view.h"
#include "ui/qt_text.h"
#include "ui/up_down.h"

namespace fs = std::filesystem;

namespace {

// In calendar order, so the combo box index equals tm_mon and the month number is the index plus
// 1.
constexpr const char16_t* kMonths[12] = {u"Январь", u"Февраль", u"Март",     u"Апрель",  u"Май",    u"Июнь",
                                         u"Июль",   u"Август",  u"Сентябрь", u"Октябрь", u"Ноябрь", u"Декабрь"};

// File attribute bits as the log reports them.
constexpr unsigned kAttrReadOnly = 0x01;
constexpr unsigned kAttrHidden = 0x02;
constexpr unsigned kAttrDirectory = 0x10;
constexpr unsigned kAttrArchive = 0x20;
constexpr unsigned kAttrReparsePoint = 0x400;

// Derives the logged bits from what the disk offers: a writable directory gives 10 hex, a
// read-only file with a leading dot gives 20 + 1 + 2 = 23.
unsigned Attributes(const fs::directory_entry& entry, const std::string& name) {
  std::error_code ec;
  // Does not follow links, so a link to a directory is reported as a file with the reparse bit and
  // never enters the list as a day folder.
  const fs::file_status st = entry.symlink_status(ec);
  unsigned attr = 0;
  if (st.type() == fs::file_type::directory)
    attr |= kAttrDirectory;
  else
    attr |= kAttrArchive;
  if (st.type() == fs::file_type::symlink) attr |= kAttrReparsePoint;
  if ((st.permissions() & fs::perms::owner_write) == fs::perms::none) attr |= kAttrReadOnly;
  if (!name.empty() && name[0] == '.') attr |= kAttrHidden;
  return attr;
}

std::tm Today() {
  std::tm tm{};
  platform::local_time(platform::now_seconds(), tm);
  return tm;
}

// Relies on workDir ending in a separator, since none is inserted here. Without a registry object
// the result is empty, and callers check PReg before touching the disk.
std::string LogsFolder() { return PReg ? PReg->workDir + "data\\logs\\" : std::string(); }

}  // namespace

Tfrm_protokol::Tfrm_protokol(QWidget* parent) : QDialog(parent) {
  setWindowTitle(u"Протоколы"_qs);
  setProperty("helpContext", kHelpContext);
  auto* top = new QVBoxLayout(this);
  top->setContentsMargins(4, 4, 4, 4);

  auto* strip = new QHBoxLayout;
  strip->setSpacing(4);
  strip->addWidget(new QLabel(u"Год"_qs, this));
  Edit1 = new QLineEdit(this);
  // Typing is barred, so the year changes through the up-down and stays within its limits.
  Edit1->setReadOnly(true);
  Edit1->setFixedWidth(44);
  UpDown1 = new TUpDown(Edit1, kFirstYear, kLastYear, this);
  auto* year = new QHBoxLayout;
  year->setSpacing(1);
  year->addWidget(Edit1);
  year->addWidget(UpDown1);
  strip->addLayout(year);
  strip->addSpacing(6);
  strip->addWidget(new QLabel(u"Месяц"_qs, this));
  ComboBox1 = new QComboBox(this);
  for (const char16_t* m : kMonths) ComboBox1->addItem(QString::fromUtf16(m));
  ComboBox1->setMaxVisibleItems(12);
  strip->addWidget(ComboBox1, 1);
  top->addLayout(strip);

  ListView1 = new QTreeWidget(this);
  ListView1->setHeaderLabels({u"Имя файла"_qs});
  ListView1->setColumnWidth(0, 190);
  ListView1->setRootIsDecorated(false);
  ListView1->setSelectionBehavior(QAbstractItemView::SelectRows);
  ListView1->setEditTriggers(QAbstractItemView::NoEditTriggers);
  // The list shows its own actions as the context menu, so adding the action to it is all the menu
  // needs.
  N1 = new QAction(u"Открыть"_qs, ListView1);
  N1->setObjectName(u"N1"_qs);
  ListView1->addAction(N1);
  ListView1->setContextMenuPolicy(Qt::ActionsContextMenu);
  top->addWidget(ListView1, 1);
  resize(227, 371);

  // Creation: the current year and month.
  const std::tm now = Today();
  // tm_year counts from 1900: 126 + 1900 = 2026.
  UpDown1->SetPosition(now.tm_year + 1900);
  ComboBox1->setCurrentIndex(now.tm_mon);

  // Connected after the initial values are set, so construction does not scan the disk; the first
  // listing comes with the first showing.
  connect(Edit1, &QLineEdit::textChanged, this, &Tfrm_protokol::Edit1Change);
  connect(ComboBox1, &QComboBox::currentIndexChanged, this, &Tfrm_protokol::ComboBox1Change);
  connect(ListView1, &QTreeWidget::itemDoubleClicked, this, &Tfrm_protokol::ListView1DblClick);
  connect(N1, &QAction::triggered, this, &Tfrm_protokol::N1Click);
}

// Lists on each show event, so folders created while the dialog was hidden turn up.
void Tfrm_protokol::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  FormShow();
}

void Tfrm_protokol::FormShow() { List(); }
void Tfrm_protokol::Edit1Change() { List(); }
void Tfrm_protokol::ComboBox1Change() { List(); }

// The swapped operands reverse the order: "20260501" against "20260502" gives a positive result
// and sorts behind it. Captions of equal length in yyyymmdd form sort by date as plain text.
int Tfrm_protokol::ListView1Compare(const QString& item1, const QString& item2) {
  return QString::compare(item2, item1, Qt::CaseInsensitive);
}

void Tfrm_protokol::List() {
  // With no month chosen the index is -1 and the prefix would end in "00". The blocker keeps the
  // correction from calling List again through currentIndexChanged.
  if (ComboBox1->currentIndex() < 0) {
    const QSignalBlocker block(ComboBox1);
    ComboBox1->setCurrentIndex(Today().tm_mon);
  }
  ListView1->setUpdatesEnabled(false);
  ListView1->clear();
  char month[16];
  // Two digits are required to match folder names: index 4 becomes "05", which after the year 2026
  // gives "202605".
  std::snprintf(month, sizeof month, "%02d", ComboBox1->currentIndex() + 1);
  const std::string prefix = FromQ(Edit1->text()) + month;
  // For the log and Pattern() only; the scan below compares the prefix itself and never expands
  // the star.
  pattern_ = LogsFolder() + prefix + "*";
  LogMessage(false, 'I', 512, "Find log dir: %s", pattern_.c_str());

  std::vector<QString> days;
  if (PReg) {
    std::error_code ec;
    const fs::path dir = platform::store_disk_path(LogsFolder());
    // The error code overloads keep a missing or unreadable folder from throwing; the loop ends
    // and the list shows what was found so far.
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
      // A name shorter than the prefix compares unequal and is skipped as well.
      const std::string name = platform::program_name(it->path().filename());
      // The pattern's letters match without regard to case.
      if (platform::cp1251_folded(name).compare(0, prefix.size(), platform::cp1251_folded(prefix)) != 0) continue;
      // Each match is logged before the directory test, so a plain file with a fitting name leaves
      // a log line but no row.
      const unsigned attr = Attributes(*it, name);
      LogMessage(false, 'I', 512, "Log dir: attr[%X] %s", attr, name.c_str());
      if (attr & kAttrDirectory) days.push_back(ToQ(name));
    }
  }
  std::sort(days.begin(), days.end(),
            [](const QString& a, const QString& b) { return ListView1Compare(a, b) < 0; });
  const QIcon folder = style()->standardIcon(QStyle::SP_DirIcon);
  for (const QString& d : days) {
    auto* item = new QTreeWidgetItem(ListView1, QStringList{d});
    item->setIcon(0, folder);
  }
  ListView1->setUpdatesEnabled(true);
}

// An empty result means there is nothing to open, and both callers must test for it: appending to
// it would produce a path starting at the root.
std::string Tfrm_protokol::SelectedFolder() const {
  const QList<QTreeWidgetItem*> selected = ListView1->selectedItems();
  if (selected.isEmpty() || !PReg) return {};
  return LogsFolder() + FromQ(selected.first()->text(0));
}

// Opens the text log inside the day folder, while N1Click opens the folder itself.
void Tfrm_protokol::ListView1DblClick() {
  const std::string folder = SelectedFolder();
  if (!folder.empty()) OpenOnDesktop(platform::store_disk_path(folder + "\\Pelmora 5\\Pelmora 5.txt"));
}

void Tfrm_protokol::N1Click() {
  const std::string folder = SelectedFolder();
  if (!folder.empty()) OpenOnDesktop(platform::store_disk_path(folder));
}
