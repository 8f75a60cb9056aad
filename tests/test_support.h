#pragma once
// Shared helpers for the unit tests: temporary directories, files, running
// commands and Debian's python3 as an oracle.
#include <filesystem>
#include <string>
#include <vector>

namespace tallowmere::testing {

// A fresh directory under the system's temp dir, removed on destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return m_path; }
    std::filesystem::path operator/(const std::string& name) const { return m_path / name; }

private:
    std::filesystem::path m_path;
};

void write_file(const std::filesystem::path& path, const std::string& content);
std::string read_file(const std::filesystem::path& path);

struct CommandResult {
    int exit_code = -1;
    std::string out;
    std::string err;
};

// Runs argv (no shell) with stdin from `input`, capturing both streams;
// `in_child` runs in the child just before the program starts.
CommandResult run_command(const std::vector<std::string>& argv, const std::string& input = "",
                          const std::filesystem::path& cwd = {}, void (*in_child)() = nullptr);

// The limits that a hostile input's run is held to, set in the child before
// the program starts: 5 s of CPU time and 256 MB of address space. Under a
// sanitizer, which reserves terabytes of address space and runs several
// times slower, only a CPU limit four times as long.
void apply_hostile_input_limits();
bool under_sanitizer();

// Runs a script with /usr/bin/python3 (never another python3 on PATH).
CommandResult run_python(const std::string& script, const std::string& input = "");

// Each byte string as a line of hex digits: arbitrary bytes on a script's
// standard input (bytes.fromhex on the Python side).
std::string hex_lines(const std::vector<std::string>& byte_strings);

// The tallowmere binary under test, and the source tree's root.
std::string tallowmere_binary();
std::filesystem::path source_dir();

}  // namespace tallowmere::testing
