/*
 * Runs whole archive jobs over the CArch calls: checking a received message, packing one file into
 * a message, backing a folder up and restoring it. Each job opens or creates an archive handle,
 * goes through its steps in a fixed order and stops at the first non-zero code, which it returns.
 * A local `fail` stores the handle's error detail in one process-wide value and cleans up, and the
 * two jobs that write an archive also delete the partial file. The backup picks its members with
 * the wildcard matcher at the end, which works in one loop without recursion.
 */
#include "exports/carch_tasks.h"

#include <stdio.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "archive/archive_reader.h"
#include "core/temp_name.h"
#include "platform/cp1251.h"
#include "platform/paths.h"
#include "platform/errors.h"

namespace quenby {

namespace fs = std::filesystem;

namespace {

// Shared by all threads, so after concurrent tasks the value belongs to whichever failed last.
std::atomic<uint32_t> g_task_detail{0};

// Null is passed when opening or creating failed and there is no handle to ask.
void remember(CArchHandle h) { g_task_detail = CArchLastError(h); }

// The error_code overload keeps a missing or undeletable file from throwing; the outcome is
// dropped, as this is cleanup.
void remove_file(const std::string& program_path) {
  std::error_code ec;
  fs::remove(platform::store_disk_path(program_path), ec);
}

// Removes the file that a member `name` ("\" or "/" between levels) would be
// extracted to below `dir`. The name comes from the archive: one that would
// leave the folder is left to the extraction, which refuses it, and no
// symbolic link is followed on the way down.
void remove_member_target(const std::string& dir, const std::string& name) {
  if (!member_name_is_safe(name)) return;
  std::vector<std::string> parts;
  // Either separator ends a level, so "sub\c.doc" gives "sub" and "c.doc". A name without one
  // gives a single part, and the last part is always the file itself.
  for (size_t pos = 0;;) {
    const size_t end = name.find_first_of("\\/", pos);
    parts.push_back(platform::cp1251_to_utf8(name.substr(pos, end == std::string::npos ? end : end - pos)));
    if (end == std::string::npos) break;
    pos = end + 1;
  }
  // The target folder itself may be a symbolic link; O_NOFOLLOW covers the levels that the member
  // name adds.
  int fd = ::open(platform::store_disk_path(dir).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // Opens each level relative to the one above and holds one descriptor at a time. A level that is
  // missing or is a link makes `fd` -1, which ends the loop with nothing left to close.
  for (size_t i = 0; fd >= 0 && i + 1 < parts.size(); ++i) {
    const int next = ::openat(fd, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    ::close(fd);
    fd = next;
  }
  if (fd < 0) return;
  ::unlinkat(fd, parts.back().c_str(), 0);  // a link goes, never what it points to
  ::close(fd);
}

}  // namespace

uint32_t carch_task_detail() { return g_task_detail.load(); }

// On success the archive stays open and the caller has to close it; on any failure `*out` stays
// null.
int carch_verify_message(CArchHandle* out, const char* path, const char* container, const char* own_name,
                         const char* dir_host, int32_t dir_port, const char* proxy_url, int32_t lifetime,
                         uint32_t codec_flags, const void* remote_store, const CArchSignerInfo** signers,
                         uint32_t* signer_count, std::optional<ArrivedDigest> arrived) {
  *out = nullptr;
  CArchHandle h = nullptr;
  uint32_t flags = 0;
  if (int rc = CArchOpen(&h, &flags, path); rc != 0) {
    remember(nullptr);
    return rc;
  }
  auto fail = [&](int rc) {
    remember(h);
    CArchClose(h);
    return rc;
  };
  // Bit 2 of the open flags marks a signed archive. Without it the task ends with 262 before the
  // key container is used.
  if (!(flags & 2)) return fail(262);
  if (arrived) carch_offer_arrival_digest(h, std::move(*arrived));
  if (proxy_url && *proxy_url) {
    if (int rc = CArchSetParam(h, 2, proxy_url, static_cast<uint32_t>(std::strlen(proxy_url)), nullptr)) return fail(rc);
  }
  if (remote_store) {
    if (int rc = CArchSetParam(h, 14, remote_store, 4, nullptr)) return fail(rc);
  }
  CArchSetStore(h, dir_host ? dir_host : "", dir_port, lifetime);
  if (int rc = CArchSetParam(h, 10, &codec_flags, 4, nullptr)) return fail(rc);
  if (int rc = CArchInitCrypt(h, container, own_name)) return fail(rc);
  // The reference is not handed out; here only the success of reading it counts.
  char reference[CARCH_REFERENCE_SIZE] = {};
  if (int rc = CArchGetReferens(h, reference)) return fail(rc);
  if (int rc = CArchGetSignInfo(h, signers, signer_count)) return fail(rc);
  *out = h;
  return 0;
}

// Passes a null remote store, so parameter 14 is never set, and offers no arrival digest.
int carch_verify_message_local(CArchHandle* out, const char* path, const char* container, const char* own_name,
                               const char* dir_host, int32_t dir_port, const char* proxy_url, int32_t lifetime,
                               uint32_t codec_flags, const CArchSignerInfo** signers, uint32_t* signer_count) {
  return carch_verify_message(out, path, container, own_name, dir_host, dir_port, proxy_url, lifetime, codec_flags,
                              nullptr, signers, signer_count);
}

int carch_close_if_open(CArchHandle h) { return h ? CArchClose(h) : 0; }

int carch_pack_message(const char* temp_dir, const char* source_file, const char* container, const char* own_name,
                       const char* dir_host, int32_t dir_port, const char* proxy_url, int32_t lifetime,
                       const char* const* recipients, int32_t recipient_count, const char* final_dir,
                       char* reference, int32_t priority, const char* comment, uint32_t codec_flags,
                       uint32_t extra_flags) {
  // 3 joins bit 1 (enveloped) and bit 2 (signed). Only the low byte of `extra_flags` counts: 0x01
  // gives 0x13, while 0x100 leaves 3.
  const int32_t flags = 3 | ((extra_flags & 0xFF) ? 0x10 : 0);
  const std::string text = comment && *comment ? comment : "Tarnel message";
  // The message is built under a temporary name because its final name needs the reference, which
  // is read further down.
  const std::string temp = std::string(temp_dir) + "\\" + make_temp_name();
  CArchHandle h = nullptr;
  if (int rc = CArchCreate(&h, flags, temp.c_str(), reinterpret_cast<const uint8_t*>(text.data()),
                           static_cast<uint32_t>(text.size()))) {
    remember(nullptr);
    remove_file(temp);
    return rc;
  }
  // `close` is false only after CArchClose itself has failed, so that the handle is not closed
  // twice.
  auto fail = [&](int rc, bool close) {
    remember(h);
    if (close) CArchClose(h);
    remove_file(temp);
    return rc;
  };
  if (int rc = CArchSetParam(h, 10, &codec_flags, 4, nullptr)) return fail(rc, true);
  // Unlike the check, packing sets the proxy parameter even when there is none, as an empty
  // string.
  const char* proxy = proxy_url ? proxy_url : "";
  if (int rc = CArchSetParam(h, 2, proxy, static_cast<uint32_t>(std::strlen(proxy)), nullptr)) return fail(rc, true);
  CArchSetStore(h, dir_host ? dir_host : "", dir_port, lifetime);
  const CArchFileEntry* list = nullptr;
  uint32_t count = 0;
  // The source is listed without recursion and only the first entry is packed; an empty listing
  // ends the task with 6.
  if (int rc = CArchListDir(h, source_file, 0, &list, &count)) return fail(rc, true);
  if (count == 0 || !list) return fail(6, true);
  if (int rc = CArchInitCrypt(h, container, own_name)) return fail(rc, true);
  if (int rc = CArchSetRecipients(h, recipients, recipient_count)) return fail(rc, true);
  if (int rc = CArchAddListFile(h, &list[0])) return fail(rc, true);
  if (int rc = CArchGetReferens(h, reference)) return fail(rc, true);
  if (int rc = CArchSetPriority(h, priority)) return fail(rc, true);
  // Closing comes before the rename, so a message whose close failed never gets its final name.
  if (int rc = CArchClose(h)) return fail(rc, false);
  // The finished message never replaces a file of the same name.
  const std::string final_path = std::string(final_dir) + "\\" + reference + ".cms";
  // A rename does not copy, so `temp_dir` and `final_dir` have to be on one file system; otherwise
  // the task ends with 4.
  if (::renameat2(AT_FDCWD, platform::store_disk_path(temp).c_str(), AT_FDCWD,
                  platform::store_disk_path(final_path).c_str(), RENAME_NOREPLACE) != 0) {
    // errno is read before remove_file, whose own system calls could change it.
    g_task_detail = static_cast<uint32_t>(platform::win_error_from_errno(errno));
    remove_file(temp);
    return 4;
  }
  return 0;
}

// The old archive goes first and a failure removes the new one, so after a failed backup neither
// is there.
int carch_backup_folder(const char* source_dir, const char* archive_path, int32_t recursive, const char* pattern) {
  remove_file(archive_path);
  static const char kComment[] = "Quenby CArch Backup";
  CArchHandle h = nullptr;
  // The size leaves out the closing zero byte, so the comment is 19 bytes long.
  if (int rc = CArchCreate(&h, 0, archive_path, reinterpret_cast<const uint8_t*>(kComment), sizeof kComment - 1)) {
    remember(nullptr);
    remove_file(archive_path);
    return rc;
  }
  auto fail = [&](int rc) {
    remember(h);
    CArchClose(h);
    remove_file(archive_path);
    return rc;
  };
  const CArchFileEntry* list = nullptr;
  uint32_t count = 0;
  if (int rc = CArchListDir(h, source_dir, recursive, &list, &count)) return fail(rc);
  for (uint32_t i = 0; i < count; ++i) {
    const char* name = list[i].name;
    // Only the last level of a name is matched: "sub\c.doc" is tested as "c.doc". Folder entries
    // are filtered too, so "*.doc" keeps that file but drops the entry "sub".
    const char* base = std::strrchr(name, '\\');
    base = base ? base + 1 : name;
    if (!wildcard_match(pattern, base)) continue;
    if (int rc = CArchAddListFile(h, &list[i])) return fail(rc);
  }
  // `fail` is not used here, because it would close the handle again.
  if (int rc = CArchClose(h)) {
    remember(h);
    remove_file(archive_path);
    return rc;
  }
  return 0;
}

// Members are extracted in listing order; the first failure stops the task and what was already
// restored stays.
int carch_restore_folder(const char* archive_path, const char* target_dir) {
  CArchHandle h = nullptr;
  uint32_t flags = 0;
  if (int rc = CArchOpen(&h, &flags, archive_path)) {
    remember(nullptr);
    return rc;
  }
  auto fail = [&](int rc) {
    remember(h);
    CArchClose(h);
    return rc;
  };
  const CArchFileEntry* list = nullptr;
  uint32_t count = 0;
  if (int rc = CArchListArchFile(h, &list, &count)) return fail(rc);
  for (uint32_t i = 0; i < count; ++i) {
    // Only file members clear their target first, so existing folders, and files the archive does
    // not name, remain.
    if (list[i].is_file && list[i].name) remove_member_target(target_dir, list[i].name);
    if (int rc = CArchExtrListFile(h, &list[i], target_dir, 1)) return fail(rc);
  }
  return CArchClose(h);
}

namespace {

// The length of the set "[...]" that starts at p (0 when it has no closing
// bracket, so that "[" is an ordinary character), and whether it takes c.
size_t match_set(const char* p, unsigned char c, bool& hit) {
  const char* q = p + 1;
  bool negate = false;
  if (*q == '!') {
    negate = true;
    ++q;
  }
  // The search for the closing bracket starts one character later. For "[]" it finds none and the
  // result is 0; for "[!" `*first` is the end of the pattern and must not be stepped over.
  const char* first = q;
  // A "]" right after "[" or "[!" belongs to the set.
  const char* close = *first ? std::strchr(first + 1, ']') : nullptr;
  if (!close) return 0;
  bool in = false;
  for (const char* s = first; s < close; ++s) {
    // A "-" makes a range only with a character after it inside the set: "[a-]" takes "a" or "-".
    // Bounds compare as unsigned bytes, so ranges above 0x7F keep their order.
    if (s[1] == '-' && s + 2 < close) {
      if (c >= static_cast<unsigned char>(s[0]) && c <= static_cast<unsigned char>(s[2])) in = true;
      s += 2;
    } else if (static_cast<unsigned char>(*s) == c) {
      in = true;
    }
  }
  hit = c != 0 && in != negate;  // a set never takes the end of the text
  return static_cast<size_t>(close + 1 - p);
}

// One pattern element (not "*") at p against the text character c (0 at the
// end of the text): its length in the pattern, and whether it matches.
size_t match_element(const char* p, unsigned char c, bool& hit) {
  if (*p == '?') {
    hit = c != 0;
    return 1;
  }
  // A length of 0 falls through to the plain comparison, so the pattern "[" matches the text "[".
  if (*p == '[')
    if (size_t n = match_set(p, c, hit)) return n;
  hit = c != 0 && static_cast<unsigned char>(*p) == c;
  return 1;
}

// Every element but "*" takes exactly one character, so going back to the
// last "*" and letting it take one more character finds a match whenever
// one exists; the work is at most pattern length times text length.
bool match_from(const char* p, const char* t) {
  // `star_p` is the pattern just after the last "*", `star_t` the text position where that rest
  // was last tried.
  const char* star_p = nullptr;
  const char* star_t = nullptr;
  for (;;) {
    if (*p == '*') {
      while (*p == '*') ++p;
      if (!*p) return true;
      star_p = p;
      star_t = t;
      continue;
    }
    if (!*p && !*t) return true;
    if (*p) {
      bool hit = false;
      const size_t n = match_element(p, static_cast<unsigned char>(*t), hit);
      if (hit) {
        p += n;
        ++t;
        continue;
      }
    }
    // The last "*" can take one more character only while text is left. For "*b" on "abab", the
    // "b" at 1 leaves text over, so the search resumes at 2 and succeeds with the "b" at 3.
    if (!star_p || !*star_t) return false;
    p = star_p;
    t = ++star_t;
  }
}

}  // namespace

int wildcard_match(const char* pattern, const char* text) {
  if (!pattern || !text) return 0;
  // "*.*" takes names without a dot as well, which the matcher itself would refuse.
  if (std::strcmp(pattern, "*") == 0 || std::strcmp(pattern, "*.*") == 0) return 1;
  return match_from(pattern, text) ? 1 : 0;
}

}  // namespace quenby
