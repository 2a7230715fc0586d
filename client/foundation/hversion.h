// Version strings of a program or library file, read from the version note
// our binaries carry (the stand-in for a version resource). Never raises:
// a file without a note answers "No version info available" from every
// getter, a string the note does not hold "Not available: <name>".
#pragma once
#include <filesystem>
#include <string>

class HVersion {
 public:
  // A program path in Windows-1251 goes through platform::disk_path first.
  explicit HVersion(const std::filesystem::path& file);
  virtual ~HVersion() = default;

  const std::string& FileVersion() const;
  const std::string& CompanyName() const;
  const std::string& Comments() const;
  const std::string& LegalCopyright() const;
  const std::string& FileDescription() const;
  const std::string& OriginalFilename() const;
  bool Failed() const { return failed_; }

 private:
  bool failed_ = false;
  std::string file_version_;
  std::string description_;
  std::string company_ = "Not available: CompanyName";
  std::string comments_ = "Not available: Comments";
  std::string copyright_ = "Not available: LegalCopyright";
  std::string original_ = "Not available: OriginalFilename";
};
