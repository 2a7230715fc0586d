#include "archive/archive_writer.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "archive/bzip_hook.h"
#include "archive/bzip_parallel.h"
#include "core/temp_name.h"
#include "core/ext_error_code.h"
#include "platform/clock.h"
#include "provider/tscsp.h"

namespace quenby {

namespace {

constexpr uint32_t kPiece = 16384;
constexpr uint64_t kMaxContainer = std::numeric_limits<uint32_t>::max();
// Room the store checks for when the archive file is created.
constexpr uint64_t kCreateReserve = 1072;

// The most bzip2 can make of n bytes (1% more and 600 bytes).
uint64_t compressed_bound(uint64_t n) { return n + n / 100 + 600; }

std::string member_form(const char* name) {
  std::string s(name);
  std::replace(s.begin(), s.end(), '\\', '/');
  return s;
}

bool is_dir_mode(uint32_t mode) { return (mode & 0xF000) == kModeDir; }

}  // namespace

// Where the bytes of a file member come from: the source store's open file,
// or memory.
struct TArchWriter::Source {
  const uint8_t* memory = nullptr;
  uint32_t length = 0;  // bytes to pack
};

TArchWriter::TArchWriter(uint8_t flags) : buffer_(kPiece) {
  header_.flags = flags;
  header_.created = static_cast<uint32_t>(platform::now_seconds());
  out_.archive = &archive_;
  out_.flags = flags;
  source_.AllowSubPaths(true);
}

TArchWriter::~TArchWriter() {
  if (open_) discard();
}

void TArchWriter::discard() {
  archive_.CloseFile();
  if (!temp_name_.empty()) archive_.Delete(temp_name_);
  open_ = false;
}

int TArchWriter::fail(int code) {
  broken_ = code;
  return code;
}

int TArchWriter::Create(const std::string& path, const uint8_t* comment, size_t comment_length) {
  if (open_) return kExtWrAlreadyOpen;
  const size_t cut = path.find_last_of("\\/");
  const std::string dir = cut == std::string::npos ? "." : path.substr(0, cut);
  file_name_ = cut == std::string::npos ? path : path.substr(cut + 1);
  if (file_name_.empty()) return kExtWrBadParams;
  if (!comment) comment_length = 0;
  if (comment_length > kMaxContainer - kMainHeaderSize - kCreateReserve) return kExtWrBadParams;

  if (int rc = archive_.OpenDir(dir)) return rc;
  archive_.Delete(file_name_);
  // The file is never replaced behind our back: what could not be deleted
  // stays, and the archive is not made.
  if (archive_.Exists(file_name_)) return kTarnelExists;

  int rc = kTarnelExists;
  for (int attempt = 0; attempt < 8 && rc == kTarnelExists; ++attempt) {
    temp_name_ = make_temp_name();
    uint32_t expected = static_cast<uint32_t>(comment_length + kCreateReserve);
    rc = archive_.OpenFile(temp_name_, expected, kOpenCreateNew);
  }
  if (rc != 0) {
    // The store leaves the new file behind when it finds no room.
    if (rc == kTarnelNoSpace) archive_.Delete(temp_name_);
    temp_name_.clear();
    return rc;
  }
  open_ = true;
  broken_ = 0;
  header_.dir_count = 0;
  header_.file_count = 0;

  header_.comment_length = static_cast<uint32_t>(comment_length);
  header_.comment_crc = comment_length ? container_crc({comment, comment_length}) : 0;
  auto image = encode_main_header(header_);
  std::memset(&image[4], 0, 4);  // the CRC is written only by Finish
  rc = archive_.Write(image.data(), kMainHeaderSize);
  if (rc == 0 && comment_length) rc = archive_.Write(comment, static_cast<uint32_t>(comment_length));
  if (rc != 0) {
    discard();
    return rc;
  }
  out_.position = kMainHeaderSize + comment_length;
  reference_digest_ = MessageReferenceBuilder();
  reference_.clear();
  return 0;
}

int TArchWriter::ListDir(const std::string& directory, int recursive, const CArchFileEntry** list, uint32_t* count) {
  if (list) *list = nullptr;
  if (count) *count = 0;
  // The entries' names live in the store's listing, which goes first.
  listing_.clear();
  source_.FreeList();
  std::string dir = directory;
  if (!dir.empty() && (dir.back() == '\\' || dir.back() == '/')) dir.pop_back();
  if (int rc = source_.OpenDir(dir)) return rc;
  if (int rc = source_.ReadList((recursive & 0xFF) ? kListFullRecursive : kListFull)) return rc;
  listing_.reserve(source_.list().size());
  for (const auto& e : source_.list()) {
    CArchFileEntry entry{};
    entry.is_file = is_dir_mode(e->mode) ? 0 : 1;
    entry.name = e->name.c_str();
    entry.stored_size = e->size;
    entry.size = e->size;
    entry.mode = e->mode;
    entry.modified = e->mtime;
    entry.accessed = e->atime;
    listing_.push_back(entry);
  }
  if (list) *list = listing_.empty() ? nullptr : listing_.data();
  if (count) *count = static_cast<uint32_t>(listing_.size());
  return 0;
}

int TArchWriter::SetBlock(int kind, const uint8_t* bytes, uint32_t length) {
  if (length == 0 || !bytes) return kExtWrBadParams;
  if (kind != kMemberEnvelope && kind != kMemberSignature) return kExtWrBadType;
  (kind == kMemberEnvelope ? envelope_block_ : signature_block_).assign(bytes, bytes + length);
  return 0;
}

int TArchWriter::write_header_and_name(const ContainerMemberHeader& h, const std::string& name) {
  int rc;
  if (h.is_dir()) {
    auto bytes = encode_dir_header(h);
    rc = archive_.Write(bytes.data(), kDirHeaderSize);
  } else {
    auto bytes = encode_file_header(h);
    rc = archive_.Write(bytes.data(), kFileHeaderSize);
  }
  if (rc == 0) rc = archive_.Write(name.data(), static_cast<uint32_t>(name.size()));
  if (rc != 0) return fail(rc);
  out_.position += h.header_size() + name.size();
  return 0;
}

int TArchWriter::AddListFile(const char* name) {
  // Nothing listed: nothing can be added, whatever the name.
  if (listing_.empty()) return kExtWrNotFound;
  if (!name || !*name) return kExtWrBadParams;
  auto it = std::find_if(listing_.begin(), listing_.end(),
                         [name](const CArchFileEntry& e) { return std::strcmp(e.name, name) == 0; });
  if (it == listing_.end()) return kExtWrNotFound;
  if (broken_) return broken_;
  const CArchFileEntry entry = *it;
  progress(name, is_dir_mode(entry.mode) ? 0 : entry.size, 0);
  Source source;
  if (!is_dir_mode(entry.mode) && entry.size > 0) {
    // The file's size now decides how much is packed; the header records
    // exactly what was packed.
    uint32_t low = 0;
    if (int rc = source_.OpenFile(name, low, kOpenRead)) return rc;
    const auto size = source_.OpenFileSize();
    if (!size) {
      source_.CloseFile();
      return kTarnelNoStatus;
    }
    if (*size > std::numeric_limits<uint32_t>::max()) {
      source_.CloseFile();
      return kExtWrBadParams;  // the format's lengths are 32-bit
    }
    source.length = static_cast<uint32_t>(*size);
    if (source.length == 0) source_.CloseFile();
  }
  return add_member(name, entry.mode, entry.modified, entry.accessed, entry.size, source);
}

int TArchWriter::AddMemFile(const CArchFileEntry& entry, const uint8_t* data) {
  if (!entry.name || !*entry.name) return kExtWrBadParams;
  const bool dir = is_dir_mode(entry.mode);
  if (!dir && entry.stored_size > 0 && !data) return kExtWrBadParams;
  if (broken_) return broken_;
  progress(entry.name, dir ? 0 : entry.stored_size, 0);
  Source source;
  if (!dir) {
    source.memory = data;
    source.length = entry.stored_size;
  }
  return add_member(entry.name, entry.mode, entry.modified, entry.accessed, entry.stored_size, source);
}

int TArchWriter::add_member(const std::string& given_name, uint32_t mode, uint32_t modified, uint32_t accessed,
                            uint32_t progress_size, Source& source) {
  const bool from_store = !source.memory && source.length > 0;
  auto release_source = [&] {
    if (from_store) source_.CloseFile();
  };
  const std::string name = member_form(given_name.c_str());
  // Names, sizes and the archive's own length must fit the format; nothing
  // is written for a member that could not.
  const uint64_t header_size = is_dir_mode(mode) ? kDirHeaderSize : kFileHeaderSize;
  const uint64_t data_bound = source.length ? compressed_bound(source.length) : 0;
  if (name.size() > kMaxMemberName || out_.position + header_size + name.size() + data_bound > kMaxContainer) {
    release_source();
    return kExtWrBadParams;
  }
  if (!archive_.selected() || !open_) {
    release_source();
    return kTarnelFileState;
  }

  ContainerMemberHeader h;
  h.name_length = static_cast<uint16_t>(name.size());
  h.name_crc = container_crc(name);
  h.mode = mode;
  h.modified = modified;
  h.accessed = accessed;
  if (is_dir_mode(mode)) {
    h.type = kMemberDir;
    if (int rc = write_header_and_name(h, name)) return rc;
    ++header_.dir_count;
    return 0;
  }
  h.type = kMemberFile;
  if (source.length == 0) {
    if (int rc = write_header_and_name(h, name)) return rc;
    ++header_.file_count;
    return 0;
  }

  // A placeholder first; the header is rewritten once the stored length and
  // the digest are known.
  const uint64_t header_offset = out_.position;
  h.compressed = 1;
  h.uncompressed_length = source.length;
  if (int rc = write_header_and_name(h, name)) {
    release_source();
    return rc;
  }
  out_.stored_length = 0;
  out_.digest.reset();
  // On more than one thread the provider's work on the stored bytes runs
  // beside the compression.
  Compress_TBZipIOHook hook(out_, bz_thread_count() > 1);
  BzHookStream* stream = bz_hook_open(".", "wb", &hook);
  if (!stream) {
    release_source();
    return fail(kExtWrBzOpen);
  }
  uint32_t done = 0;
  while (done < source.length) {
    const uint32_t n = std::min(kPiece, source.length - done);
    const uint8_t* piece = source.memory ? source.memory + done : buffer_.data();
    if (!source.memory) {
      if (int rc = source_.Read(buffer_.data(), n)) {
        bz_hook_close(stream);
        release_source();
        return fail(rc);
      }
    }
    if (bz_hook_write(stream, piece, static_cast<int>(n)) != static_cast<int>(n)) {
      bz_hook_close(stream);
      release_source();
      return fail(kExtWrBzWrite);
    }
    done += n;
    progress(given_name.c_str(), progress_size, done);
  }
  const int closed = bz_hook_close(stream);
  release_source();
  // Every stored byte is in the archive, and the session idle, only now.
  const bool stored = hook.finish();
  if (closed != 0 || !stored) return fail(kExtWrBzWrite);

  h.stored_length = out_.stored_length;
  h.digest = out_.digest.finish();
  reference_digest_.add_member(h.digest);
  if ((header_.flags & kFlagEnveloped) && out_.session) {
    // Ends the member as one message of the cipher; the output is not used.
    uint8_t scratch = 0;
    out_.session->Encrypt(&scratch, 1, true);
  }
  auto bytes = encode_file_header(h);
  int rc = archive_.Seek(static_cast<int64_t>(header_offset));
  if (rc == 0) rc = archive_.Write(bytes.data(), kFileHeaderSize);
  if (rc == 0) rc = archive_.Seek(static_cast<int64_t>(out_.position));
  if (rc != 0) return fail(rc);
  ++header_.file_count;
  return 0;
}

int TArchWriter::SetPriority(int priority) {
  header_.priority = static_cast<uint8_t>(priority <= 0 ? 3 : priority >= 5 ? 5 : priority);
  return 0;
}

int TArchWriter::GetReference(std::string& out) {
  if (reference_.empty()) reference_ = reference_digest_.text();
  out = reference_;
  return 0;
}

int TArchWriter::write_cms_member(uint8_t type, std::string_view name, const std::vector<uint8_t>& block,
                                  uint32_t now) {
  ContainerMemberHeader h;
  h.type = type;
  h.compressed = 0;
  h.name_length = static_cast<uint16_t>(name.size());
  h.name_crc = container_crc(name);
  h.mode = kModeCmsMember;
  h.modified = now;
  h.accessed = now;
  h.stored_length = static_cast<uint32_t>(block.size());
  h.uncompressed_length = h.stored_length;
  h.digest = MemberDigest::of(block);
  if (int rc = write_header_and_name(h, std::string(name))) return rc;
  if (int rc = archive_.Write(block.data(), h.stored_length)) return fail(rc);
  out_.position += block.size();
  ++header_.file_count;
  return 0;
}

int TArchWriter::Finish() {
  if (!open_) return kTarnelFileState;
  if (broken_) {
    // A failed add left a placeholder behind: the file is not given its name.
    discard();
    return broken_;
  }
  header_.envelope_length = static_cast<uint32_t>(envelope_block_.size());
  header_.signature_length = static_cast<uint32_t>(signature_block_.size());
  uint64_t end = out_.position;
  if (!envelope_block_.empty()) end += kCmsMemberOverhead + envelope_block_.size();
  if (!signature_block_.empty()) end += kCmsMemberOverhead + signature_block_.size();
  if (end > kMaxContainer) {
    discard();
    return kExtWrBadParams;
  }
  const auto now = static_cast<uint32_t>(platform::now_seconds());
  int rc = 0;
  if (!envelope_block_.empty()) rc = write_cms_member(kMemberEnvelope, kEnvelopeMemberName, envelope_block_, now);
  if (rc == 0 && !signature_block_.empty())
    rc = write_cms_member(kMemberSignature, kSignatureMemberName, signature_block_, now);
  if (rc == 0) rc = archive_.Seek(0);
  if (rc == 0) {
    auto image = encode_main_header(header_);
    rc = archive_.Write(image.data(), kMainHeaderSize);
  }
  if (rc == 0) rc = archive_.CloseFile();
  // The archive takes its name only now, and never over a file that
  // appeared under that name meanwhile.
  if (rc == 0) rc = archive_.Rename(temp_name_, file_name_);
  if (rc != 0) {
    discard();
    return rc;
  }
  temp_name_.clear();
  open_ = false;
  return 0;
}

}  // namespace quenby
