// One folder's message list: a page of records read from the folder's
// database with the sort order and the search panel's filter, the folder's
// counts, the page buttons, and the folder summary.
#include <optional>

#include "foundation/code_pages.h"
#include "foundation/db_lock.h"
#include "foundation/logger.h"
#include "foundation/message_list_query.h"
#include "foundation/message_path.h"
#include "foundation/sqlite.h"
#include "foundation/tree_rows.h"
#include "foundation/vector_tree.h"
#include "platform/clock.h"

namespace {

// A step one larger than the size leaves a gap of one between buttons: the third, with i = 2,
// starts at 52.
constexpr int kButtonSize = 25;
constexpr int kButtonStep = 26;

TSearchPanel PanelOf(const IMessageListWindow* window) { return window ? window->SearchPanel() : TSearchPanel{}; }

}  // namespace

// Replaces the node's messages with one page from its database and refreshes its counts. Page -1
// means a fresh load: it reads from the start and lays out the page buttons anew. A page from 0 up
// only moves the offset and leaves the buttons of a paged list as they are.
void TVectorTree::ReloadNode(TVectorTreeStruct* node, int page, int paging, int sort_tag) {
  node = Node(node);
  Tsqlite* db = services.sqlite;
  IMessageListWindow* window = services.window;
  if (!node || !db) return;
  const ITreeSettings& settings = Settings();
  const TSearchPanel panel = PanelOf(window);
  const std::string search = panel.FilterInput.empty() ? std::string() : Cp1251ToUtf8(panel.FilterInput);

  // The old records go before the database is opened, so a failed load leaves an empty list and
  // not the previous rows.
  FreeMessages(node);
  // Declared outside the try block, so the lock is held until the method returns and also covers
  // the Close at the end.
  std::optional<DbLockGuard> guard;
  if (services.lock) guard.emplace(*services.lock);
  try {
    db->Open(node->dbName);
    if (db->Db) {
      TListQueryInput in;
      in.folderId = node->id;
      in.panel = panel;
      in.searchText = search;
      in.paging = paging != 0;
      // Pages -1 and 0 both start at row 0; page 2 skips two full pages.
      in.offset = page > 0 ? static_cast<uint32_t>(page) * kPageSize : 0;
      const int direction = window ? window->SortDirection() : 0;
      in.sort = SortForTag(listView, sort_tag, direction);

      // The total is needed before the query is built, because it decides whether sorting by
      // column is allowed.
      tree_rows::CountOf(*db, "select count() as c from msgs_tbl where parentid=? ", {node->id}, node->total);
      // Above the limit the rows are ordered by id, still in the window's direction, and the user
      // is told so.
      if (node->total > kSortLimit) {
        in.sort.orderClause = IdOrder(direction);
        if (window) window->SetErrLabel("Сортировка по столбцам отключена.");
      }
      const TListQuery query = BuildListQuery(in);
      if (!query.count.empty()) {
        LogMessage(false, 'D', 11240, "[DEBUG] [QUERY] [%s]", query.list.c_str());
        LogMessage(false, 'D', 11240, "[DEBUG] [QUERY] [%s]", query.count.c_str());
      }

      tree_rows::CountOf(*db, "select count() as c from msgs_tbl where parentid=? AND read=0 ", {node->id},
                         node->unread);
      LogMessage(false, 'D', 128, "SQLITE ReloadNode(%s, %d, %d)", node->name.c_str(), node->total, node->unread);

      // Paging goes by the rows that match: the folder total without a filter, the result of the
      // count query with one. An empty count text is the sign that no filter applies.
      int32_t found = node->total;
      if (!query.count.empty()) {
        const std::vector<SqlValue> values = ToSqlValues(query.countValues);
        tree_rows::CountOf(*db, query.count, values, found);
      }
      UpdatePageButtons(found, page, paging);

      const std::string work = settings.WorkDir();
      int64_t start = platform::tick_millis();
      sqlite3_stmt* stmt = nullptr;
      const std::vector<SqlValue> values = ToSqlValues(query.listValues);
      tree_rows::FirstWith(*db, stmt, query.list, values);
      uint32_t row = 0;
      while (stmt && db->Step(stmt) == SQLITE_ROW) {
        std::unique_ptr<TRecord> record = tree_rows::ReadRecord(*db, stmt);
        // The index advances for hidden confirmations too, so it is the row's place in the query
        // result and not in node->messages. If the second of three rows is hidden, the kept ones
        // have 0 and 2.
        record->listIndex = row++;
        record->messageDir = MessageDir(work, node->filesDir, record->datecreate, record->referens);
        if (!tree_rows::IsHiddenConfirmation(*record, settings)) node->messages.push_back(std::move(record));
        tree_rows::SplashStep();
      }
      db->Finalize(stmt);
      if (settings.Debug())
        LogMessage(false, 'D', 128, "[DEBUG] [%s], Time=[%s]", node->name.c_str(),
                   FormatElapsed(platform::tick_millis() - start).c_str());
      tree_rows::ReadChildRows(*db, *node, settings);
    }
  } catch (const std::exception&) {
    // An exception ends the load but not the program; records read before it stay in the node.
    LogMessage(false, 'E', 256, "ERROR ReloadNode:300");
  }
  db->Close();
}

// Buttons are hidden and not destroyed, so that UpdatePageButtons can show them again. Page -1
// marks that no page is chosen.
void TVectorTree::HideAllPageButtons() {
  IMessageListWindow* window = services.window;
  if (!window) return;
  for (int i = 0; i < window->PageButtonCount(); ++i)
    if (IPageButton* b = window->PageButton(i)) b->SetVisible(false);
  window->SetCurrentPage(-1);
}

void TVectorTree::UpdatePageButtons(int found, int page, int paging) {
  IMessageListWindow* window = services.window;
  if (!window) return;
  if (found <= kPageSize || !paging) {
    HideAllPageButtons();
    return;
  }
  // A switch between pages leaves the row of buttons alone; only a fresh load lays it out.
  if (page != -1) return;
  HideAllPageButtons();
  // Rounds up, so one row more than a full page makes two pages.
  const int pages = (found + kPageSize - 1) / kPageSize;
  for (int i = 0; i < pages; ++i) {
    // Reuses the button at this index if the window has one and creates only those beyond the
    // count.
    IPageButton* button = i < window->PageButtonCount() ? window->PageButton(i) : nullptr;
    if (button)
      button->SetVisible(true);
    else
      button = window->CreatePageButton(std::to_string(i + 1), i, i * kButtonStep, 1, kButtonSize, kButtonSize);
    // The first button starts disabled because a fresh load shows the first page.
    if (button) button->SetEnabled(i != 0);
  }
}

// Reloads the whole subtree below the node, deepest folders first; the node itself is left to the
// caller.
void TVectorTree::ReloadNodeFrom(TVectorTreeStruct* node) {
  node = Node(node);
  if (!node) return;
  for (auto& child : node->children) {
    ReloadNodeFrom(child.get());
    LogMessage(false, 'D', 128, "ReloadNodeFrom ReloadNode(%s)", child->name.c_str());
    ReloadNode(child.get(), -1, Settings().Paginate(), 1);
  }
}

void TVectorTree::ShowButtonPage(IPageButton* sender) {
  IMessageListWindow* window = services.window;
  if (!window || !sender) return;
  // All buttons are enabled before the sender is disabled, which leaves just the shown page's
  // button inactive.
  for (int i = 0; i < window->PageButtonCount(); ++i)
    if (IPageButton* b = window->PageButton(i)) b->SetEnabled(true);
  window->SetCurrentPage(sender->Tag());
  sender->SetEnabled(false);
  window->RefreshList(sender->Tag());
}

void TVectorTree::AddSummaryRow(TVectorTreeStruct* child, uint32_t depth) {
  auto row = std::make_unique<TLVFolder>();
  row->name = CutText(child->name, TRecord::kPathMax);
  row->imageIndex = static_cast<uint32_t>(child->simgid);
  row->depth = depth;
  int total = child->total;
  int unread = child->unread;
  // A negative count is replaced by one taken from the loaded records: with both at -1 and four
  // records, one of them read, the row shows 4 and 3.
  if (total < 0) total = static_cast<int>(child->messages.size());
  if (unread < 0) {
    unread = 0;
    for (auto& r : child->messages) unread += r->read == 0;
  }
  row->total = static_cast<uint32_t>(total);
  row->unread = static_cast<uint32_t>(unread);
  summaryRows.push_back(std::move(row));
  LogMessage(false, 'D', 100, "ShowFolders %s(%d, %d)", child->name.c_str(), total, unread);
}

// Builds the summary in tree order, each child followed by its own subfolders, with depth 0 for
// direct children. A child is reloaded before its row is added, because the row takes its counts
// from the child.
void TVectorTree::ShowFolders(TVectorTreeStruct* node) {
  node = Node(node);
  summaryRows.clear();
  try {
    if (listView) {
      listView->AddColumn("Папка", 150, 0);
      listView->AddColumn("Непрочитано", 80, 1);
      listView->AddColumn("Всего", 80, 2);
    }
    for (auto& child : node->children) {
      LogMessage(false, 'D', 128, "ShowFolders ReloadNode(%s)", node->name.c_str());
      ReloadNode(child.get(), -1, Settings().Paginate(), node->sortColumn);
      AddSummaryRow(child.get(), 0);
      if (!child->children.empty()) ShowFoldersR(child.get(), 1);
    }
  } catch (const std::exception&) {
    LogMessage(false, 'E', 256, "%s #300 TVectorTree::ShowFolders", "[ERROR]");
  }
}

// The exception handler stands at each level: a failure skips the remaining folders of this level,
// and the caller goes on with its next child.
void TVectorTree::ShowFoldersR(TVectorTreeStruct* node, int depth) {
  try {
    for (auto& child : node->children) {
      LogMessage(false, 'D', 128, "ShowFoldersR ReloadNode(%s)", node->name.c_str());
      ReloadNode(child.get(), -1, Settings().Paginate(), node->sortColumn);
      AddSummaryRow(child.get(), static_cast<uint32_t>(depth));
      // Stops the descent at depth 64, which bounds the recursion; deeper folders get no row.
      if (!child->children.empty() && depth < 64) ShowFoldersR(child.get(), depth + 1);
    }
  } catch (const std::exception&) {
    LogMessage(false, 'E', 256, "%s #300 TVectorTree::ShowFoldersR", "[ERROR]");
  }
}
