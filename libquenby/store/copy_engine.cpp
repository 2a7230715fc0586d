#include "store/copy_engine.h"

#include "core/ext_error_code.h"

namespace quenby {

namespace {

bool is_aborted(const CopyEndpoint& e) { return e.aborted && e.aborted->load(); }

}  // namespace

CopyOutcome copy_message_file(CopyEndpoint& to, CopyEndpoint& from, const std::string& name, uint8_t* buffer) {
  CopyOutcome out;
  if (is_aborted(to) || is_aborted(from)) {
    out.code = 2002;
    out.aborted = true;
    return out;
  }
  uint32_t size = 0;
  if (int rc = from.store->OpenFile(name, size, kOpenRead); rc != 0) {
    out.code = rc;
    return out;
  }
  const uint32_t total = size;
  out.source_size = total;

  // Probe the destination; a file still open there is closed first.
  uint32_t present = 0;
  bool exists = false;
  int probe = to.store->OpenFile(name, present, kOpenRead);
  if (probe == kExtBadDescriptor) {
    to.store->CloseFile();
    present = 0;
    probe = to.store->OpenFile(name, present, kOpenRead);
  }
  if (probe == 0) {
    exists = true;
    to.store->CloseFile();
  }

  uint32_t mode = kOpenCreateNew;
  uint32_t start = 0;
  if (exists && total >= present) {
    mode = kOpenAppend;
    start = present;
  } else if (exists) {
    mode = kOpenTruncate;
  }
  uint32_t to_come = total - start;
  uint32_t room = to_come;
  if (int rc = to.store->OpenFile(name, room, mode); rc != 0) {
    from.store->CloseFile();
    out.code = rc;
    return out;
  }
  if (start > 0) {
    if (int rc = from.store->Seek(start); rc != 0) {
      from.store->CloseFile();
      to.store->CloseFile();
      out.code = rc;
      return out;
    }
  }
  out.start = start;

  auto fail = [&](int code) {
    from.store->CloseFile();
    to.store->CloseFile();
    out.code = code;
    if (code == 2002) out.aborted = true;
    return out;
  };

  uint32_t done = start;
  uint32_t left = to_come;
  while (left > 0) {
    if (is_aborted(to) || is_aborted(from)) return fail(2002);
    // The source is read a piece at a time; the destination is written
    // block by block, so it never holds more than the progress reported
    // when an abort stops the copy between blocks.
    const uint32_t piece = left < kCopyPiece ? left : kCopyPiece;
    if (int rc = from.store->Read(buffer, piece); rc != 0) return fail(rc);
    for (uint32_t in_piece = 0; in_piece < piece;) {
      if (in_piece > 0 && (is_aborted(to) || is_aborted(from))) return fail(2002);
      const uint32_t n = piece - in_piece < kCopyBlock ? piece - in_piece : kCopyBlock;
      if (int rc = to.store->Write(buffer + in_piece, n); rc != 0) return fail(rc);
      in_piece += n;
      left -= n;
      done += n;
      out.written += n;
      if (to.progress) to.progress(done, total);
      if (from.progress) from.progress(done, total);
      if (to.after_block) to.after_block();
      if (from.after_block) from.after_block();
    }
    if (to.arrived) to.arrived(buffer, piece);
  }
  if (is_aborted(to) || is_aborted(from)) return fail(2002);
  if (to_come == 0) {
    // A remote store starts and ends an empty transfer this way.
    from.store->Read(buffer, 0);
    to.store->Write(buffer, 0);
  }
  from.store->CloseFile();
  out.close_dest_code = to.store->CloseFile();
  return out;
}

}  // namespace quenby
