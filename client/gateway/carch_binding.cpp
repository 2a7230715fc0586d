// TCArch: loading the library, binding its exports, destruction.
#include <dlfcn.h>

#include <cstring>

#include "gateway/carch.h"
#include "gateway/gateway_log.h"
#include "platform/paths.h"
#include "platform/pump.h"

namespace {

// The library path in the programs' form as a disk path: "\" between
// levels, the Windows module name mapped to its Linux file.
std::filesystem::path DiskModulePath(const std::string& path) {
  const size_t cut = path.find_last_of("\\/");
  const std::string dir = cut == std::string::npos ? std::string() : path.substr(0, cut);
  const std::string file = cut == std::string::npos ? path : path.substr(cut + 1);
  std::filesystem::path p = platform::store_disk_path(dir);
  return p / platform::linux_module_name(file);
}

}  // namespace

TCArch::TCArch(const std::string& path, IGatewayUi* ui, TGatewaySettings* settings)
    : ui_(ui ? ui : &NullGatewayUi()), reg_(settings ? settings : &GatewaySettings()) {
  try {
    std::snprintf(LibraryPath, sizeof LibraryPath, "%s", path.c_str());
    if (!module_.load(DiskModulePath(path))) {
      bind_error_ = module_.error_code() ? module_.error_code() : 126;
      ui_->ShowMessage("error loading libquenby.dll " + std::to_string(bind_error_));
      return;
    }
    // The two families in the order of the gateway's table; each numbered
    // from 1, the first missing name ends the binding.
    struct Slot {
      const char* name;
      void** slot;
    };
#define GW_SLOT(n) Slot{#n, reinterpret_cast<void**>(&n)}
    const Slot archive[] = {
        GW_SLOT(CArchAddListFile),   GW_SLOT(CArchAddSign),        GW_SLOT(CArchClose),
        GW_SLOT(CArchCreate),        GW_SLOT(CArchExtrListFile),   GW_SLOT(CArchGetComment),
        GW_SLOT(CArchGetEnvelopInfo), GW_SLOT(CArchGetReferens),   GW_SLOT(CArchGetSignInfo),
        GW_SLOT(CArchInitCrypt),     GW_SLOT(CArchLastError),      GW_SLOT(CArchListArchFile),
        GW_SLOT(CArchListDir),       GW_SLOT(CArchOpen),           GW_SLOT(CArchRegCallbacker),
        GW_SLOT(CArchSetRecipients), GW_SLOT(CArchSetStore),       GW_SLOT(CArchGetMainInfo),
        GW_SLOT(CArchExtrMemFile),   GW_SLOT(CMSSignedInfo),       GW_SLOT(FreeCMSSignedInfo),
        GW_SLOT(CArchGetErrorString), GW_SLOT(CArchAddMemFile),    GW_SLOT(CMSMessageSign),
        GW_SLOT(CMSMessageAddSign),  GW_SLOT(CMSMessageVerifySign), GW_SLOT(CMSMessageFreeRes),
        GW_SLOT(GetCRL),             GW_SLOT(FreeCRL),             GW_SLOT(ChkVerify),
        Slot{"SetVerify", reinterpret_cast<void**>(&SetVerifyExport)},
        GW_SLOT(CArchSetParam),      GW_SLOT(GetCRLEx),            GW_SLOT(CArchAddRecipient),
        GW_SLOT(CArchEndRecipient),  GW_SLOT(qGetCrtValidity),     GW_SLOT(qGetCrtRequest),
        GW_SLOT(qSetCrtToCont),      GW_SLOT(CArchGetBzLibError)};
    const Slot store[] = {
        GW_SLOT(qcOpenLocal),   GW_SLOT(qcOpenRemote),   GW_SLOT(qcList),           GW_SLOT(qcCopyMessage),
        GW_SLOT(qcDelMessage),  GW_SLOT(qcGetInfoMessage), GW_SLOT(qcClose),        GW_SLOT(qcGetEnvpInfo),
        GW_SLOT(qcGetSignInfo), GW_SLOT(qcRegCallback),  GW_SLOT(qcGetLastError),   GW_SLOT(qcGetErrorString),
        GW_SLOT(qcAbort),       GW_SLOT(qcIsRemote),     GW_SLOT(qcChangeDir),      GW_SLOT(qcGetInfoMessageEx),
        GW_SLOT(qcSetParam)};
#undef GW_SLOT
    static_assert(std::size(archive) == 39 && std::size(store) == 17);
    for (const std::span<const Slot> family : {std::span<const Slot>(archive), std::span<const Slot>(store)}) {
      for (size_t i = 0; i < family.size(); ++i) {
        void* p = module_.symbol(family[i].name);
        if (!p) {
          // The library stays loaded until destruction; the later entry
          // points stay unset.
          bind_error_ = static_cast<int>(i + 1);
          ui_->ShowMessage("error loading libquenby.dll " + std::to_string(bind_error_));
          return;
        }
        *family[i].slot = p;
      }
    }
    // Bound beside the table: a library without it still serves everything
    // else, and store receipts then count as unverified.
    qcCheckConfirm = reinterpret_cast<decltype(&::qcCheckConfirm)>(module_.symbol("qcCheckConfirm"));
    // The library's long loops run the client's pump (not one of the 56).
    if (auto set_pump = reinterpret_cast<decltype(&::qSetMessagePump)>(module_.symbol("qSetMessagePump")))
      set_pump(&platform::pump);
    bound_ = true;
  } catch (...) {
    bound_ = false;
    ui_->ShowMessage("error loading libquenby.dll");
  }
}

TCArch::~TCArch() {
  CloseConnections();
  module_.unload();
}

void TCArch::CloseConnections() {
  for (QcHandle* member : {&RecvRemote, &RecvUplRemote, &SendRemote, &RecvLocal, &RecvUplLocal, &SendLocal}) {
    if (*member && qcClose) qcClose(*member);
    *member = nullptr;
  }
}

std::string TCArch::GetModulePath() {
  if (!module_.loaded()) return ModulePath;
  // Any bound entry point lies in the module; before the first one is
  // bound the path it was loaded from stands for it.
  Dl_info info{};
  void* inside = reinterpret_cast<void*>(CArchAddListFile ? reinterpret_cast<void*>(CArchAddListFile)
                                                           : module_.symbol("CArchCreate"));
  std::string path;
  if (inside && dladdr(inside, &info) && info.dli_fname) path = info.dli_fname;
  if (path.empty()) path = DiskModulePath(LibraryPath).string();
  std::snprintf(ModulePath, sizeof ModulePath, "%s", platform::program_name(path).c_str());
  return ModulePath;
}
