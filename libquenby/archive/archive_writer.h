// The archive writer: builds one crypto archive on disk through the local
// store, member by member, and finishes it with the CMS members and the
// final main header.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "archive/member_stream.h"
#include "archive/message_container.h"
#include "quenby.h"
#include "store/local_store.h"

namespace quenby {

class TSCSP;

class TArchWriter {
 public:
  explicit TArchWriter(uint8_t flags);
  // An archive that was started and never finished is removed.
  ~TArchWriter();
  TArchWriter(const TArchWriter&) = delete;
  TArchWriter& operator=(const TArchWriter&) = delete;

  // Starts the archive file `path` ("dir\name"; no folder means "."). The
  // file is written under a temporary name beside it and takes its own name
  // only when Finish succeeds; an older file of that name is deleted.
  int Create(const std::string& path, const uint8_t* comment, size_t comment_length);
  // Lists a folder for packing (recursive when the flag's low byte is set).
  // The list belongs to the writer until the next listing.
  int ListDir(const std::string& directory, int recursive, const CArchFileEntry** list, uint32_t* count);
  // Keeps a copy of the envelope (kind 2) or signature (kind 3) block.
  int SetBlock(int kind, const uint8_t* bytes, uint32_t length);
  // Adds the entry of the current listing that has exactly this name.
  int AddListFile(const char* name);
  // Adds a file or directory described by `entry`, its bytes (entry.stored_size
  // of them) in `data`.
  int AddMemFile(const CArchFileEntry& entry, const uint8_t* data);
  int SetPriority(int priority);
  // The message reference of the members written so far; the first call
  // fixes it.
  int GetReference(std::string& out);
  void RegisterCallback(void* user_data, CArchProgressCallback callback) {
    user_data_ = user_data;
    callback_ = callback;
  }
  // Writes the CMS members and the final main header and gives the archive
  // its name.
  int Finish();

  // The provider session of an enveloped or signed archive (not owned): it
  // encrypts and digests the stored data of every member.
  void SetSession(TSCSP* session) { out_.session = session; }
  uint8_t flags() const { return header_.flags; }
  const ContainerMainHeader& header() const { return header_; }

 private:
  struct Source;  // where the bytes of a member come from
  int add_member(const std::string& given_name, uint32_t mode, uint32_t modified, uint32_t accessed,
                 uint32_t progress_size, Source& source);
  int write_header_and_name(const ContainerMemberHeader& h, const std::string& name);
  int write_cms_member(uint8_t type, std::string_view name, const std::vector<uint8_t>& block, uint32_t now);
  int fail(int code);
  void progress(const char* name, uint32_t size, uint32_t done) {
    if (callback_) callback_(user_data_, name, size, done);
  }
  void discard();

  ContainerMainHeader header_;
  CArchProgressCallback callback_ = nullptr;
  void* user_data_ = nullptr;
  TFTarnels archive_;
  TFTarnels source_;
  MemberOutput out_;  // archive position, member digest and the session
  MessageReferenceBuilder reference_digest_;
  std::string reference_;
  std::vector<uint8_t> envelope_block_;
  std::vector<uint8_t> signature_block_;
  std::vector<CArchFileEntry> listing_;
  std::vector<uint8_t> buffer_;

  std::string file_name_;  // the archive's own name in its folder
  std::string temp_name_;  // the name it is written under until Finish
  bool open_ = false;      // created and not yet finished
  int broken_ = 0;         // the code of a failed add: the archive cannot be finished
};

}  // namespace quenby
