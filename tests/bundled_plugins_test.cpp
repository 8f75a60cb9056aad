// The bundled parser plug-ins and sample statements, checked with Debian's
// python3 and pdftotext: the plug-ins' own unit tests, and every sample read
// by the intended plug-in and equal to its hand-typed answer sheet.
#include <gtest/gtest.h>

#include <string>

#include "test_support.h"

namespace tallowmere {
namespace {

using testing::run_command;
using testing::source_dir;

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

}  // namespace
}  // namespace tallowmere
