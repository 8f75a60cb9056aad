/*
 * Gives tests a scratch directory that removes itself, plain binary file reads and writes, and a
 * way to run a child process with bytes fed to stdin while stdout, stderr and the exit status are
 * captured. run_command optionally runs a hook in the child after chdir and before exec;
 * apply_hostile_input_limits is written to fit that hook, lowering CPU and memory limits for the
 * process it runs in. run_python builds on TempDir, write_file and run_command. hex_lines and the
 * build-configured paths round out the helpers.
 */
#include "test_support.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace tallowmere::testing {

TempDir::TempDir() {
    std::random_device rd;
    // create_directory returns false when the name already exists, so a collision just draws a new
    // random number; after 100 failed draws the constructor throws.
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto candidate = std::filesystem::temp_directory_path() / ("tm_test_" + std::to_string(rd()));
        if (std::filesystem::create_directory(candidate)) {
            // Storing the canonical path resolves any symlinks in the system temp path, so paths
            // built from it are fully resolved.
            m_path = std::filesystem::canonical(candidate);
            return;
        }
    }
    throw std::runtime_error("cannot create a temporary directory");
}

TempDir::~TempDir() {
    // Every filesystem call here uses the error_code overloads, so cleanup failures are ignored
    // and the destructor does not throw.
    std::error_code ec;
    // Tests may leave read-only directories behind; make them writable first.
    for (auto it = std::filesystem::recursive_directory_iterator(m_path, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
    }
    std::filesystem::remove_all(m_path, ec);
}

void write_file(const std::filesystem::path& path, const std::string& content) {
    // Missing parent directories are created first; a bare file name has no parent and skips this
    // step.
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
    std::ofstream f(path, std::ios::binary);
    f << content;
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// Compile-time check: true only when the compiler defined an address or thread sanitizer macro for
// this build.
bool under_sanitizer() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return true;
#else
    return false;
#endif
}

void apply_hostile_input_limits() {
    // Soft and hard CPU limits are equal, in seconds: 5 normally and 20 under a sanitizer.
    const rlim_t cpu = under_sanitizer() ? 20 : 5;
    rlimit limit{cpu, cpu};
    ::setrlimit(RLIMIT_CPU, &limit);
    if (!under_sanitizer()) {
        // 256 << 20 is 268435456 bytes (256 MiB) of address space, skipped under sanitizers
        // because they reserve large virtual ranges.
        limit = {rlim_t{256} << 20, rlim_t{256} << 20};
        ::setrlimit(RLIMIT_AS, &limit);
    }
}

CommandResult run_command(const std::vector<std::string>& argv, const std::string& input,
                          const std::filesystem::path& cwd, void (*in_child)()) {
    int in_pipe[2], out_pipe[2], err_pipe[2];
    if (pipe(in_pipe) || pipe(out_pipe) || pipe(err_pipe)) throw std::runtime_error("pipe failed");
    pid_t pid = fork();
    if (pid == 0) {
        dup2(in_pipe[0], 0);
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        // The child must close its copy of the stdin write end, or a program that reads stdin to
        // the end would never see EOF.
        for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) close(fd);
        // Both a failed chdir and a failed exec leave with status 127.
        if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(127);
        // The hook runs after chdir and before exec, so any limits it sets carry over to the
        // executed program.
        if (in_child) in_child();
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    close(in_pipe[0]);
    close(out_pipe[1]);
    close(err_pipe[1]);
    CommandResult result;
    size_t written = 0;
    if (input.empty()) {
        // With no input, stdin is closed at once so the child sees EOF, and -1 keeps it out of the
        // poll set.
        close(in_pipe[1]);
        in_pipe[1] = -1;
    }
    // Non-blocking writes return partial counts instead of stalling while the child is blocked
    // writing output we have not yet drained.
    fcntl(in_pipe[1], F_SETFL, O_NONBLOCK);
    bool out_open = true, err_open = true;
    char buf[65536];
    // The loop ends only when both stdout and stderr reach EOF; stdin is fed in between as poll
    // reports it writable.
    while (out_open || err_open) {
        std::vector<pollfd> fds;
        if (out_open) fds.push_back({out_pipe[0], POLLIN, 0});
        if (err_open) fds.push_back({err_pipe[0], POLLIN, 0});
        if (in_pipe[1] >= 0) fds.push_back({in_pipe[1], POLLOUT, 0});
        poll(fds.data(), fds.size(), -1);
        for (const auto& p : fds) {
            if (!p.revents) continue;
            if (p.fd == in_pipe[1]) {
                ssize_t n = write(in_pipe[1], input.data() + written, input.size() - written);
                if (n > 0) written += static_cast<size_t>(n);
                // Stdin is closed once every byte is written or a write fails, which gives the
                // child EOF.
                if (n < 0 || written == input.size()) {
                    close(in_pipe[1]);
                    in_pipe[1] = -1;
                }
                continue;
            }
            ssize_t n = read(p.fd, buf, sizeof buf);
            // A read of 0 or an error marks that stream finished.
            if (n <= 0) {
                (p.fd == out_pipe[0] ? out_open : err_open) = false;
            } else {
                (p.fd == out_pipe[0] ? result.out : result.err).append(buf, static_cast<size_t>(n));
            }
        }
    }
    if (in_pipe[1] >= 0) close(in_pipe[1]);
    close(out_pipe[0]);
    close(err_pipe[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // A normal exit gives its own status; death by signal gives 128 plus the signal number, for
    // example 128 + 9 = 137 for SIGKILL.
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

CommandResult run_python(const std::string& script, const std::string& input) {
    // The directory and script are removed when this function returns, after the command has
    // finished.
    TempDir dir;
    write_file(dir / "script.py", script);
    return run_command({"/usr/bin/python3", (dir / "script.py").string()}, input);
}

// Writes each string as lowercase hex, two digits per byte and one line per string; byte 0x3A
// becomes "3a", and an empty string yields a bare newline.
std::string hex_lines(const std::vector<std::string>& byte_strings) {
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string out;
    for (const auto& bytes : byte_strings) {
        for (unsigned char c : bytes) {
            out += DIGITS[c >> 4];
            out += DIGITS[c & 0xF];
        }
        out += '\n';
    }
    return out;
}

// Both values come from macros set by the build configuration.
std::string tallowmere_binary() { return TALLOWMERE_BINARY; }
std::filesystem::path source_dir() { return TALLOWMERE_SOURCE_DIR; }

}  // namespace tallowmere::testing
