#pragma once
// The file system as the rest of the program asks it: does a path exist, is
// it a directory, a whole file's bytes, directories made. Failures are worded
// as Python's OSError ("[Errno 2] No such file or directory: 'x.csv'").
// Files written as a whole, mapped files and unnamed files are in file_io.h.
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tallowmere {

// "[Errno {n}] {strerror}: {repr(path)}".
std::string os_error_message(int errno_value, const std::string& path);

// An Error with os_error_message's text, of kind NotFound for a missing path
// (ENOENT) and IO otherwise; the path is its context.
Error os_error(int errno_value, const std::string& path);

// os.path.exists: stat() succeeds (symbolic links followed). Any failure is false.
bool path_exists(const std::string& path);

// pathlib's Path.exists (3.11): a missing path (ENOENT, ENOTDIR, EBADF, ELOOP)
// is false; any other failure of stat() throws os_error.
bool path_exists_or_throw(const std::string& path);

// os.path.isdir: stat() succeeds and names a directory.
bool is_directory(const std::string& path);

// The file's bytes. Throws os_error when it cannot be opened or read (a
// directory gives EISDIR).
std::string read_whole_file(const std::string& path);

// The file's bytes, or none when it cannot be read for any reason (missing,
// a directory, no permission).
std::optional<std::string> read_file_if_readable(const std::string& path);

// pathlib's Path.write_text of bytes: created or truncated, then written
// whole, in place. Throws os_error. (AtomicFile in file_io.h replaces a file
// only once the new one is complete.)
void write_whole_file(const std::string& path, std::string_view content);

// os.mkdir, or Path.mkdir(exist_ok=True) with `exist_ok`: one level. Throws
// os_error naming the path.
void make_directory(const std::string& path, bool exist_ok = true);

// os.makedirs(path, exist_ok=True): missing ancestors first, then the path;
// an existing directory is fine. Throws os_error naming the component that
// could not be made.
void make_directories(const std::string& path);

// Path.mkdir(parents=True, exist_ok=True): the path first, its ancestors only
// when it cannot be made for want of them. Throws os_error as make_directories.
void make_directories_pathlib(const std::string& path);

// Creates the directory that will hold `path`, with any missing ancestors
// (make_directories of its parent_directory). Throws os_error.
void make_parent_directories(const std::string& path);

// The directory part of a path, as os.path.dirname ("" for a bare name).
std::string parent_directory(const std::string& path);

}  // namespace tallowmere
