/*
 * Builds an address book request and hands it to the sender, steering the window around that call.
 * Nothing is touched until the revocation state is found to be 0; then the controls are disabled,
 * the body file is written and the recipient is derived from the client's own DN. Each return
 * after that enables the controls again and goes back to page 0, while the address book closes
 * only if the request was created.
 */
#include "rules/ab_request.h"

#include <filesystem>
#include <fstream>
#include <system_error>

#include "foundation/dn_helpers.h"
#include "foundation/logger.h"
#include "foundation/memory_state.h"
#include "foundation/settings.h"
#include "platform/clock.h"
#include "platform/paths.h"

namespace fs = std::filesystem;

namespace {

// Local time as fourteen digits, which with the terminating zero fits the buffer easily.
std::string request_stamp() {
  std::tm t{};
  platform::local_time(platform::now_seconds(), t);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%d%H%M%S", &t);
  return buf;
}

}  // namespace

TAbSendResult SendAddressBookRequest(const std::string& last_client_dn, IRevState& rev, IRequestSender& sender,
                                     IAbRequestUi& ui) {
  if (rev.GetRevState() != 0) {
    ui.ShowRequestMessage(kAbRequestRefused, "Pelmora5");
    return TAbSendResult::NotCreated;
  }
  // Without a settings object the work folder is empty and the package paths become relative.
  const std::string work = PReg ? PReg->workDir : std::string();
  const fs::path base = platform::store_disk_path(work);
  std::error_code ec;
  // The error is not examined here; a folder that could not be made shows up as a failed write of
  // the body.
  fs::create_directories(platform::join_path(base, "data\\files\\temp"), ec);
  ui.SetMainControlsEnabled(false);
  ui.ShowMainPage(1);

  TAbRequestPackage package;
  package.packageFile = work + "data\\files\\temp\\request" + request_stamp() + ".cms";
  package.subject = "Запрос адресной книги";
  package.body = "Type: Address Book\n";
  package.bodyFile = work + "data\\files\\temp\\$$QuenbyBody$$.txt";

  // Shared exit for failures before the sender is called: it writes the reason itself, unlike a
  // failure inside SendRequest.
  auto fail_before_send = [&](const std::string& text) {
    ui.WritePane(text, true);
    ui.SetMainControlsEnabled(true);
    ui.ShowMainPage(0);
    return TAbSendResult::NotCreated;
  };

  const fs::path body_path = platform::join_path(base, "data\\files\\temp\\$$QuenbyBody$$.txt");
  // A body left read-only by an earlier run is made writable; a link is
  // never followed into another file.
  if (fs::is_symlink(body_path, ec)) fs::remove(body_path, ec);
  if (fs::exists(body_path, ec))
    fs::permissions(body_path, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::add, ec);
  {
    std::ofstream out(body_path, std::ios::binary | std::ios::trunc);
    out.write(package.body.data(), static_cast<std::streamsize>(package.body.size()));
    // Closing first flushes the buffer, so the check also catches errors that appear only then,
    // such as a full disk.
    out.close();
    if (!out) return fail_before_send("Ошибка создания сообщения : " + platform::program_name(body_path));
  }

  std::string org;
  // An empty address is refused as well as an error code, so the package never goes out without a
  // recipient.
  if (DNToOrgAddress(last_client_dn, org) != 0 || org.empty())
    return fail_before_send("Ошибка создания сообщения : [" + last_client_dn + "]");
  package.recipients.push_back(DottedToDN(org));

  ui.WritePane("Создание запроса", false);
  LogMemoryState(work.c_str());

  const TAbSendResult result = sender.SendRequest(package);
  if (result == TAbSendResult::NotCreated) {
    // The form stays open; the sender has written its failure to the pane.
    ui.SetMainControlsEnabled(true);
    ui.ShowMainPage(0);
    return result;
  }
  // A result that is neither NotCreated nor Sent skips the message but still closes the address
  // book below.
  if (result == TAbSendResult::Sent) {
    LogMessage(false, 'I', 1024, "Запрос отправлен");
    ui.ShowRequestMessage(kAbRequestSent, "Pelmora5");
  }
  ui.CloseAddressBook();
  ui.ShowMainPage(0);
  ui.SetMainControlsEnabled(true);
  return result;
}
