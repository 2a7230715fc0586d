// The network's centre as a test peer: it takes the request packages that
// the test store server routed into its inbox ("dwn"), opens each with the
// centre's own container (the party "centre" of the test PKI, the service
// address "C=RU;O=Test Network;"), and reads the subject, the reference and
// the members. Answers are made with build/bin/test-ca (issue, answer).
#pragma once
#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "gateway/carch.h"
#include "gateway/gateway_settings.h"
#include "gateway/testing/recording_ui.h"
#include "platform/paths.h"
#include "provider/testing/test_pki.h"
#include "platform/testing/test_support.h"

namespace centre_testing {

namespace fs = std::filesystem;

inline constexpr char kCentreDn[] = "C=RU;O=Test Network;";
inline constexpr char kCentreContainer[] = "centre";

// One request as the centre read it.
struct CentreRequest {
  std::string file;                            // its name in the inbox
  std::string referens;
  std::string subject;                         // Windows-1251
  std::map<std::string, std::string> members;  // name: bytes
  std::string Body() const {
    auto it = members.find("$$QuenbyBody$$.txt");
    return it == members.end() ? std::string() : it->second;
  }
};

class CentrePeer {
 public:
  // users: the store server's "users" folder; config: a gateway setting
  // whose directory holds the parties' certificates (its name and
  // container are replaced by the centre's); scratch: a folder for the
  // opened members.
  CentrePeer(fs::path users, TGatewaySettings config, fs::path scratch, std::string libraryPath)
      : users_(std::move(users)), cfg_(std::move(config)), scratch_(std::move(scratch)),
        library_(std::move(libraryPath)) {
    cfg_.LastClientCont = kCentreContainer;
    cfg_.LastClientDN = kCentreDn;
  }

  // The centre's inbox: the user folder without a common name.
  fs::path Inbox() const {
    std::error_code ec;
    for (const auto& user : fs::directory_iterator(users_, ec)) {
      const std::string name = user.path().filename().string();
      if (name.find("CN") == std::string::npos && name.find("Test") != std::string::npos) return user.path() / "dwn";
    }
    return {};
  }

  // The names waiting in the inbox, in name order.
  std::vector<std::string> Waiting() const {
    std::vector<std::string> names;
    std::error_code ec;
    const fs::path inbox = Inbox();
    if (inbox.empty()) return names;
    for (const auto& e : fs::directory_iterator(inbox, ec))
      if (e.is_regular_file()) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  // Opens every waiting package and takes it out of the inbox. A package
  // that the centre cannot open is reported with an empty reference.
  std::vector<CentreRequest> Take() {
    std::vector<CentreRequest> out;
    for (const std::string& name : Waiting()) {
      const fs::path file = Inbox() / name;
      CentreRequest request;
      request.file = name;
      Open(file, request);
      std::error_code ec;
      fs::remove(file, ec);
      out.push_back(std::move(request));
    }
    return out;
  }

  bool Open(const fs::path& package, CentreRequest& out) {
    RecordingUi ui;
    GatewayPtr centre = MakeGateway(library_, &ui, &cfg_);
    if (!centre->Bound()) return false;
    uint32_t flags = 0;
    if (centre->Open(platform::program_name(package), flags) != 0) return false;
    centre->SetStore(cfg_.SSAdress, cfg_.SSPort, 60);
    if (centre->InitCrypt(kCentreContainer, kCentreDn) != 0) {
      centre->Close();
      return false;
    }
    char ref[64] = {};
    centre->GetReferens(ref);
    out.referens = ref;
    out.subject = centre->GetComment();
    const fs::path dir = scratch_ / ("centre-" + std::to_string(++opened_));
    fs::create_directories(dir);
    const CArchFileEntry* list = nullptr;
    uint32_t count = 0;
    if (centre->ListArchFile(list, count) == 0 && list)
      for (uint32_t i = 0; i < count; ++i)
        if (list[i].is_file == 1 && centre->ExtrListFile(list[i], platform::program_name(dir) + "\\") == 0)
          out.members[list[i].name] = testing_support::read_file(dir / list[i].name);
    return centre->Close() == 0 && !out.members.empty();
  }

  // build/bin/test-ca with the arguments; its exit code.
  static int Ca(const std::vector<std::string>& args) {
    std::vector<std::string> argv{(pki_testing::bin_dir() / "test-ca").string()};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string out;
    return testing_support::run_program(argv, &out);
  }

 private:
  fs::path users_;
  TGatewaySettings cfg_;
  fs::path scratch_;
  std::string library_;
  int opened_ = 0;
};

}  // namespace centre_testing
