/*
 * Reads the version note of a file once, in the constructor, and answers the getters from the
 * strings kept then. A missing or unreadable note sets failed_, after which each text getter
 * returns one shared failure text instead of its own member.
 */
#include "foundation/hversion.h"

#include <exception>
#include <optional>

#include "platform/version_note.h"

namespace {
const std::string kNoVersionInfo = "No version info available";
}

HVersion::HVersion(const std::filesystem::path& file) {
  std::optional<platform::VersionNote> note;
  try {
    note = platform::read_version_note(file);
  } catch (const std::exception&) {
    note.reset();  // an unreadable file has no version information
  }
  if (!note) {
    failed_ = true;
    return;
  }
  file_version_ = note->version.empty() ? "Not available: FileVersion" : note->version;
  description_ = note->description.empty() ? "Not available: FileDescription" : note->description;
  if (!note->fileName.empty()) original_ = note->fileName;
}

const std::string& HVersion::FileVersion() const { return failed_ ? kNoVersionInfo : file_version_; }
const std::string& HVersion::FileDescription() const { return failed_ ? kNoVersionInfo : description_; }
const std::string& HVersion::CompanyName() const { return failed_ ? kNoVersionInfo : company_; }
const std::string& HVersion::Comments() const { return failed_ ? kNoVersionInfo : comments_; }
const std::string& HVersion::LegalCopyright() const { return failed_ ? kNoVersionInfo : copyright_; }
const std::string& HVersion::OriginalFilename() const { return failed_ ? kNoVersionInfo : original_; }
