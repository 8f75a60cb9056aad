// Crash-consistent outputs: the real `parse` is killed (SIGKILL, no chance to
// clean up) at many moments of its run, and every time the ledger and the
// report are the whole file of the previous run or the whole file of this
// one, never empty, cut short or mixed; a run that ends normally leaves no
// temporary file.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "adapters/ledger.h"
#include "test_support.h"

namespace tallowmere {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

constexpr int ROWS_PER_STATEMENT = 8000;
constexpr int STATEMENTS = 3;

// Every row carries the run's tag, so that two runs' ledgers differ and a
// ledger mixed from both shows.
const std::string PLUGIN =
    "import os\n\n\ndef detect(full_text):\n    return 1.0\n\n\n"
    "def parse(full_text, source_file):\n"
    "    row = {'post_date': '2026-03-02', 'description': 'Coffee ' + os.environ['RUN_TAG'], 'amount': -4.5}\n"
    "    return {'transactions': [row] * " +
    std::to_string(ROWS_PER_STATEMENT) + "}\n";

class KillSandbox {
public:
    KillSandbox() {
        write_file(m_dir / "registry/tagged/manifest.yaml", "parser_id: tagged\nversion: \"1\"\nconfidence_threshold: 0.5\n");
        write_file(m_dir / "registry/tagged/parser.py", PLUGIN);
        fs::create_directories(m_dir / "in");
        for (int i = 0; i < STATEMENTS; ++i) {
            // Built in steps: GCC 12 warns of an overlap (-Wrestrict) that
            // is not there in "s" + to_string(i) + ".pdf".
            std::string name = std::to_string(i);
            name.insert(name.begin(), 's');
            name += ".pdf";
            fs::copy_file(testing::source_dir() / "tests/fixtures/statements/tiny_2026_03.pdf", m_dir / "in" / name);
        }
    }
    const fs::path& path() const { return m_dir.path(); }

    // Starts `parse` writing `ledger` with the rows tagged `tag`.
    pid_t start(const std::string& ledger, const std::string& tag) const {
        std::vector<std::string> argv = {"/usr/bin/env", "HOME=" + path().string(), "RUN_TAG=" + tag,
                                         testing::tallowmere_binary(), "parse", "in", "--registry", "registry", "-o",
                                         ledger};
        pid_t pid = ::fork();
        if (pid == 0) {
            int null = ::open("/dev/null", O_RDWR);
            ::dup2(null, 1);
            ::dup2(null, 2);
            if (::chdir(path().c_str()) != 0) _exit(127);
            std::vector<char*> args;
            for (auto& a : argv) args.push_back(a.data());
            args.push_back(nullptr);
            ::execv(args[0], args.data());
            _exit(127);
        }
        return pid;
    }

    // Runs to the end; the exit status.
    int run(const std::string& ledger, const std::string& tag) const {
        int status = 0;
        ::waitpid(start(ledger, tag), &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // The tag of the whole ledger at `ledger`; fails the test for a ledger
    // that is missing, cut short or mixed.
    std::string ledger_tag(const std::string& ledger) const {
        std::vector<CanonicalTransaction> rows;
        try {
            rows = read_transactions((path() / ledger).string());
        } catch (const std::exception& e) {
            ADD_FAILURE() << ledger << " cannot be read: " << e.what();
            return "";
        }
        EXPECT_EQ(rows.size(), size_t{ROWS_PER_STATEMENT} * STATEMENTS) << ledger;
        if (rows.empty()) return "";
        for (const CanonicalTransaction& row : rows) {
            if (row.description != rows.front().description) {
                ADD_FAILURE() << ledger << " mixes " << rows.front().description << " and " << row.description;
                break;
            }
        }
        return rows.front().description.substr(7);
    }

    // The report as JSON; fails the test for one that is not whole.
    void expect_whole_report(const std::string& report) const {
        nlohmann::json document = nlohmann::json::parse(testing::read_file(path() / report), nullptr, false);
        ASSERT_FALSE(document.is_discarded()) << report << " is not whole";
        EXPECT_EQ(document["total_rows_exported"], ROWS_PER_STATEMENT * STATEMENTS) << report;
    }

    // Writers' temporary files in the sandbox's top directory.
    std::vector<std::string> temporaries() const {
        std::vector<std::string> found;
        for (const auto& entry : fs::directory_iterator(path())) {
            std::string name = entry.path().filename().string();
            if (name.find(".tmp-") != std::string::npos) found.push_back(name);
        }
        return found;
    }

    void remove_temporaries() const {
        for (const std::string& name : temporaries()) fs::remove(path() / name);
    }

private:
    TempDir m_dir;
};

TEST(CrashConsistency, KilledParseLeavesTheOldLedgerOrTheNewOne) {
    for (const std::string ledger : {"out.csv", "out.xlsx"}) {
        KillSandbox box;
        const std::string report = "out_report.json";
        ASSERT_EQ(box.run(ledger, "0"), 0) << ledger;
        ASSERT_EQ(box.ledger_tag(ledger), "0");
        EXPECT_EQ(box.temporaries(), std::vector<std::string>{}) << ledger;

        // How long a whole run takes: kills are spread over its second half,
        // where the files are written, and a little beyond.
        const auto begin = std::chrono::steady_clock::now();
        ASSERT_EQ(box.run(ledger, "1"), 0) << ledger;
        const auto whole = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - begin);
        std::string current = box.ledger_tag(ledger);
        ASSERT_EQ(current, "1");

        std::mt19937 random(20);
        std::uniform_int_distribution<long> delay(whole.count() / 2, whole.count() * 11 / 10);
        int replaced = 0, kept = 0, cut_mid_write = 0;
        // Under a sanitizer a run is several times slower: fewer kills keep
        // the test within its time, each still at a random moment.
        const int kills = testing::under_sanitizer() ? (ledger == "out.csv" ? 4 : 3) : (ledger == "out.csv" ? 16 : 10);
        for (int i = 0; i < kills; ++i) {
            const std::string tag = std::to_string(i + 2);
            pid_t pid = box.start(ledger, tag);
            std::this_thread::sleep_for(std::chrono::microseconds(delay(random)));
            ::kill(pid, SIGKILL);
            int status = 0;
            ASSERT_EQ(::waitpid(pid, &status, 0), pid);
            const std::string found = box.ledger_tag(ledger);
            EXPECT_TRUE(found == current || found == tag) << ledger << ": " << found << " after run " << tag;
            (found == tag ? replaced : kept) += 1;
            current = found;
            box.expect_whole_report(report);
            // A run killed while writing leaves its temporary file behind,
            // as nothing can remove it; the next run is not disturbed by it.
            if (!box.temporaries().empty()) ++cut_mid_write;
            box.remove_temporaries();
        }
        std::printf("[ killed   ] %s: %d kills, ledger kept %d times, replaced %d times, %d cut while writing\n",
                    ledger.c_str(), kills, kept, replaced, cut_mid_write);

        ASSERT_EQ(box.run(ledger, "last"), 0) << ledger;
        EXPECT_EQ(box.ledger_tag(ledger), "last");
        box.expect_whole_report(report);
        EXPECT_EQ(box.temporaries(), std::vector<std::string>{}) << ledger;
    }
}

}  // namespace
}  // namespace tallowmere
