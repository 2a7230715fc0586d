#include "exchange/create_message.h"

#include <algorithm>
#include <cinttypes>
#include <system_error>

#include "exchange/exchange_engine.h"
#include "exchange/send_run.h"
#include "foundation/dn_helpers.h"
#include "foundation/home_list.h"
#include "foundation/logger.h"
#include "foundation/memory_state.h"
#include "foundation/tree_rows.h"
#include "platform/paths.h"

namespace fs = std::filesystem;

const std::string_view kSubjectChars =
    "AaBbCcDdEeFfGgHhIiJjKkLlMmNnOoPpQqRrSsTtUuVvWwXxYyZzАаБбВвГгДдЕеЁёЖжЗзИиЙйКкЛлМмНнОоПпРрСсТтУуФфХхЦцЧчШшЬьЩщЪъ"
    "ЫыЭэЮюЯя1234567890_.-=,?@()[]+;: ";

namespace {

constexpr const char* kErrorMark = "[ERROR]";
constexpr const char* kCaption = "Pelmora5";
constexpr const char* kDashes = "-----------------------------------------------------";
constexpr std::string_view kBadNameChars = "*|/:<>?%";

// An integer error of the build: the package could not be created because
// its file is there already.
struct PackageExists {
  int code;
};
// Any other failure inside the build of one package.
struct PackageFailed {};

uint64_t FileSize(const std::string& program_path) {
  std::error_code ec;
  const auto size = fs::file_size(platform::store_disk_path(program_path), ec);
  return ec ? 0 : size;
}

bool Exists(const std::string& program_path) {
  std::error_code ec;
  return fs::exists(platform::store_disk_path(program_path), ec);
}

std::string NameOf(const std::string& program_path) {
  const size_t slash = program_path.find_last_of('\\');
  return slash == std::string::npos ? program_path : program_path.substr(slash + 1);
}

}  // namespace

std::string TMessagePreparation::AddFiles(const std::vector<fs::path>& files) {
  for (const fs::path& file : files) {
    const std::string name = platform::program_name(file.filename());
    const bool listed = std::any_of(Attachments.begin(), Attachments.end(),
                                    [&](const TPrepareAttachment& a) { return a.name == name; });
    std::error_code ec;
    if (listed || !fs::is_regular_file(file, ec)) continue;
    const uint64_t size = fs::file_size(file, ec);
    if (ec || size == 0) return "Вложение [" + name + "] имеет размер 0 байт и не может быть отправлено!";
    if (name.size() >= kNameMax)
      return "Имя файла [" + name + "] имеет длину больше 128 символов. Файл не может быть отправлен!";
    if (name.find_first_of(kBadNameChars) != std::string::npos)
      return "Имя файла [" + name + "] содержит недопустимые символы. Файл не может быть отправлен!";
    Attachments.push_back({platform::program_folder(file.parent_path()), name, size});
  }
  return {};
}

void TMessagePreparation::RemoveAttachments(std::vector<size_t> rows) {
  std::sort(rows.begin(), rows.end());
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  for (auto it = rows.rbegin(); it != rows.rend(); ++it)
    if (*it < Attachments.size()) Attachments.erase(Attachments.begin() + static_cast<std::ptrdiff_t>(*it));
}

std::string TMessagePreparation::RecipientName(const std::string& country, const std::string& org,
                                               const std::string& name) {
  std::string dn = "C=" + country + ";O=" + org;
  if (!name.empty()) dn += ";CN=" + name;
  return dn;
}

std::string TMessagePreparation::AddRecipient(const std::string& country, const std::string& org,
                                              const std::string& name) {
  const std::string dn = RecipientName(country, org, name);
  if (std::find(Recipients.begin(), Recipients.end(), dn) != Recipients.end())
    return "Пользователь уже указан в списке получателей!";
  const std::string own = OrderDN(engine_.GatewayConfig.LastClientDN);
  // The addressee dialog types in upper case: names are equal whatever
  // their letters' case.
  if (!own.empty() && tree_rows::UpperAnsi(OrderDN(dn)) == tree_rows::UpperAnsi(own)) return "Невозможно установить получателя с именем отправителя! [" + own + "]";
  Recipients.push_back(dn);
  return {};
}

void TMessagePreparation::RemoveRecipient(size_t row) {
  if (row < Recipients.size()) Recipients.erase(Recipients.begin() + static_cast<std::ptrdiff_t>(row));
}

std::string TMessagePreparation::FilterSubject(std::string_view subject) {
  std::string out;
  for (char c : subject)
    if (c != '\0' && kSubjectChars.find(c) != std::string_view::npos) out += c;
  return out;
}

std::string TMessagePreparation::FreeSpaceText() const {
  const uint64_t free = engine_.Files.FreeSpace(engine_.Files.WorkDir());
  return "Доступно : " + std::to_string(free / 1024) + "Кб";
}

std::string TMessagePreparation::SizeText(uint64_t size, int size_view) {
  return AttachmentSizeText(static_cast<double>(size), size_view, LocaleDecimalPoint());
}

void TMessagePreparation::Clear() {
  Subject.clear();
  Recipients.clear();
  Attachments.clear();
}

void TMessagePreparation::Pane(const std::string& text) {
  engine_.Ui.WritePane(clBlack, kLogPaneRegular, text);
  engine_.Ui.Pump();
}

std::string TMessagePreparation::NextPackagePath() {
  const std::string temp = TempFolder(engine_.Files);
  std::string path = temp + "temp.cms";
  // The counter goes on from the last package, so a package whose file is
  // gone again never shares a name with one built before it.
  while (Exists(path)) path = temp + "temp" + std::to_string(++counter_) + ".cms";
  return path;
}

int TMessagePreparation::CreateMessage(const std::vector<std::string>* files) {
  LogMessage(false, 'I', 256, "%s", kDashes);
  std::vector<std::string> all;
  if (files) {
    all = *files;
  } else {
    for (const TPrepareAttachment& a : Attachments) all.push_back(a.Path());
  }
  if (all.empty()) return 0;
  try {
    const TGatewaySettings& cfg = engine_.GatewayConfig;
    const char* missing = cfg.LastClientCont.empty() ? "Не задан ключевой контейнер пользователя !"
                          : cfg.LastClientDN.empty() ? "Не задано имя пользователя !"
                                                     : nullptr;
    if (missing) {
      Pane(missing);
      LogMessage(true, 'E', 256, "%s Ошибка создания сообщения : %s", kErrorMark, missing);
      return kPrepareNoIdentity;
    }
    const size_t packages = BoardMode ? all.size() : 1;
    for (size_t i = 0; i < packages; ++i) {
      const std::vector<std::string> paths = BoardMode ? std::vector<std::string>{all[i]} : all;
      std::string package;
      try {
        if (int r = BuildPackage(paths, package); r != 0) return r;
      } catch (const PackageExists& e) {
        if (engine_.Arch && engine_.Arch->Handle) engine_.Arch->Close();
        Pane("Ошибка приложения : Такое сообщение уже существует");
        LogMessage(true, 'E', 512, "%s Ошибка создания : сообщение %s уже существует", kErrorMark, package.c_str());
        return e.code;
      } catch (...) {
        if (engine_.Arch && engine_.Arch->Handle) engine_.Arch->Close();
        Pane("Ошибка создания сообщения : 300");
        LogMessage(true, 'E', 256, "%s Ошибка создания сообщения : 300", kErrorMark);
        return kPrepareFailed;
      }
    }
    return 0;
  } catch (...) {
    Pane("Ошибка создания пакета : 300");
    LogMessage(true, 'E', 256, "%s Ошибка создания пакета : 300", kErrorMark);
    return kPrepareFailed;
  }
}

int TMessagePreparation::BuildPackage(const std::vector<std::string>& paths, std::string& package) {
  const TGatewaySettings& cfg = engine_.GatewayConfig;
  package = NextPackagePath();
  Pane("Создание пакета");
  LogMessage(false, 'I', 256, "Создание сообщения");
  const std::string subject = Subject;

  LogMessage(false, 'I', 256, "Вложения :");
  uint64_t total = 0;
  for (size_t n = 0; n < paths.size(); ++n) {
    const std::string name = NameOf(paths[n]);
    Pane("Добавление в пакет : " + name);
    LogMessage(false, 'I', 512, "%d. %s", static_cast<int>(n + 1), name.c_str());
    total += FileSize(paths[n]);
  }
  LogMemoryState(engine_.Files.WorkDir().c_str());
  // Room for the package, its copy in the message's folder and the
  // attachments' copies, and a fixed reserve.
  const uint64_t free = engine_.Files.FreeSpace(engine_.Files.WorkDir());
  if (3 * total + kSpaceReserve >= free) {
    engine_.Ui.ShowMessage("Недостаточно места на диске.");
    LogMessage(false, 'E', 256, "Недостаточно места на диске.");
    return kPrepareNoSpace;
  }

  if (!engine_.Arch || !engine_.Arch->Bound()) throw PackageFailed{};
  TCArch& arch = *engine_.Arch;
  if (int r = arch.Create(package, subject, 0, static_cast<int>(subject.size())); r != 0) {
    if (Exists(package)) throw PackageExists{r};
    throw PackageFailed{};
  }
  arch.SetStore(cfg.SSAdress, cfg.SSPort, cfg.SSTime);
  engine_.Ui.SetProgressMax(100);
  arch.RegCallbacker(&engine_, &TExchangeEngine::MyProgress);

  Pane("Инициализация криптомодуля");
  arch.InitCrypt(cfg.LastClientCont, cfg.LastClientDN);
  LogMessage(false, 'I', 256, "Инициализация криптомодуля : ok");

  LogMessage(false, 'I', 256, "Получатели :");
  for (size_t n = 0; n < Recipients.size(); ++n)
    LogMessage(false, 'I', 512, "%d. %s", static_cast<int>(n + 1), Recipients[n].c_str());
  std::vector<std::string> names = Recipients;
  std::string error_text;
  if (int r = arch.SetRecipients(names, error_text); r != 0) {
    arch.Close();
    engine_.Ui.MessageBox("Были обнаружены ошибки. Ошибочные получатели будут исключены из списка отправки.",
                          kCaption, mb::kIconWarning | mb::kSystemModal);
    Recipients = names;
    return r;
  }

  Pane("Сжатие пакета");
  if (int r = arch.AttachFiles(paths); r != 0) {
    arch.Close();
    engine_.Ui.MessageBox("Были обнаружены ошибки. Одно или несколько вложений не могут быть добавлены.", kCaption,
                          mb::kIconWarning | mb::kSystemModal);
    Attachments.clear();
    return r;
  }

  char reference[33] = {};
  arch.GetReferens(reference);
  Pane(std::string("Референс : ") + reference);
  LogMessage(false, 'I', 256, "Референс : %s", reference);
  if (arch.Close() != 0) throw PackageFailed{};
  LogMessage(false, 'I', 256, "Сообщение готово к отправке");

  TVectorTreeStruct* prepared = engine_.Tree ? engine_.Tree->FindByTreeId(kTreePrepared) : nullptr;
  auto record = engine_.SaveFileToDB(package, prepared, 1, &paths, false, 0, BoardMode ? &BoardName : nullptr);
  std::error_code ec;
  fs::remove(platform::store_disk_path(package), ec);
  if (record && prepared) prepared->messages.push_back(std::move(record));
  return 0;
}

bool TMessagePreparation::Prepare(IPrepareWindow& window, bool send) {
  IExchangeUi& ui = engine_.Ui;
  ui.EnableMainControls(false);
  ui.ShowRunPage(kPageSessionLog);
  window.SetDialogVisible(false);
  ui.SetMessageListOffered(false);
  if (CreateMessage() != 0) {
    ui.EnableMainControls(true);
    window.SetDialogVisible(true);
    return false;
  }
  ISendWindow* main = engine_.SendWindow;
  if (main) main->HandRunStarted(send);
  if (send) {
    if (engine_.Send()) ui.ShowRunPage(kPageMessageList);
    ui.EnableMainControls(true);
  } else {
    ui.ShowRunPage(kPageMessageList);
    ui.EnableMainControls(true);
    Recipients.clear();
    if (window.PreparedSelected()) window.UpdateListView(engine_.State.CurrentPage);
  }
  if (main) main->HandRunEnded(true);
  ui.SetProgress(0);
  ui.SetStatusText(TStatusBar::List, 2, "");
  ui.SetMessageListOffered(true);
  return true;
}
