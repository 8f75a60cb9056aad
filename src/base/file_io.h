#pragma once
// Files written as a whole, mapped files and unnamed files, with errors
// worded as Python's OSError (os_error in fs.h, which this header brings).
#include <string>
#include <string_view>

#include "base/fs.h"

namespace tallowmere {

// The most a small file that the system reads whole may hold (a parser
// manifest, a category rule file): a hostile one must not exhaust memory.
constexpr size_t SMALL_FILE_LIMIT = size_t{1} << 20;

// The bytes of a regular file of at most `limit` bytes (a link to one counts).
// Throws Error naming the file: os_error_message when it cannot be opened or
// read (a directory: "Is a directory"), and a refusal naming the limit when it
// is another kind of file (a FIFO, a device such as /dev/zero, which would
// hang the read or never end it) or holds more than `limit` bytes.
std::string read_regular_file_limited(const std::string& path, size_t limit);

// A file's bytes mapped into memory (read from it where it cannot be mapped,
// as for a pipe). Throws Error (os_error_message) when it cannot be read.
class FileBytes {
public:
    explicit FileBytes(const std::string& path);
    ~FileBytes();
    FileBytes(const FileBytes&) = delete;
    FileBytes& operator=(const FileBytes&) = delete;
    std::string_view view() const { return m_view; }

private:
    void* m_map = nullptr;
    size_t m_map_size = 0;
    std::string m_copy;
    std::string_view m_view;
};

// Asks for transparent huge pages on a large buffer that is about to be
// filled: first touches of fresh memory are expensive, and a ledger of
// 100,000 records spans tens of megabytes. A hint only; failures are ignored.
void advise_huge_pages(const void* data, size_t bytes);

// A file written as a whole: the content goes to a temporary file beside the
// target and replaces the target only in commit(), so a failure part-way (or a
// writer abandoned by an exception) leaves the previous file untouched. A
// symbolic link at the target is followed: the file it points to is replaced.
// An existing target that is not a regular file (a FIFO, /dev/stdout) cannot
// be replaced and is written in place.
class AtomicFile {
public:
    // Creates the parent directories and the temporary file. Throws Error.
    explicit AtomicFile(const std::string& target);
    ~AtomicFile();  // removes the temporary file unless committed
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    // Where a library that writes by file name (libxlsxwriter) should write.
    // The file exists (empty) until then.
    const std::string& temp_path() const { return m_temp_path; }

    // Appends bytes (buffered). Throws Error.
    void write(std::string_view bytes);
    // Appends the first `size` bytes of the file open as `fd`, copied by the
    // kernel where it can; fd's offset is left alone. Throws Error.
    void write_from(int fd, size_t size);
    // Starts the new file with `fd`, an unnamed file of exactly `size` bytes
    // from open_unnamed_file that nobody writes to afterwards: it is linked
    // in as the temporary file rather than copied. Where it cannot be (another
    // file system, no /proc, a target written in place) its bytes are copied
    // as write_from does. Only before anything else is written. Throws Error.
    void adopt(int fd, size_t size);

    // Flushes, closes, syncs the temporary file to the disk, renames it over
    // the target and syncs the directory. Throws Error; after a failure the
    // target is as it was. A crash of the program or of the machine at any
    // moment leaves the whole old file or the whole new one.
    void commit();

private:
    bool link_unnamed(int fd, size_t size);
    std::string temp_prefix() const;
    void flush_buffer();
    void write_all(std::string_view bytes);
    void close_fd();

    std::string m_target;
    std::string m_temp_path;
    int m_fd = -1;
    std::string m_buffer;
    int m_temp_slot = -1;  // where the temporary file is known to the signal handlers
    bool m_committed = false;
    bool m_in_place = false;
    int m_replaced_mode = -1;  // permissions of the file being replaced
};

// Installs handlers for SIGINT, SIGTERM and SIGHUP (those not ignored) that
// remove the temporary files of every AtomicFile being written and then end
// the process as the signal's default action does. For commands that write
// files from the main thread; a program that takes these signals with
// sigwait() in a thread of its own (the review server) has them blocked, so a
// handler never runs there.
void remove_temporary_files_on_signals();

// An unnamed file (O_TMPFILE) in `directory`, open for reading and writing:
// it takes no name in the directory and vanishes with the process unless
// AtomicFile::adopt links it in. -1 where the directory does not exist or
// cannot hold one (no write access, a file system without unnamed files).
int open_unnamed_file(const std::string& directory);

}  // namespace tallowmere
