// Where a stored message lives on disk. Every place that builds the folder of
// a message (loading, listing, moving, fetching, registering) goes through
// these functions, so a name read from a database or a package can never
// lead outside the work folder's data\files\.
//
//   storage root: <work>data\files\ or <work>data\files\<archive>\ (ends in "\")
//   files folder: <storage root><folder name>\ (ends in "\")
//   message dir:  <files folder><yyyymmdd>\<referens>\ (ends in "\")
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

// The characters of a message reference: the container's base32.
inline constexpr std::string_view kReferensAlphabet = "0123456789ABCDEFGHJKMNPRSTUVWXYZ";
inline constexpr size_t kReferensLength = 32;

// True for a reference that may be used as a path part: exactly 32
// characters of kReferensAlphabet.
bool IsPathReferens(std::string_view referens);

// True for a package member name that may become a file of a message
// directory: one path component of at most 255 bytes.
bool IsMemberFileName(std::string_view name);

// "yyyymmdd" of a creation time in local time; "00000000" below 1.
std::string MessageDay(int64_t datecreate);

// The storage root of a database: empty archive name for the main database.
// Empty when the archive name is not one path component.
std::string StorageRoot(const std::string& work_dir, std::string_view archive);

// The files folder of a folder below a storage root; empty when the root is
// empty or the folder name is not one path component.
std::string FolderFilesDir(const std::string& storage_root, std::string_view folder);

// The message directory below a files folder, with a trailing "\". Empty
// when the files folder does not lie under <work>data\files\ or the
// reference cannot be a path part.
std::string MessageDir(const std::string& work_dir, const std::string& files_dir, int64_t datecreate,
                       std::string_view referens);

// The whole path from its parts; empty when any part is refused.
std::string MessageDirOf(const std::string& work_dir, std::string_view archive, std::string_view folder,
                         int64_t datecreate, std::string_view referens);

// The file name of a row's stored package in its message directory. Rows of
// one folder, day and reference share the directory; a package that came
// after the first is stored as "<referens>.<id>.cms". The name is that when
// the file exists, else "<referens>.cms".
std::string MessagePackageName(const std::string& message_dir, std::string_view referens, uint32_t id);
// "<referens>.<id>.cms".
std::string OwnPackageName(std::string_view referens, uint32_t id);
