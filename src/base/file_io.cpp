#include "base/file_io.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>

#include "base/error.h"

namespace tallowmere {

namespace {

constexpr size_t WRITE_BUFFER_SIZE = 1 << 20;

// The temporary files being written, for the signal handlers: fixed slots
// that a handler reads through lock-free atomics only, removing what they
// name with unlink(), both safe in a signal handler.
constexpr size_t TEMP_SLOTS = 64;
enum SlotState : int { FREE, FILLING, LIVE };
struct TempSlot {
    std::atomic<int> state{FREE};
    char path[PATH_MAX];
};
TempSlot g_temp_slots[TEMP_SLOTS];

// A slot naming `path`, or -1 when none is free (the file is then left to the
// usual clean-up alone).
int track_temp_path(const std::string& path) {
    if (path.size() >= PATH_MAX) return -1;
    for (size_t i = 0; i < TEMP_SLOTS; ++i) {
        int expected = FREE;
        if (!g_temp_slots[i].state.compare_exchange_strong(expected, FILLING)) continue;
        std::memcpy(g_temp_slots[i].path, path.c_str(), path.size() + 1);
        g_temp_slots[i].state.store(LIVE);
        return static_cast<int>(i);
    }
    return -1;
}

void untrack_temp_path(int& slot) {
    if (slot >= 0) g_temp_slots[slot].state.store(FREE);
    slot = -1;
}

extern "C" void remove_temporary_files_and_end(int signal_number) {
    for (TempSlot& slot : g_temp_slots)
        if (slot.state.load() == LIVE) ::unlink(slot.path);
    // Blocked while this handler runs: delivered with the default action
    // (the process ends) as soon as it returns.
    ::signal(signal_number, SIG_DFL);
    ::raise(signal_number);
}

// The file's bytes on the disk before its new name is: after a crash the
// target is the old file or the new one, never a name on missing data. By
// name, as a library that writes by file name (libxlsxwriter) may have
// written it through a descriptor of its own.
void sync_by_name(const std::string& path, const std::string& target) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw os_error(errno, target);
    while (::fsync(fd) != 0) {
        if (errno == EINTR) continue;
        int err = errno;
        ::close(fd);
        throw os_error(err, target);
    }
    ::close(fd);
}

// The rename itself on the disk. Failures are not reported: the new file is
// in place and whole by now, and a crash before the directory reaches the
// disk leaves the old file, also whole.
void sync_directory_of(const std::string& target) {
    const std::string dir = parent_directory(target);
    int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    while (::fsync(fd) != 0 && errno == EINTR) {
    }
    ::close(fd);
}

std::string random_suffix() {
    static thread_local std::mt19937_64 generator{std::random_device{}()};
    char buf[17];
    std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(generator()));
    return buf;
}

}  // namespace

std::string read_regular_file_limited(const std::string& path, size_t limit) {
    // Without O_NONBLOCK, opening a FIFO waits for a writer.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) throw Error(os_error_message(errno, path));
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        int err = errno;
        ::close(fd);
        throw Error(os_error_message(err, path));
    }
    const std::string limit_text = std::to_string(limit) + " bytes";
    if (S_ISDIR(st.st_mode)) {
        ::close(fd);
        throw Error(os_error_message(EISDIR, path));
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        throw LimitError("Refusing to read " + path + ": not a regular file (only regular files of at most " +
                         limit_text + " are read)");
    }
    auto too_large = [&] {
        ::close(fd);
        return LimitError("Refusing to read " + path + ": larger than the limit of " + limit_text);
    };
    if (static_cast<uint64_t>(st.st_size) > limit) throw too_large();
    std::string content;
    content.reserve(static_cast<size_t>(st.st_size));
    char buf[1 << 16];
    // One byte past the limit shows a file that grew meanwhile.
    while (content.size() <= limit) {
        ssize_t n = ::read(fd, buf, std::min(sizeof buf, limit + 1 - content.size()));
        if (n < 0) {
            if (errno == EINTR) continue;
            int err = errno;
            ::close(fd);
            throw Error(os_error_message(err, path));
        }
        if (n == 0) break;
        content.append(buf, static_cast<size_t>(n));
    }
    if (content.size() > limit) throw too_large();
    ::close(fd);
    return content;
}

FileBytes::FileBytes(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw os_error(errno, path);
    struct stat st;
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd);
        throw os_error(EISDIR, path);
    }
    if (S_ISREG(st.st_mode) && st.st_size > 0) {
        // Populated at once: one call instead of a fault per page.
        void* map = ::mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
        if (map != MAP_FAILED) {
            ::close(fd);
            m_map = map;
            m_map_size = static_cast<size_t>(st.st_size);
            m_view = std::string_view(static_cast<const char*>(map), m_map_size);
            return;
        }
    }
    ::close(fd);
    m_copy = read_whole_file(path);
    m_view = m_copy;
}

FileBytes::~FileBytes() {
    if (m_map) ::munmap(m_map, m_map_size);
}

void advise_huge_pages(const void* data, size_t bytes) {
    constexpr uintptr_t HUGE_PAGE = uintptr_t{2} << 20;
    auto begin = (reinterpret_cast<uintptr_t>(data) + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
    auto end = (reinterpret_cast<uintptr_t>(data) + bytes) & ~(HUGE_PAGE - 1);
    if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

void remove_temporary_files_on_signals() {
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction current {};
        if (::sigaction(signal_number, nullptr, &current) != 0) continue;
        if (!(current.sa_flags & SA_SIGINFO) && current.sa_handler == SIG_IGN) continue;  // nohup's SIGHUP stays ignored
        struct sigaction action {};
        action.sa_handler = remove_temporary_files_and_end;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        ::sigaction(signal_number, &action, nullptr);
    }
}

AtomicFile::AtomicFile(const std::string& target) : m_target(target) {
    struct stat st;
    // Replace what a link points to, as writing through it in place would.
    if (::lstat(m_target.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        std::error_code ec;
        auto resolved = std::filesystem::weakly_canonical(m_target, ec);
        if (!ec) m_target = resolved.string();
    }
    make_parent_directories(m_target);

    bool exists = ::stat(m_target.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode)) throw os_error(EISDIR, target);
    auto open_in_place = [&] {
        m_fd = ::open(m_target.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        if (m_fd < 0) throw os_error(errno, target);
        m_temp_path = m_target;
        m_in_place = true;
    };
    if (exists && !S_ISREG(st.st_mode)) {
        open_in_place();
        return;
    }
    // A read-only file stays protected although a rename could replace it.
    if (exists && ::access(m_target.c_str(), W_OK) != 0) throw os_error(errno, target);

    const std::string prefix = temp_prefix();
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string candidate = prefix + random_suffix();
        // Known to the signal handlers before it exists: no moment when an
        // interrupt could leave it behind.
        m_temp_slot = track_temp_path(candidate);
        m_fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (m_fd >= 0) {
            m_temp_path = candidate;
            break;
        }
        untrack_temp_path(m_temp_slot);
        // A writable file in a directory that takes no new names is still
        // written, in place, as a plain open for writing would.
        if (exists && (errno == EACCES || errno == EPERM)) {
            open_in_place();
            return;
        }
        if (errno != EEXIST) throw os_error(errno, target);
    }
    if (m_fd < 0) throw os_error(EEXIST, target);
    // The replacement keeps the permissions of the file it replaces.
    if (exists) {
        m_replaced_mode = static_cast<int>(st.st_mode & 07777);
        ::fchmod(m_fd, static_cast<mode_t>(m_replaced_mode));
    }
}

std::string AtomicFile::temp_prefix() const {
    const std::string dir = parent_directory(m_target);
    const std::string name = m_target.substr(m_target.rfind('/') + 1);  // npos + 1 is 0
    return (dir.empty() ? std::string() : dir + (dir.back() == '/' ? "" : "/")) + "." + name + ".tmp-";
}

AtomicFile::~AtomicFile() {
    close_fd();
    if (!m_committed && !m_in_place && !m_temp_path.empty()) ::unlink(m_temp_path.c_str());
    untrack_temp_path(m_temp_slot);
}

void AtomicFile::close_fd() {
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

void AtomicFile::write(std::string_view bytes) {
    if (m_buffer.size() + bytes.size() < WRITE_BUFFER_SIZE) {
        m_buffer.append(bytes);
        return;
    }
    flush_buffer();
    write_all(bytes);
}

void AtomicFile::write_from(int fd, size_t size) {
    flush_buffer();
    off_t offset = 0;
    while (static_cast<size_t>(offset) < size) {
        ssize_t n = ::sendfile(m_fd, fd, &offset, size - static_cast<size_t>(offset));
        if (n > 0) continue;
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EINVAL && errno != ENOSYS) throw os_error(errno, m_target);
        break;  // sendfile cannot copy between these two: read and write instead
    }
    std::string chunk;
    while (static_cast<size_t>(offset) < size) {
        chunk.resize(std::min(size - static_cast<size_t>(offset), WRITE_BUFFER_SIZE));
        ssize_t n = ::pread(fd, chunk.data(), chunk.size(), offset);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw os_error(errno, m_target);
        if (n == 0) throw os_error(EIO, m_target);
        write_all(std::string_view(chunk.data(), static_cast<size_t>(n)));
        offset += n;
    }
}

void AtomicFile::adopt(int fd, size_t size) {
    if (!m_in_place && m_buffer.empty() && link_unnamed(fd, size)) return;
    write_from(fd, size);
}

// Links the unnamed file in under a fresh temporary name and writes on
// through a descriptor of its own; the empty temporary file goes.
bool AtomicFile::link_unnamed(int fd, size_t size) {
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<size_t>(st.st_size) != size) return false;
    const std::string source = "/proc/self/fd/" + std::to_string(fd);
    const std::string prefix = temp_prefix();
    std::string linked;
    int linked_slot = -1;
    for (int attempt = 0; attempt < 100 && linked.empty(); ++attempt) {
        std::string candidate = prefix + random_suffix();
        linked_slot = track_temp_path(candidate);
        if (::linkat(AT_FDCWD, source.c_str(), AT_FDCWD, candidate.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            linked = candidate;
            break;
        }
        int err = errno;
        untrack_temp_path(linked_slot);
        if (err != EEXIST) return false;
    }
    if (linked.empty()) return false;
    int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (own < 0 || ::lseek(own, static_cast<off_t>(size), SEEK_SET) < 0) {
        if (own >= 0) ::close(own);
        ::unlink(linked.c_str());
        untrack_temp_path(linked_slot);
        return false;
    }
    if (m_replaced_mode >= 0) ::fchmod(own, static_cast<mode_t>(m_replaced_mode));
    close_fd();
    ::unlink(m_temp_path.c_str());
    untrack_temp_path(m_temp_slot);
    m_fd = own;
    m_temp_path = linked;
    m_temp_slot = linked_slot;
    return true;
}

int open_unnamed_file(const std::string& directory) {
#ifdef O_TMPFILE
    int fd = ::open(directory.empty() ? "." : directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
    return fd < 0 ? -1 : fd;
#else
    (void)directory;
    return -1;
#endif
}

void AtomicFile::flush_buffer() {
    write_all(m_buffer);
    m_buffer.clear();
}

void AtomicFile::write_all(std::string_view bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(m_fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw os_error(errno, m_target);
        }
        done += static_cast<size_t>(n);
    }
}

void AtomicFile::commit() {
    if (m_committed) return;
    if (m_fd >= 0) {
        flush_buffer();
        int fd = m_fd;
        m_fd = -1;
        if (::close(fd) != 0) throw os_error(errno, m_target);
    }
    if (m_in_place) {
        m_committed = true;
        return;
    }
    sync_by_name(m_temp_path, m_target);
    if (::rename(m_temp_path.c_str(), m_target.c_str()) != 0) throw os_error(errno, m_target);
    m_committed = true;
    // The name is the target's now.
    untrack_temp_path(m_temp_slot);
    sync_directory_of(m_target);
}

}  // namespace tallowmere
