// The main window's filter panel wiring and the find commands of the
// hidden menu "Поиск": a text looked for in the rows the list holds, in
// every column's text and then in a message's stored file name.
#include <algorithm>

#include "foundation/settings.h"
#include "ui/frm_find.h"
#include "ui/frm_main.h"
#include "ui/qt_text.h"

namespace {

QString Folded(const std::string& text, bool match_case) {
  QString q = ToQ(text);
  return match_case ? q : q.toUpper();
}

}  // namespace

void Tfrm_main::ConnectFilterAndFind() {
  Panel5->Bind([] { return PReg; });
  connect(Panel5, &TFilterPanel::RefreshList, this, [this](int page) {
    if (!closed_) RefreshList(page);
  });
  // The folder that the start-up selected shows the panel only when it
  // holds messages; the controls stay as the restore left them.
  if (const TVectorTreeStruct* folder = SelectedFolder()) Panel5->setVisible(folder->havefiles != 0);
  connect(N57, &QAction::triggered, this, [this] { N57Click(); });
  connect(N58, &QAction::triggered, this, [this] { N58Click(); });
}

void Tfrm_main::UpdateFilterControls(int role) { Panel5->UpdateFilterControls(role); }

void Tfrm_main::N57Click() {
  std::string text = PReg ? PReg->FindTextA : std::string();
  bool match_case = PReg && PReg->FindCase;
  bool whole = PReg && PReg->FindFull;
  if (!ShowFindDialog(text, match_case, whole)) return;
  if (PReg) {
    PReg->FindTextA = text;
    PReg->FindCase = match_case;
    PReg->FindFull = whole;
  }
  FindPattern = FromQ(Folded(text, match_case));
  FindRow = 0;
  FindFromRow();
}

void Tfrm_main::N58Click() { FindFromRow(); }

void Tfrm_main::FindFromRow() {
  const bool match_case = PReg && PReg->FindCase;
  const bool whole = PReg && PReg->FindFull;
  const QString pattern = ToQ(FindPattern);
  auto matches = [&](const std::string& text) {
    const QString t = Folded(text, match_case);
    // An empty text is contained nowhere.
    return whole ? t == pattern : !pattern.isEmpty() && t.contains(pattern);
  };
  TMessageListModel* model = lvData->Model();
  const int rows = model->ItemCount();
  // The caption and the sub-items: one text per column.
  const int cells = std::max(model->ColumnCount(), 1);
  for (; FindRow < rows; ++FindRow) {
    bool hit = false;
    for (int tag = 0; tag < cells && !hit; ++tag) hit = matches(model->CellText(FindRow, tag));
    if (!hit)
      if (const TRecord* record = model->RecordAt(FindRow)) hit = matches(record->packageName);
    if (!hit) continue;
    lvData->ClearSelection();
    lvData->SelectRow(FindRow);
    lvData->Current()->scrollTo(model->index(FindRow, 0));
    ++FindRow;
    return;
  }
  ShowMessage("Не найдено !");
}
