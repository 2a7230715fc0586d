// The archive reader: opens one crypto archive through the local store,
// checks it, lists its members and unpacks them into a folder or into
// memory. Every operation starts again from the main header and walks the
// members from the start of the file.
#pragma once
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "archive/arrival_digest.h"
#include "archive/member_stream.h"
#include "archive/message_container.h"
#include "quenby.h"
#include "store/local_store.h"

namespace quenby {

class TSCSP;

class TArchReader {
 public:
  TArchReader();
  ~TArchReader();
  TArchReader(const TArchReader&) = delete;
  TArchReader& operator=(const TArchReader&) = delete;

  // Opens `path` ("dir\name"; no folder means ".") for reading and writing
  // and checks its main header and comment; gives the flags byte.
  int Open(const std::string& path, uint8_t* flags);
  // Checks the two CMS members against the blocks found from the end.
  int CheckBlocks();
  // The comment (null when there is none) and its length.
  int GetComment(const char** text, uint32_t* length);
  int GetReference(std::string& out);
  // The DIR members and the file members, in file order; the list and its
  // names belong to the reader until the next listing or the close.
  int List(const CArchFileEntry** list, uint32_t* count);
  int BlockLength(int kind, uint32_t* length);
  // The whole envelope (kind 2) or signature (kind 3) block; `buffer` must
  // hold the block length.
  int ReadBlock(int kind, std::span<uint8_t> buffer);
  // Writes one member below `directory`, with its relative path when the
  // flag's low byte is set, else under its last name part. Never replaces
  // an existing file (241). A package may hold several members of one
  // name: `occurrence` N picks the one after N earlier ones of that name.
  int ExtractToDirectory(const std::string& member, const std::string& directory, int keep_paths,
                         uint32_t occurrence = 0);
  // One member's content into `buffer`, which must hold its uncompressed
  // length (a CMS member: its block length); nothing is written beyond that.
  int ExtractToMemory(const std::string& member, std::span<uint8_t> buffer);
  int Close();

  // The provider digest (verify-only context) of the stored data of every
  // file member with data, in member order: what the writer digested.
  int HashMembers(uint8_t* value, uint32_t* length);
  // A digest computed while the file arrived. HashMembers gives it instead
  // of reading the data when the open file is still the one it was computed
  // over and the members' data lie where it found them.
  void OfferDigest(ArrivedDigest digest) { offered_ = std::move(digest); }
  // Puts a new signature block in place of the old one. The new archive is
  // written beside the old one and renamed over it, so a failure leaves the
  // old archive untouched; the file ends right after the new block.
  int ReplaceSignature(const uint8_t* block, uint32_t length);
  void RegisterCallback(void* user_data, CArchProgressCallback callback) {
    user_data_ = user_data;
    callback_ = callback;
  }
  // The last bzip2 status of an extraction: 0, or bzip2's negative code.
  int GetBzipStatus() const { return bzip_status_; }

  // The provider session of an enveloped or signed archive (not owned).
  void SetSession(TSCSP* session) { session_ = session; }
  bool opened() const { return opened_; }
  const ContainerMainHeader& header() const { return header_; }
  uint64_t archive_size() const { return size_; }

 private:
  struct Member {
    ContainerMemberHeader header;
    std::string name;  // "\" between levels
    uint64_t data_offset = 0;
  };

  int header_check();
  // Reads the member header at the position and its name; the position is
  // then the member's first stored byte.
  int read_member(Member& m);
  // Steps over a member's stored data.
  void skip_data(const Member& m) { position_ = m.data_offset + (m.header.is_dir() ? 0 : m.header.stored_length); }
  bool room_ok(const Member& m) const;
  // Finds a member by name (after "/" became "\"): 0 with the archive at its
  // first stored byte, 225 at the end, or a header code. `digested` gets the
  // data of the file members before it that the archive digest covers.
  int find_member(const std::string& name, Member& m, std::vector<DigestRange>* digested = nullptr,
                  uint32_t occurrence = 0);
  // Member digest of the stored bytes at the position, compared with the header.
  int check_digest(const Member& m);
  int seek(uint64_t offset);
  int read(void* buffer, uint32_t n);
  // Decompresses a type-1 member piece by piece; `sink` takes each piece.
  // `digested`: the members before it that the archive digest covers.
  template <class Sink>
  int decompress(const Member& m, const std::string& requested, const std::vector<DigestRange>& digested,
                 Sink&& sink);
  // The session of the archive digest that extractions feed, when the
  // member after `digested` is the next one it needs; null otherwise.
  TSCSP* stream_digest_for(const Member& m, const std::vector<DigestRange>& digested);
  void drop_stream_digest();
  void progress(const std::string& name, uint32_t size, uint32_t done) {
    if (callback_) callback_(user_data_, name.c_str(), size, done);
  }

  ContainerMainHeader header_;
  CArchProgressCallback callback_ = nullptr;
  void* user_data_ = nullptr;
  TFTarnels archive_;
  TFTarnels output_;
  TSCSP* session_ = nullptr;
  uint64_t position_ = 0;
  uint64_t size_ = 0;
  bool opened_ = false;
  std::string dir_;   // the archive's folder and name, as opened
  std::string name_;
  std::unique_ptr<std::string> comment_;  // read by the first header check
  std::vector<CArchFileEntry> listing_;
  std::vector<std::string> listing_names_;
  std::vector<uint8_t> buffer_;
  int bzip_status_ = 0;
  std::optional<ArrivedDigest> offered_;
  // The archive digest of a signed archive, fed by the extractions of its
  // file members in file order from the first (a verify-only context of its
  // own, fed on a thread beside the decryption). HashMembers takes it when
  // it covers exactly the data it would read.
  std::unique_ptr<TSCSP> stream_session_;
  std::vector<DigestRange> stream_ranges_;
};

// True when a member name (either separator) is a relative path whose every
// part is one plain name: not empty, not "." or "..", no ":" or control bytes.
bool member_name_is_safe(std::string_view name);

}  // namespace quenby
