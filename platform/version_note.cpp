#include "platform/version_note.h"

#include <dlfcn.h>
#include <elf.h>
#include <string.h>

#include <cstdint>
#include <fstream>
#include <string_view>
#include <vector>

namespace fs = std::filesystem;

namespace platform {

namespace {

constexpr std::string_view kMagic = "\x01PELMORA-VERSION-NOTE\x01";
constexpr std::string_view kSectionName = ".pelmora_version";
// Bounds for what is read of a file: section tables and the note section
// are small; anything larger is not ours.
constexpr uint64_t kMaxSectionTable = 1u << 20;
constexpr uint64_t kMaxNameTable = 1u << 20;
constexpr uint64_t kMaxNoteSection = 64u << 10;
constexpr size_t kScanBlock = 1u << 20;

// The first well-formed note in `bytes`: magic, version, \x01, description,
// \x01, with no NUL inside; then, in newer notes, \x02, the original file
// name, \x01.
std::optional<VersionNote> parse_note(std::string_view bytes) {
  for (size_t at = bytes.find(kMagic); at != std::string_view::npos; at = bytes.find(kMagic, at + 1)) {
    const size_t v = at + kMagic.size();
    const size_t v_end = bytes.find('\x01', v);
    const size_t d_end = v_end == std::string_view::npos ? v_end : bytes.find('\x01', v_end + 1);
    if (d_end != std::string_view::npos && v_end - v < 32 && d_end - v_end < 256 &&
        bytes.substr(v, d_end - v).find('\0') == std::string_view::npos) {
      VersionNote note{std::string(bytes.substr(v, v_end - v)),
                       std::string(bytes.substr(v_end + 1, d_end - v_end - 1)), {}};
      const size_t n = d_end + 2;
      const size_t n_end = n <= bytes.size() && bytes[d_end + 1] == '\x02' ? bytes.find('\x01', n) : bytes.npos;
      if (n_end != std::string_view::npos && n_end - n < 256 && bytes.substr(n, n_end - n).find('\0') == bytes.npos)
        note.fileName = std::string(bytes.substr(n, n_end - n));
      return note;
    }
  }
  return std::nullopt;
}

bool read_at(std::ifstream& in, uint64_t offset, void* out, uint64_t n) {
  in.clear();
  in.seekg(static_cast<std::streamoff>(offset));
  return static_cast<bool>(in.read(static_cast<char*>(out), static_cast<std::streamsize>(n)));
}

// The note section of an ELF file, read alone. nullopt when the file has no
// such section; the note inside is then none.
template <typename Ehdr, typename Shdr>
std::optional<std::string> elf_note_section(std::ifstream& in, uint64_t file_size) {
  Ehdr eh{};
  if (!read_at(in, 0, &eh, sizeof eh)) return std::nullopt;
  if (eh.e_shentsize != sizeof(Shdr) || eh.e_shnum == 0 || eh.e_shstrndx >= eh.e_shnum) return std::nullopt;
  const uint64_t table = uint64_t(eh.e_shnum) * sizeof(Shdr);
  if (table > kMaxSectionTable || eh.e_shoff > file_size || table > file_size - eh.e_shoff) return std::nullopt;
  std::vector<Shdr> sections(eh.e_shnum);
  if (!read_at(in, eh.e_shoff, sections.data(), table)) return std::nullopt;
  const Shdr& names_header = sections[eh.e_shstrndx];
  if (names_header.sh_size > kMaxNameTable || names_header.sh_offset > file_size ||
      names_header.sh_size > file_size - names_header.sh_offset)
    return std::nullopt;
  std::string names(static_cast<size_t>(names_header.sh_size), '\0');
  if (!read_at(in, names_header.sh_offset, names.data(), names.size())) return std::nullopt;
  for (const Shdr& s : sections) {
    if (s.sh_name >= names.size() || s.sh_type == SHT_NOBITS) continue;
    const std::string_view name(names.c_str() + s.sh_name);
    if (name != kSectionName) continue;
    if (s.sh_size > kMaxNoteSection || s.sh_offset > file_size || s.sh_size > file_size - s.sh_offset)
      return std::nullopt;
    std::string bytes(static_cast<size_t>(s.sh_size), '\0');
    if (!read_at(in, s.sh_offset, bytes.data(), bytes.size())) return std::nullopt;
    return bytes;
  }
  return std::nullopt;
}

// Any other file is searched in blocks that overlap by a note's length, so
// a note that straddles two blocks is still found.
std::optional<VersionNote> scan_file(std::ifstream& in) {
  constexpr size_t kOverlap = kMagic.size() + 32 + 256 + 2;
  std::string window;
  std::vector<char> block(kScanBlock);
  in.clear();
  in.seekg(0);
  while (in) {
    in.read(block.data(), static_cast<std::streamsize>(block.size()));
    const std::streamsize got = in.gcount();
    if (got <= 0) break;
    window.append(block.data(), static_cast<size_t>(got));
    if (auto note = parse_note(window)) return note;
    if (window.size() > kOverlap) window.erase(0, window.size() - kOverlap);
  }
  return std::nullopt;
}

}  // namespace

std::optional<VersionNote> read_version_note(const fs::path& file) {
  // A folder opens as a stream too, with a nonsense size.
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) return std::nullopt;
  std::ifstream in(file, std::ios::binary | std::ios::ate);
  if (!in) return std::nullopt;
  const std::streamoff end = in.tellg();
  if (end <= 0) return std::nullopt;
  const uint64_t size = static_cast<uint64_t>(end);
  unsigned char ident[EI_NIDENT] = {};
  if (size >= sizeof(Elf64_Ehdr) && read_at(in, 0, ident, sizeof ident) && memcmp(ident, ELFMAG, SELFMAG) == 0 &&
      ident[EI_DATA] == ELFDATA2LSB) {
    // Our binaries carry the note in a section of its own: read only the
    // section table and that section, never the whole module.
    std::optional<std::string> section;
    if (ident[EI_CLASS] == ELFCLASS64) section = elf_note_section<Elf64_Ehdr, Elf64_Shdr>(in, size);
    else if (ident[EI_CLASS] == ELFCLASS32) section = elf_note_section<Elf32_Ehdr, Elf32_Shdr>(in, size);
    else return std::nullopt;
    if (!section) return std::nullopt;
    return parse_note(*section);
  }
  return scan_file(in);
}

fs::path self_executable() {
  std::error_code ec;
  return fs::read_symlink("/proc/self/exe", ec);
}

fs::path module_file_of(const void* address) {
  Dl_info info{};
  if (dladdr(address, &info) == 0 || !info.dli_fname) return {};
  std::error_code ec;
  fs::path p = fs::absolute(info.dli_fname, ec);
  return p;
}

}  // namespace platform
