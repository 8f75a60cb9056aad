/*
 * Turns harness inputs into files that path-taking readers can open, and gives the harnesses one
 * way to fail a check. Everything lands in a single per-process scratch directory, made on the
 * first scratch_dir() call and removed with all its files at normal exit. workbook_bytes builds a
 * ZIP in memory from a "@@ name" part list, and write_scratch_file puts those bytes, or any other
 * input, at a fixed name whose path the harness passes on. Any I/O or libzip setup failure aborts,
 * so a harness never runs on a half-written file.
 */
#include "fuzz_support.h"

#include <fcntl.h>
#include <unistd.h>
#include <zip.h>

#include <filesystem>
#include <vector>

namespace tallowmere::fuzz {

namespace {

// mkdtemp rewrites the trailing XXXXXX in place, so the pattern is copied into a writable,
// NUL-terminated buffer first.
struct ScratchDir {
    std::string path;

    ScratchDir() {
        const char* base = std::getenv("TMPDIR");
        // An empty TMPDIR counts as unset, so the pattern never begins with "/tallowmere-fuzz-".
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/tallowmere-fuzz-XXXXXX";
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        if (!::mkdtemp(buffer.data())) {
            std::perror("mkdtemp");
            std::abort();
        }
        path = buffer.data();
    }
    // The error_code overload keeps remove_all from throwing during static destruction at exit.
    ~ScratchDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

void write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        // write may take fewer bytes than offered, so the loop drops what was written and retries
        // the rest.
        ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            std::perror("write");
            std::abort();
        }
        bytes.remove_prefix(static_cast<size_t>(written));
    }
}

}  // namespace

const std::string& scratch_dir() {
    // A function-local static is built on first use and destroyed at normal exit, which runs
    // ~ScratchDir and deletes the tree.
    static ScratchDir dir;
    return dir.path;
}

std::string write_scratch_file(const std::string& name, std::string_view bytes) {
    std::string path = scratch_dir() + "/" + name;
    // O_TRUNC means a harness reusing one name for every input never reads leftovers of a longer
    // earlier input.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        std::perror(path.c_str());
        std::abort();
    }
    write_all(fd, bytes);
    ::close(fd);
    return path;
}

std::pair<std::string_view, std::string_view> split_once(std::string_view text, char separator) {
    size_t at = text.find(separator);
    // For example, "a=b=c" split on '=' gives "a" and "b=c", and "abc" gives "abc" and "".
    if (at == std::string_view::npos) return {text, {}};
    return {text.substr(0, at), text.substr(at + 1)};
}

std::string workbook_bytes(std::string_view input) {
    if (input.substr(0, 2) == "PK") return std::string(input);

    // The parts, in input order; text before the first "@@ " line is ignored.
    std::vector<std::pair<std::string, std::string>> parts;
    size_t pos = 0;
    while (pos < input.size()) {
        size_t end = input.find('\n', pos);
        std::string_view line = input.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
        size_t next = end == std::string_view::npos ? input.size() : end + 1;
        // A header line's name is everything after "@@ " with the newline removed, so "@@
        // x.xml\n<a/>\n" gives the part "x.xml" with content "<a/>\n", newline kept.
        if (line.substr(0, 3) == "@@ ") {
            parts.emplace_back(std::string(line.substr(3)), std::string());
        } else if (!parts.empty()) {
            parts.back().second.append(input.substr(pos, next - pos));
        }
        pos = next;
    }

    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
    // ZIP_TRUNCATE starts the archive empty over the empty in-memory buffer.
    zip_t* archive = buffer ? zip_open_from_source(buffer, ZIP_TRUNCATE, &error) : nullptr;
    if (!archive) {
        std::fprintf(stderr, "cannot make a ZIP: %s\n", zip_error_strerror(&error));
        std::abort();
    }
    // Without this extra reference, zip_close would free the buffer holding the finished archive.
    zip_source_keep(buffer);  // read back after zip_close
    for (const auto& [name, content] : parts) {
        // Parts with an empty name ("@@ " alone on a line) are skipped before libzip sees them.
        if (name.empty()) continue;
        zip_source_t* source = zip_source_buffer(archive, content.data(), content.size(), 0);
        // ZIP_FL_OVERWRITE makes a repeated name replace the earlier part, so the last one with
        // that name is kept.
        zip_int64_t index = source ? zip_file_add(archive, name.c_str(), source, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8) : -1;
        if (index < 0) {
            // zip_file_add takes ownership of the source only when it succeeds, so a refused
            // source is freed here.
            if (source) zip_source_free(source);
            continue;  // a name libzip refuses: the part is left out
        }
        zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0);
    }
    std::string bytes;
    // When writing the archive fails, the function returns an empty string rather than aborting.
    if (zip_close(archive) != 0) {
        zip_discard(archive);
    } else if (zip_source_open(buffer) == 0) {
        char chunk[65536];
        zip_int64_t n;
        while ((n = zip_source_read(buffer, chunk, sizeof chunk)) > 0) bytes.append(chunk, static_cast<size_t>(n));
        zip_source_close(buffer);
    }
    zip_source_free(buffer);
    return bytes;
}

void check_failed(const char* condition, const char* file, int line) {
    // Reports file:line and the failed condition before abort(), so replay logs show which
    // property broke.
    std::fprintf(stderr, "%s:%d: property failed: %s\n", file, line, condition);
    std::abort();
}

}  // namespace tallowmere::fuzz
