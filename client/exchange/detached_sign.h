// Detached signatures of a stored message: signing its files, adding a
// signature to the signature file and checking every signer (the bodies of
// Sign, CoSign and SignInfo). The signature file itself is never part
// of the signed content, so a message signed again still verifies. GUI
// thread only; the caller holds the database lock for the command.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "exchange/sign_pages.h"
#include "foundation/sqlite.h"
#include "gateway/carch.h"

struct TSignTarget {
  uint32_t id = 0;
  std::string dbName;      // the folder's database
  std::string messageDir;  // the message's folder (program path ending in "\")
};

class TDetachedSign {
 public:
  TDetachedSign(TCArch& arch, Tsqlite& db) : arch_(arch), db_(db) {}

  // Parts of at most this many octets (100 MiB); tests use less.
  size_t partSize = kSignPartSize;

  // 0 when the signature file and its files_tbl row are stored; the
  // library's code, or 300 when a file is missing.
  int Sign(const TSignTarget& m);
  // 0 when a signature was added; nothing is stored otherwise.
  int AddSign(const TSignTarget& m);
  // Fills the signature page with every signer and its check; false when
  // the signature file is missing or does not read.
  bool Verify(const TSignTarget& m, TSignPages& pages, const DateText& longDate);

 private:
  // The message's files in files_tbl order, without the signature file.
  std::vector<std::string> ContentNames(const TSignTarget& m);
  // Maps the content; false (logged with the command's name) when a file
  // is missing or its name is not one path component.
  bool MapContent(const TSignTarget& m, TSignedContent& content, const char* command);
  bool StoreSignatureFile(const TSignTarget& m, const uint8_t* text, int32_t length);
  void SetSignatureRow(const TSignTarget& m, int32_t length, bool insertMissing);

  TCArch& arch_;
  Tsqlite& db_;
};
