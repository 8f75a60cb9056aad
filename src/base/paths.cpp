#include "base/paths.h"

#include <dirent.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string_view>

#include "base/error.h"

namespace fs = std::filesystem;

namespace tallowmere {

std::string home_directory() {
    // As os.path.expanduser("~"): $HOME whenever it is set, trailing slashes
    // dropped, "/" when nothing is left.
    std::string home;
    if (const char* env = std::getenv("HOME")) home = env;
    else if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) home = pw->pw_dir;
    while (!home.empty() && home.back() == '/') home.pop_back();
    return home.empty() ? "/" : home;
}

std::string home_path(const std::vector<std::string>& parts) {
    const std::string home = home_directory();
    std::string out = home[0] == '/' ? "/" : "";
    auto add = [&out](std::string_view part) {
        if (part.empty() || part == ".") return;
        if (!out.empty() && out.back() != '/') out += '/';
        out += part;
    };
    for (size_t start = 0; start <= home.size();) {
        size_t slash = std::min(home.find('/', start), home.size());
        add(std::string_view(home).substr(start, slash - start));
        start = slash + 1;
    }
    for (const std::string& part : parts) add(part);
    return out;
}

namespace {

std::string expand_user(const std::string& path) {
    if (path.empty() || path[0] != '~') return path;
    size_t slash = path.find('/');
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
        if (auto it = seen.find(next); it != seen.end()) {
            if (it->second) {
                path = *it->second;
                continue;
            }
            path = join_path(next, rest);
            return false;
        }
        seen[next] = std::nullopt;
        std::error_code ec;
        std::string target = fs::read_symlink(next, ec).string();
        if (ec) {
            path = next;
            continue;
        }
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
    if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) return "";
    return name.substr(dot);
}

}  // namespace tallowmere

// ---- input discovery ----
//
// The glob follows Python's pathlib.Path.glob (3.11) with fnmatch's patterns:
// case-sensitive, `*` matching a leading dot, `**` matching the directory itself
// and every real sub-directory below it (symbolic links to directories are not
// descended), and unreadable directories contributing nothing.

namespace tallowmere {

namespace {

// File names decoded as Python decodes them (UTF-8 with surrogateescape), so
// matching and ordering work on the same code points as Python's.
std::u32string decode_name(std::string_view bytes) {
    std::u32string out;
    size_t i = 0;
    const size_t n = bytes.size();
    auto byte = [&](size_t k) { return static_cast<unsigned char>(bytes[k]); };
    while (i < n) {
        unsigned char b = byte(i);
        size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
        char32_t cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
        bool ok = len > 0 && i + len <= n;
        for (size_t k = 1; ok && k < len; ++k) {
            if ((byte(i + k) & 0xC0) != 0x80) ok = false;
            else cp = (cp << 6) | (byte(i + k) & 0x3F);
        }
        // Overlong forms, surrogates and values beyond U+10FFFF are not UTF-8.
        if (ok && ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) ||
                   (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF))
            ok = false;
        if (ok) {
            out.push_back(cp);
            i += len;
        } else {
            out.push_back(0xDC00 + b);
            ++i;
        }
    }
    return out;
}

// One path component of a pattern, as fnmatch.translate reads it.
class NamePattern {
public:
    explicit NamePattern(const std::u32string& pattern) { compile(pattern); }

    bool matches(const std::u32string& name) const {
        // Every token but `*` matches exactly one character: the classic
        // backtracking over the last star suffices.
        size_t t = 0, c = 0;
        size_t star_token = std::string::npos, star_char = 0;
        while (c < name.size()) {
            if (t < m_tokens.size() && m_tokens[t].kind == Kind::Star) {
                star_token = t++;
                star_char = c;
            } else if (t < m_tokens.size() && matches_one(m_tokens[t], name[c])) {
                ++t;
                ++c;
            } else if (star_token != std::string::npos) {
                t = star_token + 1;
                c = ++star_char;
            } else {
                return false;
            }
        }
        while (t < m_tokens.size() && m_tokens[t].kind == Kind::Star) ++t;
        return t == m_tokens.size();
    }

private:
    enum class Kind { Literal, Any, Star, Set, Never };
    struct Token {
        Kind kind;
        char32_t literal = 0;
        bool negated = false;
        std::vector<std::pair<char32_t, char32_t>> ranges;
    };

    static bool matches_one(const Token& token, char32_t c) {
        switch (token.kind) {
        case Kind::Literal: return c == token.literal;
        case Kind::Any: return true;
        case Kind::Set: {
            bool in = std::any_of(token.ranges.begin(), token.ranges.end(),
                                  [c](const auto& r) { return r.first <= c && c <= r.second; });
            return in != token.negated;
        }
        default: return false;
        }
    }

    void compile(const std::u32string& pat) {
        const size_t n = pat.size();
        size_t i = 0;
        while (i < n) {
            char32_t c = pat[i++];
            if (c == U'*') {
                if (m_tokens.empty() || m_tokens.back().kind != Kind::Star) m_tokens.push_back({Kind::Star});
            } else if (c == U'?') {
                m_tokens.push_back({Kind::Any});
            } else if (c == U'[') {
                size_t j = i;
                if (j < n && pat[j] == U'!') ++j;
                if (j < n && pat[j] == U']') ++j;
                while (j < n && pat[j] != U']') ++j;
                if (j >= n) {
                    m_tokens.push_back({Kind::Literal, U'['});
                } else {
                    m_tokens.push_back(compile_set(pat, i, j));
                    i = j + 1;
                }
            } else {
                m_tokens.push_back({Kind::Literal, c});
            }
        }
    }

    // The set pat[i, j) (without its brackets): fnmatch splits it at the
    // hyphens that make ranges and drops empty ranges such as z-a.
    static Token compile_set(const std::u32string& pat, size_t i, size_t j) {
        std::vector<std::u32string> chunks;
        std::u32string stuff = pat.substr(i, j - i);
        if (stuff.find(U'-') == std::u32string::npos) {
            chunks.push_back(stuff);
        } else {
            size_t k = pat[i] == U'!' ? i + 2 : i + 1;
            while (true) {
                size_t hyphen = k < j ? pat.find(U'-', k) : std::u32string::npos;
                if (hyphen == std::u32string::npos || hyphen >= j) break;
                chunks.push_back(pat.substr(i, hyphen - i));
                i = hyphen + 1;
                k = hyphen + 3;
            }
            std::u32string chunk = pat.substr(i, j - i);
            if (!chunk.empty()) chunks.push_back(chunk);
            else chunks.back() += U'-';
            for (size_t m = chunks.size() - 1; m > 0; --m) {
                if (!chunks[m - 1].empty() && !chunks[m].empty() && chunks[m - 1].back() > chunks[m].front()) {
                    chunks[m - 1] = chunks[m - 1].substr(0, chunks[m - 1].size() - 1) + chunks[m].substr(1);
                    chunks.erase(chunks.begin() + static_cast<long>(m));
                }
            }
        }
        // The set as the regular expression sees it: the chunks' characters
        // are literal, and a hyphen between two chunks joins a range.
        struct Item {
            char32_t c;
            bool range_mark;
        };
        std::vector<Item> items;
        for (size_t m = 0; m < chunks.size(); ++m) {
            if (m > 0) items.push_back({U'-', true});
            for (char32_t c : chunks[m]) items.push_back({c, false});
        }
        Token token{Kind::Set};
        if (items.empty()) return Token{Kind::Never};
        size_t p = 0;
        if (!items[0].range_mark && items[0].c == U'!') {
            if (items.size() == 1) return Token{Kind::Any};
            token.negated = true;
            p = 1;
        }
        while (p < items.size()) {
            char32_t lo = items[p++].c;
            if (p + 1 < items.size() && items[p].range_mark) {
                char32_t hi = items[p + 1].c;
                p += 2;
                if (lo <= hi) token.ranges.emplace_back(lo, hi);
            } else {
                token.ranges.emplace_back(lo, lo);
            }
        }
        return token;
    }

    std::vector<Token> m_tokens;
};

struct DirEntry {
    std::string name;
    bool is_dir = false;       // following symbolic links
    bool is_symlink = false;
};

// The entries of a directory; none when it cannot be read.
std::vector<DirEntry> list_directory(const std::string& dir) {
    std::vector<DirEntry> entries;
    DIR* handle = opendir(dir.c_str());
    if (!handle) return entries;
    while (const dirent* ent = readdir(handle)) {
        std::string name = ent->d_name;
        if (name == "." || name == "..") continue;
        DirEntry entry{name};
        if (ent->d_type == DT_DIR) {
            entry.is_dir = true;
        } else if (ent->d_type == DT_LNK || ent->d_type == DT_UNKNOWN) {
            std::string full = dir + "/" + name;
            struct stat st {};
            if (lstat(full.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) entry.is_symlink = true;
            entry.is_dir = stat(full.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
        }
        entries.push_back(std::move(entry));
    }
    closedir(handle);
    return entries;
}

bool is_directory(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool exists(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

std::string child(const std::string& parent, const std::string& name) {
    return parent == "/" ? "/" + name : parent + "/" + name;
}

// The pattern's components as pathlib reads them: empty and "." components
// dropped; a trailing slash asks for directories only.
struct PatternParts {
    std::vector<std::string> parts;
    bool directories_only = false;
};

PatternParts pattern_parts(const std::string& pattern) {
    if (pattern.empty()) throw Error("Unacceptable pattern: ''");
    if (pattern[0] == '/') throw Error("Non-relative patterns are unsupported");
    PatternParts result;
    size_t start = 0;
    while (start <= pattern.size()) {
        size_t slash = pattern.find('/', start);
        if (slash == std::string::npos) slash = pattern.size();
        std::string part = pattern.substr(start, slash - start);
        if (!part.empty() && part != ".") {
            if (part != "**" && part.find("**") != std::string::npos)
                throw Error("Invalid pattern: '**' can only be an entire path component");
            result.parts.push_back(part);
        }
        start = slash + 1;
    }
    result.directories_only = pattern.back() == '/';
    return result;
}

class Glob {
public:
    explicit Glob(PatternParts pattern)
        : m_parts(std::move(pattern.parts)), m_directories_only(pattern.directories_only) {
        for (const auto& part : m_parts) m_patterns.emplace_back(decode_name(part));
    }

    // Every path below `dir` that the parts from `index` on select, appended
    // together with its components relative to the glob's start.
    void select(const std::string& dir, std::vector<std::u32string>& relative, size_t index,
                std::vector<std::pair<std::vector<std::u32string>, std::string>>& out) const {
        if (index == m_parts.size()) {
            out.emplace_back(relative, dir);
            return;
        }
        const std::string& part = m_parts[index];
        const bool dironly = index + 1 < m_parts.size() || m_directories_only;
        if (part == "**") {
            select_recursive(dir, relative, index, out);
        } else if (part.find_first_of("*?[") != std::string::npos) {
            for (const auto& entry : list_directory(dir)) {
                if (dironly && !entry.is_dir) continue;
                std::u32string name = decode_name(entry.name);
                if (!m_patterns[index].matches(name)) continue;
                relative.push_back(name);
                select(child(dir, entry.name), relative, index + 1, out);
                relative.pop_back();
            }
        } else {
            std::string path = child(dir, part);
            if (dironly ? is_directory(path) : exists(path)) {
                relative.push_back(decode_name(part));
                select(path, relative, index + 1, out);
                relative.pop_back();
            }
        }
    }

private:
    // `**`: the directory itself, then each real sub-directory, depth first.
    void select_recursive(const std::string& dir, std::vector<std::u32string>& relative, size_t index,
                          std::vector<std::pair<std::vector<std::u32string>, std::string>>& out) const {
        select(dir, relative, index + 1, out);
        for (const auto& entry : list_directory(dir)) {
            if (!entry.is_dir || entry.is_symlink) continue;
            relative.push_back(decode_name(entry.name));
            select_recursive(child(dir, entry.name), relative, index, out);
            relative.pop_back();
        }
    }

    std::vector<std::string> m_parts;
    bool m_directories_only;
    std::vector<NamePattern> m_patterns;
};

}  // namespace

std::vector<std::string> collect_pdf_files(const std::string& input_path, const std::string& pattern) {
    struct stat st {};
    if (stat(input_path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return {input_path};

    PatternParts parts = pattern_parts(pattern);
    std::vector<std::pair<std::vector<std::u32string>, std::string>> found;
    if (is_directory(input_path)) {
        std::vector<std::u32string> relative;
        Glob(std::move(parts)).select(input_path, relative, 0, found);
    }
    std::sort(found.begin(), found.end());
    found.erase(std::unique(found.begin(), found.end()), found.end());
    std::vector<std::string> paths;
    for (auto& [components, path] : found) paths.push_back(std::move(path));
    return paths;
}

}  // namespace tallowmere
