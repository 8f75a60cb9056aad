#include "base/paths.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace tallowmere {
namespace {

// Sets (or, with nullopt, unsets) an environment variable for one scope.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::optional<std::string>& value) : m_name(name) {
        if (const char* old = std::getenv(name)) m_old = old;
        if (value) ::setenv(name, value->c_str(), 1);
        else ::unsetenv(name);
    }
    ~ScopedEnv() {
        if (m_old) ::setenv(m_name, m_old->c_str(), 1);
        else ::unsetenv(m_name);
    }

private:
    const char* m_name;
    std::optional<std::string> m_old;
};

// $XDG_CACHE_HOME when it is absolute, else ~/.cache.
TEST(Paths, UserCacheDirectory) {
    struct Case {
        std::optional<std::string> xdg;
        std::string home;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {std::nullopt, "/home/ann", "/home/ann/.cache/tallowmere"},
        {"", "/home/ann", "/home/ann/.cache/tallowmere"},
        {"relative/cache", "/home/ann", "/home/ann/.cache/tallowmere"},
        {"/var/cache/ann", "/home/ann", "/var/cache/ann/tallowmere"},
        {"/var/cache/ann//", "/home/ann", "/var/cache/ann/tallowmere"},
        {std::nullopt, "/home/ann/", "/home/ann/.cache/tallowmere"},
        {std::nullopt, "/", "/.cache/tallowmere"},
    };
    for (const Case& c : cases) {
        ScopedEnv xdg("XDG_CACHE_HOME", c.xdg);
        ScopedEnv home("HOME", c.home);
        EXPECT_EQ(user_cache_directory(), c.expected) << c.xdg.value_or("(unset)") << " " << c.home;
    }
}

}  // namespace
}  // namespace tallowmere
