// TCArch: the store-connection operations (log texts "QClient::...").
#include <chrono>
#include <cstring>
#include <ctime>
#include <thread>

#include "gateway/carch.h"
#include "gateway/gateway_log.h"
#include "gateway/transfer_progress.h"
#include "platform/clock.h"
#include "platform/paths.h"

namespace {

// The current local time as "hh:nn:ss".
std::string NowText() {
  // Two digits per field give eight characters, for example "09:05:03", which fit the 16-byte
  // buffer with their terminator.
  std::tm t{};
  platform::local_time(platform::now_seconds(), t);
  char out[16];
  std::snprintf(out, sizeof out, "%02d:%02d:%02d", t.tm_hour, t.tm_min, t.tm_sec);
  return out;
}

}  // namespace

std::string TCArch::StoreText(int code, uint32_t detail) {
  // Zeroed first, so a call that writes nothing yields an empty text; the last byte is forced to
  // zero below, so building the string cannot run past the buffer even when the text fills it.
  char buffer[256] = {};
  qcGetErrorString(code, detail, buffer, sizeof buffer, 0);
  buffer[sizeof buffer - 1] = '\0';
  return buffer;
}

// Gives 0 with the open handle in place, 1000 for a failed open whatever the library's own code
// was, the library's raw code when the user stops the wait, and 300 for an exception or an unbound
// library.
int TCArch::OpenRemote(QcHandle& place, const std::string& host, int directory, char* banner) {
  const TGatewaySettings& s = *reg_;
  try {
    // The throw lands in the catch below, so an unbound library is logged and answered with 300
    // like any exception, before a library pointer is called. The other operations that return a
    // code start the same way.
    if (!bound_) throw 0;
    ui_->WritePane(clBlack, kLogPaneRegular, "Соединение с сервером : " + host);
    // Taken once, before the first attempt: it limits the whole wait and also makes the logged
    // timing cover every retry.
    const int64_t start = platform::now_millis();
    char own_banner[QC_BANNER_SIZE] = {};
    // A caller that does not want the banner passes null; the local buffer then gives the library
    // somewhere to write.
    if (!banner) banner = own_banner;
    const std::string port = std::to_string(s.LastSPort);
    int r = 0;
    do {
      // Written once per attempt, so the number of START lines in the log is the number of tries.
      GwLog(false, 'I', 1024, "START H[%08X] QClient::OpenRemote(%s, %s, %s, %s, %u)", H(place), host.c_str(),
            s.LastClientCont.c_str(), s.LastClientDN.c_str(), s.SSAdress.c_str(), static_cast<unsigned>(s.SSPort));
      r = qcOpenRemote(&place, host.c_str(), port.c_str(), s.LastClientCont.c_str(), s.LastClientDN.c_str(),
                       directory, s.LastLWait, s.LastSWait, banner, s.SSAdress.c_str(), s.SSPort, s.SSTime,
                       s.UsingProxy, s.ProxyServer.c_str(), s.ProxyPort, s.ProxyUser.c_str(), s.ProxyPWD.c_str(),
                       s.NotInProxy.c_str());
      // Only a remainder of 2 is worth another try: 1002 % 1000 is 2 and goes on to wait, while
      // success and any other failure leave the loop at once.
      if (r == 0 || r % 1000 != 2) break;
      // The certification centre's server is out of reach: wait for it.
      ui_->Pump();
      ui_->WritePane(clRed, kLogPaneBold, "Нет соединения с сервером УЦ.");
      ui_->WritePane(clRed, kLogPaneBold, "Дождитесь завершения операции.");
      // The request is cleared so that the same press does not stop the next operation too. The
      // raw code, such as 1002, lets the caller tell a stop from a failed open, and no error is
      // logged for it.
      if (ui_->StopRequested()) {
        ui_->ClearStopRequested();
        return r;
      }
      ui_->Pump();
      // Keeps the attempts from following each other without a pause. The limit is tested only
      // after this, so at least one attempt is made even with a wait of 0; CAServerWait is in
      // seconds and is widened to 64 bits before it becomes milliseconds.
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    } while (platform::now_millis() - start < int64_t{s.CAServerWait} * 1000);
    if (r != 0) {
      // The code is split for the text lookup: 1002 becomes code 1000 with detail 2, and the log
      // shows both parts. The caller gets just the 1000.
      const int rest = r % 1000;
      const std::string text = StoreText(1000, static_cast<uint32_t>(rest));
      ui_->WritePane(clRed, kLogPaneBold, "Ошибка соединения с сервером");
      ui_->WritePane(clRed, kLogPaneBold, text);
      GwLog(false, 'E', 1024, "%s[%d][%d][%s] ошибка соединения с сервером : %s : %s : %s", kErrorWord, 1000, rest,
            text.c_str(), host.c_str(), s.LastClientCont.c_str(), s.LastClientDN.c_str());
      return 1000;
    }
    // The parameter is set on the connection itself, so this has to follow a successful open. The
    // local int32_t matches the length of 4 passed with its address.
    const int32_t wait = s.CAServerWait;
    qcSetParam(place, 12, &wait, 4, 0);
    GwLog(false, 'I', 1024, "%s H[%08X] QClient::OpenRemote(%s, %s, %s, %s, %u)", kOkWord, H(place), host.c_str(),
          s.LastClientCont.c_str(), s.LastClientDN.c_str(), s.SSAdress.c_str(), static_cast<unsigned>(s.SSPort));
    Timing("qcOpenRemote", start);
    return 0;
  } catch (...) {
    GwLog(false, 'E', 256, "%s #300 ошибка соединения с сервером: %s", kErrorWord, host.c_str());
    return 300;
  }
}

// Unlike OpenRemote, this makes a single attempt and hands back the library's code unchanged; the
// detailed code goes to the log only.
int TCArch::OpenLocal(QcHandle& place, const std::string& folder) {
  try {
    if (!bound_) throw 0;
    EnsureTempFolder();
    const int64_t start = platform::now_millis();
    ui_->WritePane(clBlack, kLogPaneRegular, "Соединение с локальным каталогом");
    const int r = qcOpenLocal(&place, folder.c_str());
    if (r != 0) {
      const uint32_t detail = qcGetLastError(place);
      const std::string text = StoreText(r, detail);
      ui_->WritePane(clRed, kLogPaneBold, "Ошибка соединения с локальным каталогом");
      GwLog(false, 'E', 1024, "%s[%d][%d][%s] ошибка открытия локального каталога : %s", kErrorWord, r, detail,
            text.c_str(), folder.c_str());
      return r;
    }
    GwLog(false, 'I', 1024, "[OK] H[%08X] QClient::OpenLocal(%s)", H(place), folder.c_str());
    Timing("qcOpenLocal", start);
    return r;
  } catch (...) {
    GwLog(false, 'E', 1024, "%s #300 ошибка открытия локального каталога: %s", kErrorWord, folder.c_str());
    return 300;
  }
}

// The entries are neither copied nor freed here: list is the pointer the library supplied. Use
// list and count only after a return of 0, since an unbound library leaves the caller's earlier
// values in them.
int TCArch::List(QcHandle connection, const QcListEntry*& list, int32_t& count) {
  try {
    if (!bound_) throw 0;
    const int64_t start = platform::now_millis();
    const int r = qcList(connection, "T", &list, &count);
    GwLog(false, 'I', 256, "Чтение списка файлов [%d]", count);
    // Stays 0 for a good listing. After a failure with detail 2026 the caller receives 2026; with
    // detail 0 it receives r.
    int result = 0;
    if (r != 0) {
      const uint32_t detail = qcGetLastError(connection);
      GwLog(false, 'E', 256, "H[%08X][%d][%d][%s] ошибка чтения списка сообщений", H(connection), r, detail,
            StoreText(r, detail).c_str());
      // Callers reopen on the detailed code; a failure without one still
      // reports the listing's code rather than success.
      result = detail != 0 ? static_cast<int>(detail) : r;
    }
    Timing("qcList", start);
    return result;
  } catch (...) {
    GwLog(false, 'E', 256, "%s #300 ошибка чтения списка сообщений", kErrorWord);
    return 300;
  }
}

// Returns the library's direct code, not the detailed one as List does, so the two results cannot
// be compared with the same constants.
int TCArch::ChangeDir(QcHandle connection, const std::string& directory) {
  try {
    if (!bound_) throw 0;
    const int64_t start = platform::now_millis();
    GwLog(false, 'I', 256, "Смена каталога : %s", directory.c_str());
    const int r = qcChangeDir(connection, directory.c_str());
    // Shown for a refused change as well; the red line then follows it and is the last one in the
    // pane.
    ui_->WritePane(clBlack, kLogPaneRegular, "Смена каталога : " + directory);
    if (r != 0) {
      const uint32_t detail = qcGetLastError(connection);
      ui_->WritePane(clRed, kLogPaneBold, "Ошибка смены каталога :" + directory);
      GwLog(false, 'E', 256, "H[%08X][%d][%d][%s] ошибка смены каталога [%s]", H(connection), r, detail,
            StoreText(r, detail).c_str(), directory.c_str());
    } else {
      GwLog(false, 'I', 256, "%s H[%08X] QClient::ChangeDir(%s)", kOkWord, H(connection), directory.c_str());
    }
    Timing("qcChangeDir", start);
    return r;
  } catch (...) {
    GwLog(false, 'E', 256, "%s #300 ошибка смены каталога: %s", kErrorWord, directory.c_str());
    return 300;
  }
}

// The first handle is the destination and the second the source, both when sending and when
// receiving. Callers must look at both results: 0 with detail 0 is a good copy, 0 with detail 101
// a copy whose message failed its check, and a nonzero return a failed transfer with the library's
// detail.
int TCArch::Copy(QcHandle first, QcHandle second, const std::string& name, uint32_t& detail, bool sending) {
  try {
    // Cleared before the binding test, so a 300 for an unbound library does not leave an old
    // detail with the caller.
    detail = 0;
    if (!bound_) throw 0;
    const int64_t start = platform::now_millis();
    ui_->SetProgressMax(100);
    // Has to be registered before the copy starts, or the gauge would not move during it. The
    // library gets ui_ as the callback's context, and the gauge runs to 100 because progress is in
    // percent.
    qcRegCallback(first, ui_, &MyQProgress);
    const uint8_t* confirmation = nullptr;
    int32_t confirmation_length = 0;
    // The status text is searched with strstr below, which needs a terminator; the last byte is
    // zeroed again after the call in case the library filled the buffer.
    std::vector<char> status(8192, '\0');
    const int r = qcCopyMessage(first, name.c_str(), second, &confirmation, &confirmation_length, status.data());
    status.back() = '\0';
    // Built right after the copy returns, so the time shown is that of the failure. The sending
    // flag affects nothing but this wording.
    const std::string caption = std::string(sending ? "Ошибка отправки (" : "Ошибка приема (") + NowText() + ")";
    if (r != 0) {
      detail = qcGetLastError(first);
      const std::string text = StoreText(r, detail);
      GwLog(false, 'E', 1024, "%s H[%08X] QClient::Copy(%s) [%d][%d][%s][%s] ошибка отправки/приема сообщения",
            kErrorWord, H(first), name.c_str(), r, detail, text.c_str(), status.data());
      // A broken connection is the caller's to reopen; only other failures
      // reach the user.
      if (detail != 126 && detail != 133 && detail != 134 && detail != 2026) {
        // Detail 132, for instance, gives two red lines, this general one and the refusal. Details
        // 126, 133, 134 and 2026 skip the block and leave only the log entry.
        ui_->WritePane(clRed, kLogPaneBold, "Ошибка отправки/приема пакета :" + text);
        ui_->SetErrorCaption(caption);
        if (detail == 132) ui_->WritePane(clRed, kLogPaneBold, "Отказано в доступе!");
      }
    } else if (const char* error = std::strstr(status.data(), "ERROR")) {
      // The confirmation exchange reported a failed check of the message.
      GwLog(false, 'E', 1024, "%s H[%08X] QClient::Copy() Ошибка проверки сообщения [%s]", kErrorWord, H(first),
            error);
      // The error pointer starts at the word found, so a status of "abc ERROR=1" is shown as
      // "ERROR=1".
      ui_->SetErrorCaption(caption);
      ui_->SetErrorHint(std::string("QClient::Copy() Ошибка проверки сообщения [") + error + "]");
      ui_->WritePane(clRed, kLogPaneBold, "Ошибка проверки сообщения");
      ui_->WritePane(clRed, kLogPaneBold, error);
      // Set here and not by the library: r is still 0, so this detail is the caller's only sign
      // that the check failed.
      detail = 101;
    } else {
      GwLog(false, 'I', 1024, "%s H[%08X] QClient::Copy(%s)", kOkWord, H(first), name.c_str());
    }
    Timing("qcCopyMessage", start);
    return r;
  } catch (...) {
    GwLog(false, 'E', 1024, "%s #300 ошибка отправки/приема сообщения: %s", kErrorWord, name.c_str());
    return 300;
  }
}

// The outputs are reset outside the try, so they are defined on the 300 path too. Nothing is
// written to the pane; the caller gets the text and decides whether to show it.
int TCArch::DelMessage(QcHandle connection, const std::string& name, uint32_t& detail, std::string& text) {
  detail = 0;
  text.clear();
  try {
    if (!bound_) throw 0;
    const int64_t start = platform::now_millis();
    const int r = qcDelMessage(connection, name.c_str());
    if (r != 0) {
      detail = qcGetLastError(connection);
      text = StoreText(r, detail);
      GwLog(false, 'E', 1024, "%s H[%08X] QClient::DelMessage(%s) [%d][%d][%s]", kErrorWord, H(connection),
            name.c_str(), r, detail, text.c_str());
    } else {
      GwLog(false, 'I', 1024, "%s H[%08X] QClient::DelMessage(%s)", kOkWord, H(connection), name.c_str());
    }
    Timing("qcDelMessage", start);
    return r;
  } catch (...) {
    GwLog(false, 'E', 1024, "%s #300 QClient::DelMessage(%s)", kErrorWord, name.c_str());
    return 300;
  }
}

// On success envelope points at memory supplied by the library, which is neither copied nor freed
// here, while comment is a copy. On a library failure detail and text describe it.
int TCArch::GetInfoMessageEx(QcHandle connection, const std::string& name, const uint8_t*& envelope,
                             int32_t& envelope_length, std::string& comment, uint32_t& detail, std::string& text) {
  envelope = nullptr;
  envelope_length = 0;
  comment.clear();
  detail = 0;
  text.clear();
  try {
    if (!bound_) throw 0;
    const uint8_t* signature = nullptr;
    int32_t signature_length = 0;
    // One byte more than the library's comment size, so a comment that fills its whole field still
    // ends in a zero.
    char buffer[QC_COMMENT_SIZE + 1] = {};
    const int r = qcGetInfoMessageEx(connection, name.c_str(), &envelope, &envelope_length, &signature,
                                     &signature_length, buffer);
    if (r != 0) {
      // The library was given these variables directly and may have written to them before it
      // failed.
      envelope = nullptr;
      envelope_length = 0;
      detail = qcGetLastError(connection);
      text = StoreText(r, detail);
      GwLog(true, 'E', 1024, "H[%08X][%d][%d][%s] GetInfoEx", H(connection), r, detail, text.c_str());
      return r;
    }
    buffer[QC_COMMENT_SIZE] = '\0';
    comment = buffer;
    // A message without an envelope is still a success, so callers should test the pointer after a
    // return of 0.
    if (envelope_length <= 0) envelope = nullptr;
    return 0;
  } catch (...) {
    GwLog(false, 'E', 1024, "%s #300 QClient::GetInfoMessageEx(%s)", kErrorWord, name.c_str());
    return 300;
  }
}

// The sender is empty unless 0 is returned. The signing time is received because the call takes a
// place for it, and is then dropped.
int TCArch::GetEnvpInfo(QcHandle connection, const uint8_t* envelope, int32_t length, std::string& sender) {
  sender.clear();
  try {
    if (!bound_) throw 0;
    std::vector<char> name(QC_NAME_SIZE + 1, '\0');
    int64_t signing_time = 0;
    int32_t count = 0;  // no recipient buffers
    const int r = qcGetEnvpInfo(connection, envelope, length, &signing_time, name.data(), nullptr, &count);
    if (r != 0) {
      const uint32_t detail = qcGetLastError(connection);
      GwLog(false, 'E', 1024, "%s H[%08X][%d][%d][%s] QClient::GetEnvpInfo", kErrorWord, H(connection), r, detail,
            StoreText(r, detail).c_str());
      return r;
    }
    name.back() = '\0';
    sender = name.data();
    return 0;
  } catch (...) {
    GwLog(false, 'E', 1024, "%s #300 QClient::GetEnvpInfo", kErrorWord);
    return 300;
  }
}

// The handle is taken by reference and nulled even when the close fails or the library is not
// bound, so a second call does nothing. The log line comes first because it prints the handle.
void TCArch::CloseConnection(QcHandle& connection) {
  if (!connection) return;
  if (bound_ && qcClose) {
    const int r = qcClose(connection);
    GwLog(false, r == 0 ? 'D' : 'E', 256, "%s H[%08X] QClient::Close()", r == 0 ? kOkWord : kErrorWord,
          H(connection));
  }
  connection = nullptr;
}
