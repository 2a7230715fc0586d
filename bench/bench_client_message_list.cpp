// The message list on a folder of 100,000 messages (one recipient each,
// every second one confirmed): the first page with paging on, every row
// with paging off, and scrolling the report through all rows, each drawn
// offscreen as the window draws it. The peak resident set is reported as
// the counter peak_rss_mb.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QScrollBar>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

#include "foundation/db_lock.h"
#include "foundation/settings.h"
#include "foundation/sqlite.h"
#include "foundation/vector_tree.h"
#include "platform/paths.h"
#include "ui/message_list_view.h"

namespace fs = std::filesystem;

namespace {

// Fills a scratch database once, then times how the tree, the list model and the view together
// bring one folder's rows to the screen. All benchmarks share the World that TheWorld builds on
// first use: its tree reads rows into the inbox node, Show hands that node to the model, and Draw
// paints the report into a QImage. The columns object links the two sides, since the tree reads
// its columns from the same model the view displays. A QApplication has to exist before the first
// benchmark runs, because World creates a widget.
constexpr char kDb[] = "data\\db_pelmora.qdb";
constexpr int kMessages = 100000;

// The list's columns as the tree model reads them.
struct Columns : IListColumns {
  // The model is borrowed from the view, so this object is usable only while the view lives.
  explicit Columns(TMessageListModel* m) : model(m) {}
  int ColumnCount() const override { return model->ColumnCount(); }
  int ColumnTag(int c) const override { return model->Column(c).tag; }
  std::string ColumnCaption(int c) const override { return model->Column(c).caption; }
  void AddColumn(const std::string& caption, int width, int tag) override { model->AddColumn({caption, width, tag}); }
  TMessageListModel* model;
};

struct Window : IMessageListWindow {
  TSearchPanel SearchPanel() const override { return {}; }
  int SortDirection() const override { return 1; }
  int CurrentPage() const override { return -1; }
  void SetCurrentPage(int) override {}
  int PageButtonCount() const override { return 0; }
  IPageButton* PageButton(int) override { return nullptr; }
  IPageButton* CreatePageButton(const std::string&, int, int, int, int, int) override { return nullptr; }
  void SetErrLabel(const std::string&) override {}
  void RefreshList(int) override {}
};

// VmHWM is given in kB after the six characters of its label, so 204800 comes back as 200. The
// result is 0 if the file or the line is absent. It is a high-water mark for the whole process: a
// benchmark that runs later also reports the peaks of those before it.
double PeakRssMb() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
  return 0;
}

struct World {
  fs::path work;
  TPReg reg;
  std::unique_ptr<Tsqlite> db;
  TDbLock lock;
  Window window;
  std::unique_ptr<TMessageListView> view;
  std::unique_ptr<Columns> columns;
  std::unique_ptr<TVectorTree> tree;
  TVectorTreeStruct* inbox = nullptr;

  World() {
    work = fs::temp_directory_path() / "pelmora-bench-list";
    // The World is held by a plain pointer and kept, so its folder outlives the run; each start
    // therefore begins by clearing it.
    fs::remove_all(work);
    fs::create_directories(work / "data");
    reg.appDir = platform::program_name(fs::canonical("/proc/self/exe").parent_path().parent_path() / "app") + "/";
    reg.workDir = platform::program_name(work) + "/";
    PReg = &reg;
    db = std::make_unique<Tsqlite>();
    db->CheckTables(kDb);
    db->Exec("begin");
    // The recursive query counts v from 1 to kMessages. Since 7919 shares no factor with 100000,
    // every subject is different and out of row order: v = 1 gives 7919, v = 2 gives 15838.
    db->Exec("with recursive n(v) as (select 1 union all select v + 1 from n where v < " + std::to_string(kMessages) +
             ") insert into msgs_tbl (parentid, referens, send_from, size, daterecv, datesend, datecreate, comment, "
             "read, af, sign) select 4, printf('%032d', v), 'C=KZ;O=org;CN=user' || (v % 500), v * 37 % 5000000, "
             "1700000000 + v, 1700000000 + v, 1700000000 + v, 'subject ' || (v * 7919 % 100000), v % 3 = 0, v % 3, "
             "v % 4 from n");
    // The parentheses matter: in SQLite || binds tighter than %, so without them the text would be
    // joined first and the remainder taken of the whole string.
    db->Exec("insert into rcp_tbl (parentid, rcpname) select id, 'C=KZ;O=org;CN=r' || (id % 1000) from msgs_tbl");
    db->Exec("insert into conf_tbl (parentid, confdate) select id, 1 + id % 2 from msgs_tbl where id % 2 = 0");
    db->Exec("commit");
    db->Close();

    view = std::make_unique<TMessageListView>();
    view->resize(1000, 640);
    // Showing the widget makes Qt lay out its children, which gives the report's viewport its
    // size. The benchmarks take their image size from the same view.
    view->show();
    columns = std::make_unique<Columns>(view->Model());
    // The tree gets bare pointers to the columns, database, lock and window, so all of them must
    // outlive it. That is why the destructor resets the tree first.
    tree = std::make_unique<TVectorTree>(nullptr, columns.get(), TTreeServices{db.get(), &lock, &window, nullptr});
    tree->LoadTreeSQL(1, kDb, std::nullopt);
    inbox = tree->FindByTreeId(1);
  }
  ~World() {
    tree.reset();
    view.reset();
    PReg = nullptr;
    fs::remove_all(work);
  }

  // The folder shown as the window shows it: columns, records, item count.
  void Show(int paging) {
    TMessageListModel* model = view->Model();
    // With the count at zero the view has no rows to ask for while the columns and the node's
    // messages are being replaced. The real count is set last, from what the reload left in the
    // node.
    model->SetItemCount(0);
    model->ClearColumns();
    for (const TListColumn& c : ShowContColumns(inbox->treeid, inbox->imgid)) columns->AddColumn(c.caption, c.width, c.tag);
    tree->ReloadNode(inbox, -1, paging, 0);
    tree->RenumberMessages(inbox);
    model->ShowRecords(inbox);
    model->SetItemCount(static_cast<int>(inbox->messages.size()));
  }

  // Draws what the report shows now.
  void Draw(QImage& image) {
    image.fill(Qt::white);
    QPainter p(&image);
    view->Report()->viewport()->render(&p);
  }
};

// Called before each timing loop, so the set-up is never measured, and repeated calls by the
// library reuse the same World.
World& TheWorld() {
  static World* w = nullptr;
  if (!w) w = new World();  // kept for the run
  PReg = &w->reg;
  return *w;
}

// The list query alone, for the share of the database in the first page.
void BM_FirstPageQueryOnly(benchmark::State& state) {
  World& w = TheWorld();
  w.Show(1);
  for (auto _ : state) {
    w.tree->ReloadNode(w.inbox, -1, 1, 0);
    benchmark::DoNotOptimize(w.inbox->messages.size());
  }
}

// Times the whole path of reload, column set-up and drawing; the query-only benchmark above
// repeats just the reload, so the difference is the share of the list.
void BM_FirstPagePagingOn(benchmark::State& state) {
  World& w = TheWorld();
  QImage image(w.view->size(), QImage::Format_RGB32);
  for (auto _ : state) {
    w.Show(1);
    w.Draw(image);
  }
  state.counters["rows"] = w.view->Model()->rowCount();
  state.counters["peak_rss_mb"] = PeakRssMb();
}

void BM_AllRowsPagingOff(benchmark::State& state) {
  World& w = TheWorld();
  QImage image(w.view->size(), QImage::Format_RGB32);
  for (auto _ : state) {
    w.Show(0);
    w.Draw(image);
  }
  state.counters["rows"] = w.view->Model()->rowCount();
  state.counters["peak_rss_mb"] = PeakRssMb();
}

void BM_ScrollThroughAllRows(benchmark::State& state) {
  World& w = TheWorld();
  w.Show(0);
  QImage image(w.view->size(), QImage::Format_RGB32);
  QScrollBar* bar = w.view->Report()->verticalScrollBar();
  int pages = 0;
  for (auto _ : state) {
    pages = 0;
    // The step is at least 1, so a page step of 0 cannot loop forever. With a maximum of 95 and a
    // step of 30 the positions are 0, 30, 60 and 90, which makes 4 pages.
    for (int at = 0; at <= bar->maximum(); at += std::max(1, bar->pageStep())) {
      bar->setValue(at);
      w.Draw(image);
      ++pages;
    }
  }
  state.counters["rows"] = w.view->Model()->rowCount();
  state.counters["pages"] = pages;
  state.counters["peak_rss_mb"] = PeakRssMb();
}

BENCHMARK(BM_FirstPageQueryOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FirstPagePagingOn)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AllRowsPagingOff)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ScrollThroughAllRows)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

// Written out instead of BENCHMARK_MAIN because the QApplication must be made first and live
// through the run. The platform variable is set before that, as Qt reads it during construction; a
// value already in the environment is kept.
int main(int argc, char** argv) {
  if (!std::getenv("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
