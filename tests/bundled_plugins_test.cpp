// The bundled parser plug-ins and sample statements, checked with Debian's
// python3 and pdftotext: the plug-ins' own unit tests, and every sample read
// by the intended plug-in and equal to its hand-typed answer sheet.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "test_support.h"

namespace tallowmere {
namespace {

using testing::run_command;
using testing::source_dir;
using testing::tallowmere_binary;
using testing::TempDir;

TEST(BundledPlugins, PluginUnitTestsPass) {
    auto result = run_command({"/usr/bin/python3", "-B", "-m", "pytest", "-q", "-p", "no:cacheprovider",
                               "--import-mode=importlib", (source_dir() / "parser_registry").string()});
    EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
    EXPECT_NE(result.out.find(" passed"), std::string::npos) << result.out;
    EXPECT_EQ(result.out.find("failed"), std::string::npos) << result.out;
}

TEST(BundledPlugins, SamplesMatchTheirAnswerSheets) {
    auto result = run_command({"/usr/bin/python3", "-B", (source_dir() / "examples" / "check_plugins.py").string()});
    EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
    // The mismatch sample differs by design: one typo and one pending row.
    EXPECT_NE(result.out.find("mismatch/checking_2026_03.csv: 17 of 19 rows match, 18 parsed"), std::string::npos)
        << result.out;
    EXPECT_TRUE(result.out.ends_with("\nOK\n")) << result.out;
}

// Python 3.11.2's re, which plug-ins run on, gets possessive quantifiers and
// atomic groups wrong; the bundled plug-ins and the scaffold's stub are what
// plug-in authors start from.
TEST(BundledPlugins, UseNoPossessiveQuantifiersOrAtomicGroups) {
    TempDir tmp;
    auto scaffold = run_command({tallowmere_binary(), "scaffold", "acme_bank_checking", "--institution", "ACME Bank",
                                 "--account-type", "checking", "--registry", (tmp / "registry").string()});
    ASSERT_EQ(scaffold.exit_code, 0) << scaffold.out << scaffold.err;

    std::vector<std::string> modules;
    for (const auto& package : std::filesystem::directory_iterator(source_dir() / "parser_registry")) {
        auto module = package.path() / "parser.py";
        if (std::filesystem::exists(module)) modules.push_back(module.string());
    }
    std::sort(modules.begin(), modules.end());
    ASSERT_EQ(modules.size(), 4u);
    modules.push_back((tmp / "registry" / "acme_bank_checking" / "parser.py").string());

    std::vector<std::string> argv{"/usr/bin/python3", "-B", (source_dir() / "tests" / "plain_regex_check.py").string()};
    argv.insert(argv.end(), modules.begin(), modules.end());
    argv.push_back("--statements");
    for (const char* folder : {"statements", "mismatch"})
        for (const auto& entry : std::filesystem::directory_iterator(source_dir() / "examples" / folder))
            if (entry.path().extension() == ".pdf") argv.push_back(entry.path().string());
    auto result = run_command(argv);
    EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
    EXPECT_EQ(std::count(result.out.begin(), result.out.end(), '\n'), 5) << result.out;
}

}  // namespace
}  // namespace tallowmere
