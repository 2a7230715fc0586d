/*
 * Reads a container archive whose members follow a main header and an optional comment, and lists,
 * checks, hashes or extracts them, or swaps the signature. Walks over the members begin with
 * header_check, which leaves position_ at the first member, and then alternate read_member and
 * skip_data until position_ reaches size_. Extraction finds a member, verifies its digest, and
 * then either copies the stored bytes or passes them through decompress. While extracting in
 * archive order it can also build the digest that HashMembers later returns without reading the
 * data again. Open must succeed before other operations, and the methods share position_, buffer_
 * and archive_, so two of them cannot run at once on one reader.
 */
#include "archive/archive_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "archive/bzip_hook.h"
#include "archive/bzip_parallel.h"
#include "core/temp_name.h"
#include "platform/clock.h"
#include "core/ext_error_code.h"
#include "platform/cp1251.h"
#include "platform/paths.h"
#include "provider/tscsp.h"

namespace quenby {

namespace {

// The constructor gives buffer_ exactly this size, so a loop that reads into it must cap its step
// here. Stored data of 40000 bytes is handled as 16384, 16384 and 7232.
constexpr uint32_t kPiece = 16384;

// Fields are little-endian and are put together byte by byte, so neither alignment nor the host's
// byte order matters: bytes 34 12 (hex) give 0x1234.
uint16_t get16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
// Each byte is widened to unsigned before its shift; a top byte of 0x80 or more shifted by 24 as a
// plain int would not fit.
uint32_t get32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Splits at either separator and keeps empty parts: "a\b" gives "a" and "b", while "a\" gives "a"
// and an empty part. The result has at least one part even for an empty name, so back() and size()
// - 1 are valid on it.
std::vector<std::string> split_name(const std::string& name) {
  std::vector<std::string> parts;
  size_t pos = 0;
  for (;;) {
    const size_t end = name.find_first_of("\\/", pos);
    parts.push_back(name.substr(pos, end == std::string::npos ? std::string::npos : end - pos));
    if (end == std::string::npos) return parts;
    pos = end + 1;
  }
}

// Takes off one separator at most, so "out\" becomes "out" and an empty string stays empty.
std::string drop_trailing_separator(std::string s) {
  if (!s.empty() && (s.back() == '\\' || s.back() == '/')) s.pop_back();
  return s;
}

// The folder part of a program path and its last part.
void split_path(const std::string& path, std::string& dir, std::string& name) {
  const size_t cut = path.find_last_of("\\/");
  // A bare file name gets "." as its folder, so that OpenDir still has a folder to open.
  dir = cut == std::string::npos ? "." : path.substr(0, cut);
  name = cut == std::string::npos ? path : path.substr(cut + 1);
}

// Makes the first `count` parts below the folder `base` (a disk path), one
// level at a time, and refuses to pass through anything that is not a real
// folder: a symbolic link among them is never followed.
int make_dirs_below(const std::string& base, const std::vector<std::string>& parts, size_t count) {
  // The base is opened without O_NOFOLLOW, so a link the caller chose as the target is followed;
  // the ban on links covers only the parts below it.
  int fd = ::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return kTarnelNoDirectory;
  for (size_t i = 0; i < count; ++i) {
    const std::string part = platform::cp1251_to_utf8(parts[i]);
    // EEXIST is accepted because the folder may be there from an earlier member. If the existing
    // entry is a file or a link, the openat that follows fails on it.
    if (::mkdirat(fd, part.c_str(), 0777) != 0 && errno != EEXIST) {
      ::close(fd);
      return kTarnelCannotOpen;
    }
    // Each level is opened relative to the descriptor of the one above and not by a full path, so
    // a parent that is renamed or replaced meanwhile cannot redirect the lower levels. Only one
    // descriptor is held at a time.
    const int next = ::openat(fd, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    ::close(fd);
    if (next < 0) return kTarnelCannotOpen;
    fd = next;
  }
  ::close(fd);
  return 0;
}

// Ends one member as one message of the provider's cipher, whatever became
// of its extraction, so that the next member starts from the key's start.
class DecryptionEnd {
 public:
  // For an archive that is not enveloped the pointer stays null and the destructor does nothing.
  DecryptionEnd(TSCSP* session, bool enveloped) : session_(enveloped ? session : nullptr) {}
  ~DecryptionEnd() {
    if (session_) {
      // One throwaway byte is decrypted just to pass the final flag. The result is ignored, since
      // a destructor has no way to report it.
      uint8_t scratch = 0;
      session_->Decrypt(&scratch, 1, true);
    }
  }
  DecryptionEnd(const DecryptionEnd&) = delete;
  DecryptionEnd& operator=(const DecryptionEnd&) = delete;

 private:
  TSCSP* session_;
};

}  // namespace

// Applies the component check to each part between separators, so one bad part anywhere refuses
// the whole name. An empty name is refused at once, and a trailing separator hands on an empty
// last part to be judged like the others.
bool member_name_is_safe(std::string_view name) {
  if (name.empty()) return false;
  size_t pos = 0;
  for (;;) {
    const size_t end = name.find_first_of("\\/", pos);
    if (!platform::is_single_component(name.substr(pos, end == std::string_view::npos ? end : end - pos)))
      return false;
    if (end == std::string_view::npos) return true;
    pos = end + 1;
  }
}

TArchReader::TArchReader() : buffer_(kPiece) {}

TArchReader::~TArchReader() = default;

// position_ is set before the outcome is known, so after a failed seek it no longer describes the
// file; callers give up on the error, and the next operation starts again from header_check.
int TArchReader::seek(uint64_t offset) {
  position_ = offset;
  return archive_.Seek(static_cast<int64_t>(offset));
}

// position_ moves only when the read succeeds, by the full n.
int TArchReader::read(void* buffer, uint32_t n) {
  if (int rc = archive_.Read(buffer, n)) return rc;
  position_ += n;
  return 0;
}

// Reads the main header afresh, refreshes header_ and stops at the first member. Operations call
// it first both to validate the header and to rewind, so a walk can begin right after it.
int TArchReader::header_check() {
  // A file shorter than the main header is a short read, not a wrong magic.
  if (size_ < kMainHeaderSize) return kExtRead;
  uint8_t image[kMainHeaderSize];
  if (int rc = seek(0)) return rc;
  if (int rc = read(image, kMainHeaderSize)) return rc;
  ContainerMainHeader h;
  if (ExtErrorCode e = decode_main_header(image, h)) return e;
  header_ = h;
  // The size test at the top keeps this subtraction from wrapping, and the comparison bounds the
  // allocation below by the real file size.
  if (header_.comment_length > size_ - kMainHeaderSize) return kExtRdOutOfRange;
  // The comment is loaded once per opening. Later calls must not replace the string, because
  // GetComment has handed out a pointer into it.
  if (!comment_ && header_.comment_length > 0) {
    auto comment = std::make_unique<std::string>(header_.comment_length, '\0');
    if (int rc = read(comment->data(), header_.comment_length)) return rc;
    if (container_crc(*comment) != header_.comment_crc) return kExtRdCommentCrc;
    comment_ = std::move(comment);
  }
  // An explicit seek is needed because the comment bytes are not read when the comment is already
  // loaded.
  return seek(kMainHeaderSize + uint64_t(header_.comment_length));
}

// Reads the member header at position_ and its name, leaving position_ at the stored data. The
// part shared by both header kinds is read first, since its type byte tells whether the longer
// file header follows. The caller makes sure position_ is not past size_, as the remaining length
// is an unsigned difference.
int TArchReader::read_member(Member& m) {
  uint8_t h[kFileHeaderSize];
  // Callers may move position_ without touching the file, as ReplaceSignature does, so the file is
  // brought in line here.
  if (int rc = seek(position_)) return rc;
  if (size_ - position_ < kDirHeaderSize) return kExtRdOutOfRange;
  if (int rc = read(h, kDirHeaderSize)) return rc;
  const bool dir = h[4] == kMemberDir;
  ContainerMemberHeader& mh = m.header;
  // Walks reuse one Member, so the fields a directory header lacks must be cleared, or they would
  // keep the lengths of the member before.
  mh = ContainerMemberHeader{};
  if (dir) {
    // The checksum sits in the first four bytes and covers the rest of the header; it is verified
    // before the lengths are used.
    if (get32(h) != container_crc({h + 4, kDirHeaderSize - 4})) return kExtRdDirHeaderCrc;
  } else {
    if (size_ - position_ < kFileHeaderSize - kDirHeaderSize) return kExtRdOutOfRange;
    if (int rc = read(h + kDirHeaderSize, kFileHeaderSize - kDirHeaderSize)) return rc;
    if (get32(h) != container_crc({h + 4, kFileHeaderSize - 4})) return kExtRdFileHeaderCrc;
  }
  mh.header_crc = get32(h);
  mh.type = h[4];
  mh.name_length = get16(h + 6);
  // The name length is bounded before a string of that size is allocated.
  if (mh.name_length == 0 || mh.name_length > kMaxMemberName) return dir ? kExtRdDirNameSize : kExtRdFileNameSize;
  mh.name_crc = get32(h + 8);
  mh.mode = get32(h + 12);
  mh.modified = get32(h + 16);
  mh.accessed = get32(h + 20);
  if (!dir) {
    mh.compressed = h[5];
    mh.stored_length = get32(h + 24);
    mh.uncompressed_length = get32(h + 32);
    std::memcpy(mh.digest.data(), h + 40, mh.digest.size());
  }
  if (size_ - position_ < mh.name_length) return kExtRdOutOfRange;
  std::string name(mh.name_length, '\0');
  if (int rc = read(name.data(), mh.name_length)) return rc;
  // The checksum covers the name as stored, so it has to be compared before the separators change.
  // Afterwards "docs/a.txt" is known as "docs\a.txt", which is the form find_member matches.
  if (container_crc(name) != mh.name_crc) return dir ? kExtRdDirNameCrc : kExtRdFileNameCrc;
  std::replace(name.begin(), name.end(), '/', '\\');
  m.name = std::move(name);
  m.data_offset = position_;
  return 0;
}

// The end of the member's data is computed in 64 bits and tested against the space that the
// envelope and signature need at the end of the archive.
bool TArchReader::room_ok(const Member& m) const {
  return member_leaves_room(m.data_offset + m.header.stored_length, size_, header_.envelope_length,
                            header_.signature_length);
}

// Searches from the current position, so header_check must come first. The name must match
// exactly, and occurrence counts earlier matches to pass over: 0 takes the first, 1 the second. On
// success the file stands at the member's data, and digested lists the non-empty file members
// before it, passed-over duplicates included.
int TArchReader::find_member(const std::string& name, Member& m, std::vector<DigestRange>* digested,
                             uint32_t occurrence) {
  if (digested) digested->clear();
  while (position_ < size_) {
    if (int rc = read_member(m)) return rc;
    // Members of an unknown type are stepped over like any other.
    if (m.name == name && m.header.type <= kMemberSignature) {
      if (occurrence == 0) return seek(m.data_offset);
      --occurrence;
    }
    if (digested && m.header.type == kMemberFile && m.header.stored_length > 0)
      digested->push_back({m.data_offset, m.header.stored_length});
    skip_data(m);
  }
  return kExtRdNotFound;
}

void TArchReader::drop_stream_digest() {
  stream_session_.reset();
  stream_ranges_.clear();
}

// Returns the session that should hash this member while it is extracted, or null when the
// extraction goes ahead without hashing. After members one and two are extracted in turn,
// stream_ranges_ holds both and member three continues the digest; asking for three straight after
// one gives two ranges against one, so null.
TSCSP* TArchReader::stream_digest_for(const Member& m, const std::vector<DigestRange>& digested) {
  // Only a signed archive is digested, only with threads to spare (one
  // thread reads as before), and not when a digest was offered already.
  if (!session_ || !(header_.flags & kFlagSigned) || offered_ || bz_thread_count() < 2) return nullptr;
  if (m.header.type != kMemberFile || m.header.stored_length == 0) return nullptr;
  if (digested.empty()) {
    // The first member starts the digest again.
    drop_stream_digest();
    // The running digest has a session of its own, because session_ is used for decryption and
    // other hashes between extractions. It is kept only after both calls succeed, so a non-null
    // stream_session_ has a started hash.
    auto session = std::make_unique<TSCSP>();
    if (session->Open(nullptr, nullptr, nullptr, nullptr, nullptr, false, false) != 0 || session->StartHash(true) != 0)
      return nullptr;
    stream_session_ = std::move(session);
    return stream_session_.get();
  }
  // Any other member only when the digest has taken exactly the ones
  // before it; an extraction out of order leaves the digest as it was.
  return stream_session_ && digested == stream_ranges_ ? stream_session_.get() : nullptr;
}

// Hashes the stored bytes, before any decryption or decompression, and returns to the start of the
// data. Extraction calls it first, so damaged data is refused before an output file exists, at the
// price of reading the data twice.
int TArchReader::check_digest(const Member& m) {
  if (int rc = seek(m.data_offset)) return rc;
  MemberDigest digest;
  uint32_t left = m.header.stored_length;
  while (left > 0) {
    const uint32_t n = std::min(kPiece, left);
    if (int rc = read(buffer_.data(), n)) return rc;
    digest.update(buffer_.data(), n);
    left -= n;
  }
  if (digest.finish() != m.header.digest) return kExtRdFileDigest;
  return seek(m.data_offset);
}

// Opens the archive and validates its main header; opened_ is set last, so a failed call leaves
// the reader closed and Open can be tried again. An offer in offered_ is not dropped here, since
// HashMembers compares the file's identity before using it.
int TArchReader::Open(const std::string& path, uint8_t* flags) {
  if (opened_) return kExtRdAlreadyOpen;
  std::string dir, name;
  split_path(path, dir, name);
  if (int rc = archive_.OpenDir(dir)) return rc;
  uint32_t low = 0;
  if (int rc = archive_.OpenFile(name, low, kOpenReadWrite)) return rc;
  // Folder and name are kept because ReplaceSignature writes beside the archive and opens it again
  // by name.
  dir_ = dir;
  name_ = name;
  // The full size is preferred, with the 32-bit value from OpenFile as the fallback. Together with
  // the cleared comment_ it must be set before header_check, which relies on both.
  size_ = archive_.OpenFileSize().value_or(low);
  comment_.reset();
  if (int rc = header_check()) {
    comment_.reset();
    archive_.CloseFile();
    return rc;
  }
  if (flags) *flags = header_.flags;
  drop_stream_digest();
  listing_.clear();
  listing_names_.clear();
  bzip_status_ = 0;
  opened_ = true;
  return 0;
}

// Compares the digests recorded in the envelope and signature member headers with the blocks found
// by counting from the end of the archive. A block whose member is absent or empty counts as
// correct. The envelope is judged first, so its error hides one in the signature.
int TArchReader::CheckBlocks() {
  if (!opened_) return kExtRdNotOpen;
  if (int rc = header_check()) return rc;
  MemberDigestValue envelope{}, signature{};
  const MemberDigestValue* want_envelope = nullptr;
  const MemberDigestValue* want_signature = nullptr;
  Member m;
  while (position_ < size_) {
    if (int rc = read_member(m)) return rc;
    if (!m.header.is_dir() && m.header.stored_length > 0) {
      if (header_.envelope_length && m.name == kEnvelopeMemberName) {
        // The digest is copied out because m is overwritten by the next member; if a name occurs
        // twice, the last one counts.
        envelope = m.header.digest;
        want_envelope = &envelope;
      } else if (header_.signature_length && m.name == kSignatureMemberName) {
        signature = m.header.digest;
        want_signature = &signature;
      }
    }
    skip_data(m);
  }
  const auto layout = locate_cms_blocks(size_, header_.envelope_length, header_.signature_length);
  auto check = [&](const MemberDigestValue* want, uint64_t offset, uint32_t length, int code) {
    if (!want) return 0;
    if (!layout) return code;
    // A failed seek or read is reported as a bad block and not as an input error.
    if (seek(offset) != 0) return code;
    MemberDigest digest;
    for (uint32_t left = length; left > 0;) {
      const uint32_t n = std::min(kPiece, left);
      if (read(buffer_.data(), n) != 0) return code;
      digest.update(buffer_.data(), n);
      left -= n;
    }
    return digest.finish() == *want ? 0 : code;
  };
  if (int rc = check(want_envelope, layout ? layout->envelope_block : 0, header_.envelope_length,
                     kExtRdBadEnvpBlock))
    return rc;
  return check(want_signature, layout ? layout->signature_block : 0, header_.signature_length, kExtRdBadSignBlock);
}

// The text pointer goes into comment_ and stays valid until Close; it is null when the archive has
// no comment. Either output may be null.
int TArchReader::GetComment(const char** text, uint32_t* length) {
  if (!opened_) return kExtRdNotOpen;
  if (text) *text = comment_ ? comment_->c_str() : nullptr;
  if (length) *length = header_.comment_length;
  return 0;
}

// Builds the reference from the digests recorded in the headers, in archive order, without reading
// or verifying the data. Empty files and other member types add nothing, and out is changed only
// on success.
int TArchReader::GetReference(std::string& out) {
  if (!opened_) return kExtRdNotOpen;
  if (int rc = header_check()) return rc;
  MessageReferenceBuilder reference;
  Member m;
  while (position_ < size_) {
    if (int rc = read_member(m)) return rc;
    if (m.header.type == kMemberFile && m.header.stored_length > 0) reference.add_member(m.header.digest);
    skip_data(m);
  }
  out = reference.text();
  return 0;
}

// The returned array and its names belong to the reader and last until the next List or Close.
// Results are collected in locals first, so an error midway leaves an empty listing.
int TArchReader::List(const CArchFileEntry** list, uint32_t* count) {
  if (list) *list = nullptr;
  if (count) *count = 0;
  if (!opened_) return kExtRdNotOpen;
  listing_.clear();
  listing_names_.clear();
  if (int rc = header_check()) return rc;
  // The listing has room for the members the header announces and 256 more;
  // an archive that holds more is refused rather than listed in part.
  const uint64_t room = uint64_t(header_.dir_count) + header_.file_count + 256;
  std::vector<CArchFileEntry> entries;
  std::vector<std::string> names;
  Member m;
  while (position_ < size_) {
    if (int rc = read_member(m)) return rc;
    const ContainerMemberHeader& h = m.header;
    if (h.type == kMemberFile && h.stored_length > 0 && !room_ok(m)) return kExtRdOutOfRange;
    if (h.type == kMemberDir || h.type == kMemberFile) {
      if (entries.size() >= room) return kExtRdOutOfRange;
      CArchFileEntry e{};
      e.is_file = h.type;
      e.stored_size = h.stored_length;
      e.size = h.uncompressed_length;
      e.mode = h.mode;
      e.modified = h.modified;
      e.accessed = h.accessed;
      entries.push_back(e);
      names.push_back(m.name);
    }
    skip_data(m);
  }
  // The name pointers are taken only after the names have reached their final place. Taken while
  // the vector was still growing, they would dangle once it reallocated its strings.
  listing_names_ = std::move(names);
  listing_ = std::move(entries);
  for (size_t i = 0; i < listing_.size(); ++i) listing_[i].name = listing_names_[i].c_str();
  if (list) *list = listing_.empty() ? nullptr : listing_.data();
  if (count) *count = static_cast<uint32_t>(listing_.size());
  return 0;
}

int TArchReader::BlockLength(int kind, uint32_t* length) {
  if (!opened_) return kExtRdNotOpen;
  if (kind != kMemberEnvelope && kind != kMemberSignature) return kExtRdBadType;
  if (length) *length = kind == kMemberEnvelope ? header_.envelope_length : header_.signature_length;
  return 0;
}

// Copies one whole block into the caller's buffer, whose size can be learned from BlockLength. A
// zero length means the archive has no such block and gives the bad-block code; a larger buffer is
// accepted and its tail left alone.
int TArchReader::ReadBlock(int kind, std::span<uint8_t> buffer) {
  if (!opened_) return kExtRdNotOpen;
  if (kind != kMemberEnvelope && kind != kMemberSignature) return kExtRdBadType;
  if (int rc = header_check()) return rc;
  const bool envelope = kind == kMemberEnvelope;
  const uint32_t length = envelope ? header_.envelope_length : header_.signature_length;
  const int missing = envelope ? kExtRdBadEnvpBlock : kExtRdBadSignBlock;
  if (length == 0) return missing;
  if (buffer.size() < length) return kExtRdBadParams;
  const auto layout = locate_cms_blocks(size_, header_.envelope_length, header_.signature_length);
  if (!layout) return missing;
  if (int rc = seek(envelope ? layout->envelope_block : layout->signature_block)) return rc;
  for (uint32_t done = 0; done < length;) {
    const uint32_t n = std::min(kPiece, length - done);
    if (int rc = read(buffer.data() + done, n)) return rc;
    done += n;
  }
  return 0;
}

// Runs one compressed member through the hook and the bzip stream, and gives each piece to sink
// with its offset in the output. A non-zero result from sink stops the loop and is returned.
template <class Sink>
int TArchReader::decompress(const Member& m, const std::string& requested, const std::vector<DigestRange>& digested,
                            Sink&& sink) {
  const bool enveloped = header_.flags & kFlagEnveloped;
  if (enveloped && !session_) return kExtRdNoCsp;
  if (int rc = seek(m.data_offset)) return rc;
  MemberInput in;
  in.archive = &archive_;
  in.session = session_;
  in.flags = header_.flags;
  in.stored_length = m.header.stored_length;
  in.threads = bz_thread_count() > 1;
  in.stream_digest = stream_digest_for(m, digested);
  // Declared before hook and so destroyed after it: the closing Decrypt call comes only when the
  // hook has stopped using the session.
  DecryptionEnd end_of_member(session_, enveloped);
  DeCompress_TBZipIOHook hook(in);
  // Whatever becomes of the extraction, the digest counts this member only
  // when every stored byte went into it; otherwise it cannot be used.
  struct StreamDigestEnd {
    TArchReader& reader;
    DeCompress_TBZipIOHook& hook;
    const Member& m;
    bool fed;
    ~StreamDigestEnd() {
      // The hook must stop before the digest is dropped, because dropping it destroys the session
      // the hook was given.
      hook.stop();
      if (!fed) return;
      if (hook.digested_all()) reader.stream_ranges_.push_back({m.data_offset, m.header.stored_length});
      else reader.drop_stream_digest();
    }
  } stream_digest_end{*this, hook, m, in.stream_digest != nullptr};
  BzHookStream* stream = bz_hook_open(".", "rb", &hook);
  if (!stream) return kExtRdBzOpen;
  const uint32_t limit = m.header.uncompressed_length;
  uint64_t total = 0;
  int rc = 0;
  for (;;) {
    const int n = bz_hook_read(stream, buffer_.data(), kPiece);
    if (n < 0) {
      // The detailed code has to be fetched before the stream is closed.
      bz_hook_error(stream, &bzip_status_);
      rc = kExtRdBzRead;
      break;
    }
    if (n == 0) break;
    // More than the header announced is damage; it is never written.
    if (total + uint64_t(n) > limit) {
      bzip_status_ = kBzDataError;
      rc = kExtRdBzRead;
      break;
    }
    if ((rc = sink(buffer_.data(), static_cast<uint32_t>(n), total)) != 0) break;
    total += n;
    progress(requested, limit, static_cast<uint32_t>(total));
  }
  bz_hook_close(stream);
  return rc;
}

// Extracts one member below a folder: find it, check its name, verify its stored digest, then
// create folders and file and write. Existing files are not overwritten, and a failure while
// writing removes the new file.
int TArchReader::ExtractToDirectory(const std::string& member, const std::string& directory, int keep_paths,
                                    uint32_t occurrence) {
  if (!opened_) return kExtRdNotOpen;
  if (member == kEnvelopeMemberName && header_.envelope_length == 0) return kExtRdBadEnvpBlock;
  if (member == kSignatureMemberName && header_.signature_length == 0) return kExtRdBadSignBlock;
  bzip_status_ = 0;
  if (int rc = header_check()) return rc;
  const std::string dir = drop_trailing_separator(directory);
  Member m;
  std::vector<DigestRange> digested;
  if (int rc = find_member(member, m, &digested, occurrence)) return rc;
  const ContainerMemberHeader& h = m.header;
  // A name from the archive must stay below the target: it is checked
  // before anything touches the disk.
  if (!member_name_is_safe(m.name)) return h.is_dir() ? kExtRdDirNameSize : kExtRdFileNameSize;
  // Only the low byte counts, so 1 keeps the paths and 0x100 does not.
  const bool keep = keep_paths & 0xFF;
  const std::vector<std::string> parts = split_name(m.name);
  const std::string out_name = keep ? m.name : parts.back();

  progress(member, h.is_dir() ? 0 : h.uncompressed_length, 0);
  std::string target = platform::cp1251_to_utf8(dir);
  std::replace(target.begin(), target.end(), '\\', '/');
  std::error_code ec;
  // The error is ignored here, because OpenDir below fails if the folder could not be made.
  std::filesystem::create_directories(target, ec);
  output_.AllowSubPaths(keep);
  if (int rc = output_.OpenDir(dir)) return rc;
  if (output_.single_file()) return kTarnelNoDirectory;

  if (h.is_dir()) {
    const std::vector<std::string> made = keep ? parts : std::vector<std::string>{out_name};
    if (int rc = make_dirs_below(target, made, made.size())) return rc;
    // Only the times: the read-only meaning has no sense for a folder, and a
    // folder without write rights would refuse the files that follow.
    output_.SetFileTimes(out_name, h.modified, h.accessed);
    return 0;
  }

  // This gives the reader's own error code for an existing file; a file that appears later is
  // still caught by kOpenCreateNew.
  if (output_.Exists(out_name)) return kExtRdFileExists;
  if (h.stored_length > 0) {
    if (m.data_offset + h.stored_length > size_ || (h.type == kMemberFile && !room_ok(m))) return kExtRdOutOfRange;
    if (int rc = check_digest(m)) return rc;
  }
  // All parts but the last are folders: for "a\b\c.txt" this makes "a" and "a\b".
  if (keep)
    if (int rc = make_dirs_below(target, parts, parts.size() - 1)) return rc;
  // Ordinary files are written decompressed, while envelope and signature members are copied as
  // stored, so the expected size comes from different fields.
  uint32_t expected = h.type == kMemberFile ? h.uncompressed_length : h.stored_length;
  if (int rc = output_.OpenFile(out_name, expected, kOpenCreateNew)) return rc;

  int rc = 0;
  if (h.stored_length > 0) {
    if (h.type == kMemberFile) {
      rc = decompress(m, member, digested, [this](const uint8_t* piece, uint32_t n, uint64_t) { return output_.Write(piece, n); });
    } else {
      rc = seek(m.data_offset);
      for (uint32_t left = h.stored_length; rc == 0 && left > 0;) {
        const uint32_t n = std::min(kPiece, left);
        rc = read(buffer_.data(), n);
        if (rc == 0) rc = output_.Write(buffer_.data(), n);
        left -= n;
      }
    }
  }
  // The file is closed even after an error, so that it can be deleted, and a failed close counts
  // as a failed extraction.
  const int closed = output_.CloseFile();
  if (rc == 0) rc = closed;
  if (rc != 0) {
    output_.Delete(out_name);
    return rc;
  }
  // Attributes and times come after the close, since writing would change the modification time
  // again.
  output_.SetAttributes(out_name, h.mode, 0);
  output_.SetFileTimes(out_name, h.modified, h.accessed);
  return 0;
}

// Follows the same checks as ExtractToDirectory but writes into the caller's buffer. Folders and
// empty members succeed without touching it. The number of bytes is not returned, and after a
// failure the buffer may hold part of the data.
int TArchReader::ExtractToMemory(const std::string& member, std::span<uint8_t> buffer) {
  if (!opened_) return kExtRdNotOpen;
  if (member == kEnvelopeMemberName && header_.envelope_length == 0) return kExtRdBadEnvpBlock;
  if (member == kSignatureMemberName && header_.signature_length == 0) return kExtRdBadSignBlock;
  bzip_status_ = 0;
  if (int rc = header_check()) return rc;
  Member m;
  std::vector<DigestRange> digested;
  if (int rc = find_member(member, m, &digested)) return rc;
  const ContainerMemberHeader& h = m.header;
  if (h.is_dir()) {
    progress(member, 0, 0);
    return 0;
  }
  progress(member, h.uncompressed_length, 0);
  if (h.stored_length == 0) return 0;
  const uint32_t needed = h.type == kMemberFile ? h.uncompressed_length : h.stored_length;
  // This test and the limit inside decompress together keep the copy below within the buffer.
  if (buffer.size() < needed) return kExtRdBadParams;
  if (m.data_offset + h.stored_length > size_ || (h.type == kMemberFile && !room_ok(m))) return kExtRdOutOfRange;
  if (int rc = check_digest(m)) return rc;
  if (h.type == kMemberFile) {
    return decompress(m, member, digested, [&buffer](const uint8_t* piece, uint32_t n, uint64_t at) {
      std::memcpy(buffer.data() + at, piece, n);  // at + n is within the uncompressed length
      return 0;
    });
  }
  if (int rc = seek(m.data_offset)) return rc;
  for (uint32_t done = 0; done < h.stored_length;) {
    const uint32_t n = std::min(kPiece, h.stored_length - done);
    if (int rc = read(buffer.data() + done, n)) return rc;
    done += n;
  }
  return 0;
}

// Gives the hash of the stored bytes of all non-empty file members in archive order; headers,
// names and other members are left out. It tries a ready offer first, then the digest gathered
// during extraction, and reads the data only if neither covers exactly these ranges. On entry
// *length is the room in value.
int TArchReader::HashMembers(uint8_t* value, uint32_t* length) {
  if (!opened_) return kExtRdNotOpen;
  if (!session_) return kExtRdNoCsp;
  if (int rc = header_check()) return rc;
  const bool offer_fits = offered_ && offered_->length <= *length && archive_.OpenFileIdentity() == offered_->file;
  if (offer_fits || stream_session_) {
    // The same walk, stepping over the data.
    std::vector<DigestRange> ranges;
    Member m;
    while (position_ < size_) {
      if (int rc = read_member(m)) return rc;
      if (m.header.type == kMemberFile && m.header.stored_length > 0) {
        if (!room_ok(m)) return kExtRdOutOfRange;
        ranges.push_back({m.data_offset, m.header.stored_length});
      }
      skip_data(m);
    }
    if (offer_fits && ranges == offered_->ranges) {
      std::memcpy(value, offered_->value.data(), offered_->length);
      *length = offered_->length;
      return 0;
    }
    if (stream_session_ && !ranges.empty() && ranges == stream_ranges_) {
      // The extractions read every byte of it already. The value is kept as
      // an offer for this file, as a digest made on arrival would be.
      ArrivedDigest done;
      done.ranges = std::move(ranges);
      // n goes in as the room in done.value and comes back as the hash length.
      uint32_t n = static_cast<uint32_t>(done.value.size());
      const int rc = stream_session_->GetHashValue(true, done.value.data(), &n);
      drop_stream_digest();
      const auto file = archive_.OpenFileIdentity();
      if (rc == 0 && n <= *length && file) {
        done.length = n;
        done.file = *file;
        std::memcpy(value, done.value.data(), n);
        *length = n;
        // Kept as an offer, the value answers repeated calls, and it also makes stream_digest_for
        // stop hashing later extractions.
        offered_ = std::move(done);
        return 0;
      }
    }
    // The walk above has used up the position, so the full read must start again from the first
    // member.
    if (int rc = header_check()) return rc;
  }
  if (int rc = session_->StartHash(true)) return rc;
  Member m;
  while (position_ < size_) {
    if (int rc = read_member(m)) return rc;
    if (m.header.type == kMemberFile && m.header.stored_length > 0) {
      if (!room_ok(m)) return kExtRdOutOfRange;
      for (uint32_t left = m.header.stored_length; left > 0;) {
        const uint32_t n = std::min(kPiece, left);
        if (int rc = read(buffer_.data(), n)) return rc;
        if (int rc = session_->HashData(true, buffer_.data(), n)) return rc;
        left -= n;
      }
    }
    skip_data(m);
  }
  return session_->GetHashValue(true, value, length);
}

// Writes a complete copy of the archive with the new signature to a temporary file and renames it
// over the old one. Until the rename the original is untouched, so an earlier failure leaves it as
// it was.
int TArchReader::ReplaceSignature(const uint8_t* block, uint32_t length) {
  if (!opened_) return kExtRdNotOpen;
  if (!block || length == 0) return kExtRdBadParams;
  if (int rc = header_check()) return rc;
  const uint32_t old_length = header_.signature_length;
  // The size test keeps the subtraction below from wrapping.
  if (old_length == 0 || size_ < kMainHeaderSize + kCmsMemberOverhead + old_length) return kExtRdBadSignBlock;
  // The signature member is taken to be the last one and is located from the end; its name and
  // type are verified after reading.
  const uint64_t member_offset = size_ - old_length - kCmsMemberOverhead;
  // The new archive's total size must fit in 32 bits.
  if (uint64_t(length) + member_offset + kCmsMemberOverhead > 0xFFFFFFFFull) return kExtRdOutOfRange;
  Member m;
  position_ = member_offset;
  if (int rc = read_member(m)) return rc;
  if (m.name != kSignatureMemberName || m.header.type != kMemberSignature) return kExtRdBadSignBlock;

  // The old header is the base, so name, mode and modification time carry over; only the lengths,
  // access time and digest are new.
  ContainerMemberHeader h = m.header;
  h.stored_length = length;
  h.uncompressed_length = length;
  h.accessed = static_cast<uint32_t>(platform::now_seconds());
  MemberDigest digest;
  digest.update(block, length);
  h.digest = digest.finish();
  const auto member_image = encode_file_header(h);
  ContainerMainHeader mh = header_;
  mh.signature_length = length;
  const auto main_image = encode_main_header(mh);

  // Everything before the signature member is copied as it is, behind the
  // new main header, into a file beside the archive.
  if (int rc = output_.OpenDir(dir_)) return rc;
  std::string temp;
  // Starting from kTarnelExists lets the loop run at all. A name collision is tried again with a
  // new name, up to eight attempts, while any other error ends the loop.
  int rc = kTarnelExists;
  for (int attempt = 0; attempt < 8 && rc == kTarnelExists; ++attempt) {
    temp = make_temp_name();
    uint32_t expected = 0;
    rc = output_.OpenFile(temp, expected, kOpenCreateNew);
  }
  if (rc != 0) return rc;
  auto write_all = [&]() -> int {
    if (int e = output_.Write(main_image.data(), kMainHeaderSize)) return e;
    // Copying starts right behind the main header, so the archive comment is carried over along
    // with the members.
    if (int e = seek(kMainHeaderSize)) return e;
    for (uint64_t left = member_offset - kMainHeaderSize; left > 0;) {
      const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(kPiece, left));
      if (int e = read(buffer_.data(), n)) return e;
      if (int e = output_.Write(buffer_.data(), n)) return e;
      left -= n;
    }
    if (int e = output_.Write(member_image.data(), kFileHeaderSize)) return e;
    if (int e = output_.Write(m.name.data(), static_cast<uint32_t>(m.name.size()))) return e;
    for (uint32_t done = 0; done < length;) {
      const uint32_t n = std::min(kPiece, length - done);
      if (int e = output_.Write(block + done, n)) return e;
      done += n;
    }
    return 0;
  };
  rc = write_all();
  const int closed = output_.CloseFile();
  if (rc == 0) rc = closed;
  // Both paths lie in the same folder, so rename replaces the archive in one step instead of
  // copying between file systems.
  const auto from = output_.DiskPath(temp);
  const auto to = output_.DiskPath(name_);
  if (rc == 0 && (!from || !to)) rc = kTarnelNotDeleted;
  if (rc == 0 && ::rename(from->c_str(), to->c_str()) != 0) rc = kTarnelNotDeleted;
  if (rc != 0) {
    output_.Delete(temp);
    return rc;
  }
  // The handle now reads the new file.
  drop_stream_digest();
  // After the rename the old handle still refers to the replaced file, so the archive has to be
  // opened again by name.
  archive_.CloseFile();
  uint32_t low = 0;
  if (int e = archive_.OpenFile(name_, low, kOpenReadWrite)) {
    // Without a file the reader counts as closed, and later calls return kExtRdNotOpen until Open
    // succeeds.
    opened_ = false;
    return e;
  }
  size_ = archive_.OpenFileSize().value_or(low);
  // Loads the new signature length into header_, which still holds the old one.
  return header_check();
}

// Releases the comment and the listing, so pointers from GetComment and List end here. The offer
// and the running digest go too, as they belong to this archive.
int TArchReader::Close() {
  if (!opened_) return kExtRdNotOpen;
  comment_.reset();
  listing_.clear();
  listing_names_.clear();
  offered_.reset();
  drop_stream_digest();
  archive_.CloseFile();
  opened_ = false;
  return 0;
}

}  // namespace quenby
