/*
 * Resolves user-given paths to absolute, normalized strings and takes the last component of a
 * path. normalize_path expands a leading tilde through expand_user, joins relative paths to the
 * working directory, then resolves them with weakly_canonical.
 */
#include "paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

namespace fs = std::filesystem;

namespace tallowmere {

std::string home_directory() {
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
    return "/";
}

namespace {

std::string expand_user(const std::string& path) {
    if (path.empty() || path[0] != '~') return path;
    size_t slash = path.find('/');
    // "~name/x" gives user "name" and rest "/x"; a bare "~" gives an empty user and empty rest, so
    // it becomes the home directory.
    std::string user = path.substr(1, slash == std::string::npos ? std::string::npos : slash - 1);
    std::string rest = slash == std::string::npos ? "" : path.substr(slash);
    if (user.empty()) return home_directory() + rest;
    const passwd* pw = getpwnam(user.c_str());
    if (!pw || !pw->pw_dir) return path;  // an unknown user stays as written
    return std::string(pw->pw_dir) + rest;
}

}  // namespace

std::string normalize_path(const std::string& path) {
    fs::path p(expand_user(path));
    if (p.is_relative()) p = fs::current_path() / p;
    std::error_code ec;
    fs::path resolved = fs::weakly_canonical(p, ec);
    // If resolution fails, only lexical normalization is applied, with no symlinks resolved.
    if (ec) resolved = p.lexically_normal();
    std::string out = resolved.string();
    while (out.size() > 1 && out.back() == '/') out.pop_back();
    return out;
}

std::string path_name(const std::string& path) {
    std::string p = path;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    // Examples: "a/b/" gives "b", "file" stays "file", and "/" gives an empty name.
    size_t slash = p.rfind('/');
    return slash == std::string::npos ? p : p.substr(slash + 1);
}

}  // namespace tallowmere
