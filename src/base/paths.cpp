/*
 * Turns command-line paths into absolute, link-resolved forms and finds the home and cache
 * directories, following Python's posixpath rules. normalize_path expands a leading tilde with
 * expand_user, joins a relative result onto the working directory, then hands it to resolve_links,
 * which walks it one component at a time using split_path, join_path and a map of the links
 * already met. home_path and user_cache_directory both start from home_directory.
 */
#include "base/paths.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string_view>


namespace fs = std::filesystem;

namespace tallowmere {

std::string home_directory() {
    // As os.path.expanduser("~"): $HOME whenever it is set, trailing slashes
    // dropped, "/" when nothing is left.
    std::string home;
    // A set but empty $HOME still wins over the password database and ends up as "/".
    if (const char* env = std::getenv("HOME")) home = env;
    else if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) home = pw->pw_dir;
    while (!home.empty() && home.back() == '/') home.pop_back();
    return home.empty() ? "/" : home;
}

std::string home_path(const std::vector<std::string>& parts) {
    const std::string home = home_directory();
    // home_directory never returns an empty string, so home[0] is always there; a relative $HOME
    // gets no leading slash.
    std::string out = home[0] == '/' ? "/" : "";
    auto add = [&out](std::string_view part) {
        if (part.empty() || part == ".") return;
        if (!out.empty() && out.back() != '/') out += '/';
        out += part;
    };
    // Looping while start <= size visits the piece after the last slash as well; the empty pieces
    // from doubled or trailing slashes are skipped by add.
    for (size_t start = 0; start <= home.size();) {
        size_t slash = std::min(home.find('/', start), home.size());
        add(std::string_view(home).substr(start, slash - start));
        start = slash + 1;
    }
    for (const std::string& part : parts) add(part);
    return out;
}

std::string user_cache_directory() {
    // A relative $XDG_CACHE_HOME is to be ignored, as the XDG rules say.
    const char* env = std::getenv("XDG_CACHE_HOME");
    std::string base = env && env[0] == '/' ? std::string(env) : home_directory() + "/.cache";
    while (!base.empty() && base.back() == '/') base.pop_back();
    // A home of "/" gives "//.cache", which is cut to "/.cache".
    if (base.starts_with("//.cache")) base.erase(0, 1);  // a home of "/"
    return base + "/tallowmere";
}

namespace {

std::string expand_user(const std::string& path) {
    if (path.empty() || path[0] != '~') return path;
    size_t slash = path.find('/');
    // "~bob/x" gives user "bob" and rest "/x"; a bare "~" gives an empty user and an empty rest.
    std::string user = path.substr(1, slash == std::string::npos ? std::string::npos : slash - 1);
    std::string rest = slash == std::string::npos ? "" : path.substr(slash);
    if (user.empty()) return home_directory() + rest;
    const passwd* pw = getpwnam(user.c_str());
    if (!pw || !pw->pw_dir) return path;  // an unknown user stays as written
    return std::string(pw->pw_dir) + rest;
}

// posixpath.join and posixpath.split.
std::string join_path(const std::string& a, const std::string& b) {
    if (!b.empty() && b[0] == '/') return b;
    std::string out = a;
    if (!out.empty() && out.back() != '/') out.push_back('/');
    out.append(b);
    return out;
}

std::pair<std::string, std::string> split_path(const std::string& path) {
    size_t slash = path.rfind('/');
    std::string head = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    std::string tail = slash == std::string::npos ? path : path.substr(slash + 1);
    // A head made only of slashes, such as "/" or "//", is kept whole; "/a/b" splits into "/a" and
    // "b", "/a" into "/" and "a".
    if (head.find_first_not_of('/') != std::string::npos)
        while (!head.empty() && head.back() == '/') head.pop_back();
    return {head, tail};
}

// Python's os.path.realpath without strict: `rest` is walked component by
// component onto `path`, resolving every symbolic link met, also one whose
// target does not exist, and `..` against what is resolved so far. A link
// loop stops the walk: the rest is appended as it stands (false).
bool resolve_links(std::string& path, std::string rest, std::map<std::string, std::optional<std::string>>& seen) {
    if (!rest.empty() && rest[0] == '/') {
        rest.erase(0, 1);
        path.assign(1, '/');
    }
    while (!rest.empty()) {
        size_t slash = rest.find('/');
        std::string name = rest.substr(0, slash);
        rest = slash == std::string::npos ? "" : rest.substr(slash + 1);
        if (name.empty() || name == ".") continue;
        if (name == "..") {
            if (path.empty()) {
                path = "..";
            } else {
                auto [head, tail] = split_path(path);
                // A tail of ".." means the path is already a chain of ".." above a relative start,
                // so one more is added: ".." becomes "../..".
                path = tail == ".." ? join_path(join_path(head, ".."), "..") : head;
            }
            continue;
        }
        std::string next = join_path(path, name);
        struct stat st {};
        if (lstat(next.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            path = next;
            continue;
        }
        // A link mapped to a path was resolved earlier and is reused; one mapped to nullopt is
        // still being resolved further up the recursion, so meeting it again is a loop.
        if (auto it = seen.find(next); it != seen.end()) {
            if (it->second) {
                path = *it->second;
                continue;
            }
            path = join_path(next, rest);
            return false;
        }
        // The mark must be set before the recursion, or a loop would recurse without end.
        seen[next] = std::nullopt;
        std::error_code ec;
        std::string target = fs::read_symlink(next, ec).string();
        // A link whose target cannot be read is kept as an ordinary component.
        if (ec) {
            path = next;
            continue;
        }
        // `path` still holds the link's parent here, so a relative target resolves from there; an
        // absolute one resets it to "/".
        if (!resolve_links(path, target, seen)) {
            path = join_path(path, rest);
            return false;
        }
        seen[next] = path;
    }
    return true;
}

}  // namespace

std::string normalize_path(const std::string& path) {
    std::string p = expand_user(path);
    if (p.empty() || p[0] != '/') p = join_path(fs::current_path().string(), p);
    std::string resolved = "/";
    std::map<std::string, std::optional<std::string>> seen;
    resolve_links(resolved, p, seen);
    // resolve_links can leave the rest of a loop unresolved, with "." and ".." still in it;
    // lexically_normal removes those.
    std::string out = fs::path(resolved).lexically_normal().string();
    while (out.size() > 1 && out.back() == '/') out.pop_back();
    return out;
}

std::string path_name(const std::string& path) {
    std::string p = path;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    size_t slash = p.rfind('/');
    return slash == std::string::npos ? p : p.substr(slash + 1);
}

std::string path_suffix(const std::string& path) {
    std::string name = path_name(path);
    size_t dot = name.rfind('.');
    // ".bashrc" and "a." both have no suffix.
    if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) return "";
    return name.substr(dot);
}

}  // namespace tallowmere
