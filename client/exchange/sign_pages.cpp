/*
 * Maps files into memory as bounded parts, fills the CMS signing parameters and writes the text
 * lines of the signature dialog. TSignedContent owns the mappings and TSignParams owns the strings
 * that its parameter block points into, so both must outlive whoever uses those pointers. The
 * formatting functions append to TSignPages or return text, and they take date formatting as a
 * callback. Stored dates arrive as text and pass through Seconds, except for the confirmation
 * values "1" and "2", which are states and must be tested first.
 */
#include "exchange/sign_pages.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace {

// Empty or non-numeric text gives 0, and parsing stops at the first character that is not a digit.
int64_t Seconds(const std::string& text) { return std::strtoll(text.c_str(), nullptr, 10); }

// Two digits per byte, high half first: bytes 10 and 255 give "0AFF". Null data or a length of
// zero or less gives an empty string.
std::string UpperHex(const uint8_t* data, int32_t n) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (int32_t i = 0; data && i < n; ++i) {
    out += digits[data[i] >> 4];
    out += digits[data[i] & 15];
  }
  return out;
}

std::string Text(const char* s) { return s ? s : ""; }

}  // namespace

// Unmapping invalidates every pointer in parts_. Empty files have no mapping to release.
TSignedContent::~TSignedContent() {
  for (const Mapping& m : maps_)
    if (m.data) munmap(m.data, m.size);
}

// Appends the parts of each file in path order, size / partSize + 1 parts per file. On false,
// parts of earlier files may already be listed, so the content must not be used; their mappings
// are released by the destructor.
bool TSignedContent::Map(const std::vector<std::string>& diskPaths, size_t partSize) {
  // Zero would keep the splitting loop from advancing, and lengths are stored as int32_t.
  if (partSize == 0 || partSize > static_cast<size_t>(INT32_MAX)) return false;
  for (const std::string& path : diskPaths) {
    // O_NOFOLLOW refuses a symbolic link as the last path component, and the fstat check then
    // admits regular files only.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return false;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(fd);
      return false;
    }
    Mapping m;
    m.size = static_cast<size_t>(st.st_size);
    // mmap rejects a zero length, so an empty file is left unmapped and yields a single null part
    // of length 0.
    if (m.size > 0) {
      m.data = mmap(nullptr, m.size, PROT_READ, MAP_PRIVATE, fd, 0);
      if (m.data == MAP_FAILED) {
        ::close(fd);
        return false;
      }
      madvise(m.data, m.size, MADV_SEQUENTIAL);
    }
    ::close(fd);
    // Recorded only after mapping succeeded, so the destructor never sees MAP_FAILED. The mapping
    // stays valid after the descriptor is closed.
    maps_.push_back(m);
    const auto* base = static_cast<const uint8_t*>(m.data);
    size_t at = 0;
    // With a part size of 4, a file of 10 bytes gives lengths 4, 4, 2 and one of 8 bytes gives 4,
    // 4, 0.
    for (; m.size - at >= partSize; at += partSize) {
      parts_.push_back(base + at);
      lengths_.push_back(static_cast<int32_t>(partSize));
    }
    // The last part of the remainder, empty for a multiple of the part size.
    parts_.push_back(base ? base + at : base);
    lengths_.push_back(static_cast<int32_t>(m.size - at));
  }
  return true;
}

// Each string is cut to 255 bytes before its pointer is taken. The pointers refer to this object's
// members, so those strings must not change while params is in use.
TSignParams::TSignParams(const std::string& container_, const std::string& signer_, const std::string& host,
                         unsigned port, uint32_t lifetime)
    : container(container_.substr(0, 255)),
      signer(signer_.substr(0, 255)),
      directory(("ldap://" + host + ":" + std::to_string(port)).substr(0, 255)) {
  params.size = sizeof(CmsSignParams);
  params.container = container.c_str();
  params.signer_dn = signer.c_str();
  params.directory_url = directory.c_str();
  params.directory_lifetime = lifetime;
  params.output_form = 1;
}

void AddSignerBlock(TSignPages& pages, int k, const CmsSignerEntry& s, int verify, const DateText& longDate) {
  pages.signatures.push_back(std::to_string(k) + ". Подпись :");
  pages.signatures.push_back("\tИмя пользователя : " + Text(s.signer_name));
  pages.signatures.push_back("\tИмя ЦС : " + Text(s.issuer_name));
  pages.signatures.push_back("\tАлгоритм хэш : " + Text(s.digest_algorithm));
  pages.signatures.push_back("\tАлгоритм подписи : " + Text(s.signature_algorithm));
  pages.signatures.push_back("\tДата постановки : " + longDate(s.signing_time));
  pages.signatures.push_back("\tСерийный номер сертификата : " + UpperHex(s.serial, s.serial_length));
  // Here 0 means a valid signature and any other value is printed as the error code, the reverse
  // of the stored verify column in FillStoredInfo.
  pages.signatures.push_back(verify == 0 ? std::string("   Подпись верна")
                                         : "   Ошибка проверки подписи [" + std::to_string(verify) + "]");
  pages.signatures.push_back(" ");
}

void FillStoredInfo(TSignPages& pages, const std::string& packageName, const std::string& referens, int folderRole,
                    const std::vector<TSignRowText>& signs, const std::vector<TConfRowText>& confs,
                    const DateText& longDate, const DateText& shortDate) {
  std::vector<std::string>& out = pages.signatures;
  // The package heading is left out for roles 2, 3 and 4 and when there is no package name.
  if (!packageName.empty() && folderRole != 2 && folderRole != 3 && folderRole != 4) {
    out.push_back("Имя пакета : " + packageName);
    out.push_back("Референс : " + referens);
    out.push_back(std::string(56, '-'));
  }
  int n = 0;
  for (const TSignRowText& s : signs) {
    out.push_back(std::to_string(++n) + ". Подпись :");
    out.push_back("\tИмя : " + s.sgnname);
    // A nonzero stored value means the signature was verified. With 0, the sign column is printed
    // as the result of the check instead of as an algorithm, and date and hash are omitted.
    if (s.verify != 0) {
      out.push_back("\tДата постановки : " + longDate(Seconds(s.sgndate)));
      out.push_back("\tАлгоритм хэш : " + s.hash);
      out.push_back("\tАлгоритм подписи : " + s.sign);
      out.push_back("\tПроверка подписи : верна");
    } else {
      out.push_back("\tПроверка подписи : " + s.sign);
    }
  }
  // Confirmations are numbered from 1 again, independently of the signatures.
  n = 0;
  for (const TConfRowText& c : confs) {
    out.push_back(std::to_string(++n) + ". Подтверждение :");
    out.push_back("\tКому : " + c.confname);
    if (c.confdate == "1") {
      out.push_back("\tДата подтверждения : Ошибка приема получателем");
    } else if (c.confdate == "2") {
      out.push_back("\tДата подтверждения : Сообщение удалено получателем");
    } else {
      out.push_back("\tДата отправки подтверждения: " + shortDate(Seconds(c.confdate)));
    }
    out.push_back("\tДата получения подтверждения: " + shortDate(Seconds(c.recvdate)));
  }
}

std::string ConfirmationState(int count, const std::string& confdate, const DateText& shortDate) {
  // Tested first because without a confirmation the date is empty and would be formatted as time
  // 0. Counts above 1 give the same result as 1.
  if (count < 1) return "Не доставлено";
  if (confdate == "1") return "Ошибка приема";
  if (confdate == "2") return "Сообщение удалено";
  return shortDate(Seconds(confdate));
}

// Copies only lines ended by '\n', dropping one trailing '\r' and skipping empty lines:
// "a\r\n\r\nb\n" becomes "a\nb\n".
std::string StatusPageText(const std::string& sttxt) {
  std::string out;
  size_t start = 0;
  for (size_t end; (end = sttxt.find('\n', start)) != std::string::npos; start = end + 1) {
    std::string line = sttxt.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) out += line + "\n";
  }
  return out;
}
