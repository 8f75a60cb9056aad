/*
 * Path and file helpers for POSIX calls, worded as Python's os.path and pathlib. Every failure
 * becomes os_error: the message is "[Errno N]", the strerror text and repr_string of the path, and
 * the kind is NotFound for ENOENT and IO otherwise. split_path underlies parent_directory,
 * make_parent_directories and the recursive make_directories, while pathlib_parent drives
 * make_directories_pathlib. read_to_end serves both the throwing and the optional whole-file read.
 */
#include "base/fs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <tuple>
#include <utility>

#include "base/pytext.h"

namespace tallowmere {

namespace {

// os.path.split: the part before the last slash (trailing slashes of the head
// removed unless it is all slashes) and the part after it.
std::pair<std::string, std::string> split_path(const std::string& path) {
    // "a/b//c" splits at the last slash into "a/b" and "c"; "/x" keeps "/" as its head because the
    // head is all slashes.
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return {"", path};
    std::string head = path.substr(0, slash + 1);
    std::string tail = path.substr(slash + 1);
    if (head.find_first_not_of('/') != std::string::npos) {
        while (!head.empty() && head.back() == '/') head.pop_back();
    }
    return {head, tail};
}

// pathlib's parent: "." for a bare name, "/" for a name under the root.
std::string pathlib_parent(const std::string& path) {
    // "a/b" gives "a", "/x" gives "/", and "x" gives ".".
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// Reads an open file to its end; errno is left set on failure.
bool read_to_end(int fd, std::string& content) {
    struct stat st;
    // A directory can be opened read-only, so it is refused here with EISDIR and the caller's
    // message names the real cause.
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        errno = EISDIR;
        return false;
    }
    // The size only reserves space; reading goes on to end of file, so a file reporting size 0 or
    // one that grows is still read whole.
    if (st.st_size > 0) content.reserve(static_cast<size_t>(st.st_size));
    char buf[1 << 16];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        content.append(buf, static_cast<size_t>(n));
    }
}

}  // namespace

std::string os_error_message(int errno_value, const std::string& path) {
    return "[Errno " + std::to_string(errno_value) + "] " + std::strerror(errno_value) + ": " + repr_string(path);
}

Error os_error(int errno_value, const std::string& path) {
    // The path also becomes the error's context.
    return Error(os_error_message(errno_value, path), errno_value == ENOENT ? ErrorKind::NotFound : ErrorKind::IO,
                 path);
}

bool path_exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

bool path_exists_or_throw(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) == 0) return true;
    // These errors count as "not there"; any other, such as EACCES, is thrown.
    if (errno == ENOENT || errno == ENOTDIR || errno == EBADF || errno == ELOOP) return false;
    throw os_error(errno, path);
}

bool is_directory(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string read_whole_file(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw os_error(errno, path);
    std::string content;
    bool ok = read_to_end(fd, content);
    // Saved before close(), which may overwrite errno.
    int read_errno = errno;
    ::close(fd);
    if (!ok) throw os_error(read_errno, path);
    return content;
}

std::optional<std::string> read_file_if_readable(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string content;
    bool ok = read_to_end(fd, content);
    ::close(fd);
    if (!ok) return std::nullopt;
    return content;
}

void write_whole_file(const std::string& path, std::string_view content) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) throw os_error(errno, path);
    size_t written = 0;
    while (written < content.size()) {
        ssize_t n = ::write(fd, content.data() + written, content.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            int write_errno = errno;
            ::close(fd);
            throw os_error(write_errno, path);
        }
        written += static_cast<size_t>(n);
    }
    // A failing close() is reported like a failed write.
    if (::close(fd) != 0) throw os_error(errno, path);
}

void make_directory(const std::string& path, bool exist_ok) {
    if (::mkdir(path.c_str(), 0777) == 0) return;
    int mkdir_errno = errno;
    // EEXIST is accepted only for an existing directory; a plain file of that name still throws.
    if (exist_ok && mkdir_errno == EEXIST && is_directory(path)) return;
    throw os_error(mkdir_errno, path);
}

void make_directories(const std::string& path) {
    auto [head, tail] = split_path(path);
    // A trailing slash leaves the tail empty: "a/b/" splits again into "a" and "b", so "a" is
    // created first.
    if (tail.empty()) std::tie(head, tail) = split_path(head);
    // Recursion stops at an empty head (the top of a relative path) or at a head that already
    // exists.
    if (!head.empty() && !tail.empty() && !path_exists(head)) make_directories(head);
    if (::mkdir(path.c_str(), 0777) != 0) {
        int mkdir_errno = errno;
        // Any mkdir failure is tolerated if a directory is there afterwards.
        if (!is_directory(path)) throw os_error(mkdir_errno, path);
    }
}

void make_directories_pathlib(const std::string& path) {
    if (::mkdir(path.c_str(), 0777) == 0) return;
    int mkdir_errno = errno;
    // Only a missing parent climbs upward. "/" and "." are their own parents, which stops the
    // recursion there with the original error.
    if (mkdir_errno == ENOENT) {
        std::string parent = pathlib_parent(path);
        if (parent == path) throw os_error(mkdir_errno, path);
        make_directories_pathlib(parent);
        if (::mkdir(path.c_str(), 0777) == 0) return;
        mkdir_errno = errno;
    }
    // EEXIST or any other error is tolerated when a directory stands at the path.
    if (!is_directory(path)) throw os_error(mkdir_errno, path);
}

void make_parent_directories(const std::string& path) {
    // A bare file name has an empty head, so nothing is created.
    std::string parent = split_path(path).first;
    if (!parent.empty()) make_directories(parent);
}

std::string parent_directory(const std::string& path) { return split_path(path).first; }

}  // namespace tallowmere
