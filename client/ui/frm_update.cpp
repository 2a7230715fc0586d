/*
 * Lists the offered updates as checkable items, with the first checks worked out by
 * PreselectUpdates from the engine's two lists. names_ runs parallel to the items, so one index
 * serves both and a request uses the bare name, not the item's text with its version. Each change
 * of a check works out again whether the request button is enabled. Pressing that button looks up
 * the checked items on the board one by one and passes those found to the SendDesktopRequest
 * callback.
 */
#include "ui/frm_update.h"

#include <QHBoxLayout>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>
#include <optional>

#include "exchange/exchange_engine.h"
#include "exchange/home_directory.h"
#include "foundation/logger.h"
#include "foundation/settings.h"
#include "ui/qt_text.h"

namespace {

// The number after the last "." of a version (its leading digits; none
// gives 0); nothing when the version has no ".".
std::optional<uint64_t> LastDottedNumber(const std::string& version) {
  const size_t dot = version.rfind('.');
  if (dot == std::string::npos) return std::nullopt;
  uint64_t value = 0;
  for (size_t i = dot + 1; i < version.size() && version[i] >= '0' && version[i] <= '9'; ++i) {
    // Larger numbers than any version carries are held at the bound.
    if (value > UINT64_MAX / 100) break;
    value = value * 10 + static_cast<uint64_t>(version[i] - '0');
  }
  return value;
}

}  // namespace

std::vector<TUpdateChoice> PreselectUpdates(const std::vector<TUpdList>& offered,
                                            const std::vector<TUpdList>& installed) {
  std::vector<TUpdateChoice> choices(offered.size());
  for (size_t i = 0; i < offered.size(); ++i) {
    for (const TUpdList& have : installed) {
      if (have.name != offered[i].name) continue;
      const auto mine = LastDottedNumber(have.version), theirs = LastDottedNumber(offered[i].version);
      // This tests whether a number was found, not its value: "7.x" gives 0 and is compared, while
      // "6" gives nothing and goes to the else branch.
      if (mine && theirs) {
        if (*mine < *theirs) {
          choices[i].checked = true;
        } else {
          choices[i].checked = false;
          choices[i].enabled = false;
        }
      } else {
        choices[i].checked = true;
      }
    }
  }
  return choices;
}

Tfrm_update::Tfrm_update(TExchangeEngine& engine, TDesktopRequest request, QWidget* parent)
    : QDialog(parent), SendDesktopRequest(std::move(request)), engine_(engine) {
  setObjectName(u"frm_update"_qs);
  setWindowTitle(u"Список доступных обновлений"_qs);
  setProperty("helpContext", kHelpContext);
  setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
  auto* top = new QVBoxLayout(this);
  CheckListBox1 = new QListWidget(this);
  CheckListBox1->setToolTip(u"Если пункт недоступен, значит текущая версия соответствует обновлению."_qs);
  top->addWidget(CheckListBox1, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  Button2 = new QPushButton(u"Отправить запрос"_qs, this);
  Button2->setEnabled(false);
  Button1 = new QPushButton(u"Закрыть"_qs, this);
  buttons->addWidget(Button2);
  buttons->addWidget(Button1);
  top->addLayout(buttons);
  resize(380, 260);
  connect(Button2, &QPushButton::clicked, this, [this] { Button2Click(); });
  connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
  // The list is filled before itemChanged is connected, so the changes made while filling do not
  // call the handler for each item.
  FormCreate();
  connect(CheckListBox1, &QListWidget::itemChanged, this, [this] { CheckListBox1Click(); });
}

void Tfrm_update::FormCreate() {
  CheckListBox1->clear();
  names_.clear();
  const std::vector<TUpdateChoice> choices = PreselectUpdates(engine_.UpdateList, engine_.VersionList);
  for (size_t i = 0; i < engine_.UpdateList.size(); ++i) {
    const TUpdList& offer = engine_.UpdateList[i];
    auto* item = new QListWidgetItem(ToQ(offer.name + " [" + offer.version + "]"), CheckListBox1);
    // setFlags replaces the item's default flags as a whole, so an item is enabled only when that
    // flag is added here.
    Qt::ItemFlags flags = Qt::ItemIsUserCheckable | Qt::ItemIsSelectable;
    if (choices[i].enabled) flags |= Qt::ItemIsEnabled;
    item->setFlags(flags);
    item->setCheckState(choices[i].checked ? Qt::Checked : Qt::Unchecked);
    names_.push_back(offer.name);
  }
  // Sets the button for the initial checks, as no signal has done so during construction.
  CheckListBox1Click();
}

void Tfrm_update::CheckListBox1Click() {
  bool any = false;
  for (int i = 0; i < CheckListBox1->count(); ++i) any = any || CheckListBox1->item(i)->checkState() == Qt::Checked;
  Button2->setEnabled(any);
}

void Tfrm_update::Button2Click() {
  try {
    // Without settings the board name is empty, and the lookups still run with it.
    const std::string board = PReg ? PReg->UpdateDSK : std::string();
    for (int i = 0; i < CheckListBox1->count() && i < static_cast<int>(names_.size()); ++i) {
      const QListWidgetItem* item = CheckListBox1->item(i);
      // An item must be both checked and enabled to be requested; the check state alone does not
      // decide it.
      if (item->checkState() != Qt::Checked || !(item->flags() & Qt::ItemIsEnabled)) continue;
      const std::string& name = names_[static_cast<size_t>(i)];
      if (FindOnBoard(board, name)) {
        // With an empty callback a found file is passed over without a message.
        if (SendDesktopRequest) SendDesktopRequest(board, name);
      } else {
        engine_.Ui.ShowMessage(name + " на сервере не найден !");
      }
    }
    // Reached also when some or all of the chosen files were not found; the messages have been
    // shown by then.
    accept();
  } catch (const std::exception&) {
    // An exception ends the loop at its item: requests already passed on stand, and the dialog
    // stays open because accept() was skipped.
    LogMessage(false, 'E', 256, "%s #300 : Запрос", "[ERROR]");
  }
}

void Tfrm_update::Button1Click() { reject(); }

bool Tfrm_update::FindOnBoard(const std::string& board, const std::string& file_name) {
  return THomeDirectory(engine_).FindOnBoard(board, file_name);
}
