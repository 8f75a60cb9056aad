#include "base/glob.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string_view>

#include "base/error.h"
#include "base/fs.h"
#include "base/pytext.h"
#include "base/utf8.h"

// The glob follows Python's pathlib.Path.glob (3.11) with fnmatch's patterns:
// case-sensitive, `*` matching a leading dot, `**` matching the directory itself
// and every real sub-directory below it (symbolic links to directories are not
// descended), and unreadable directories contributing nothing. File names
// are decoded as Python decodes them (UTF-8 with surrogateescape), so matching
// and ordering work on the same code points as Python's.

namespace tallowmere {

namespace {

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
    if (pattern.empty()) throw Error::bad_input("Unacceptable pattern: ''");
    if (pattern[0] == '/') throw Error::bad_input("Non-relative patterns are unsupported");
    PatternParts result;
    size_t start = 0;
    while (start <= pattern.size()) {
        size_t slash = pattern.find('/', start);
        if (slash == std::string::npos) slash = pattern.size();
        std::string part = pattern.substr(start, slash - start);
        if (!part.empty() && part != ".") {
            if (part != "**" && part.find("**") != std::string::npos)
                throw Error::bad_input("Invalid pattern: '**' can only be an entire path component");
            result.parts.push_back(part);
        }
        start = slash + 1;
    }
    // Python 3.11 fails with an IndexError here ("." or "./"); a pattern
    // that names nothing is refused as the empty one is.
    if (result.parts.empty()) throw Error::bad_input("Unacceptable pattern: " + repr_string(pattern));
    result.directories_only = pattern.back() == '/';
    return result;
}

class Glob {
public:
    explicit Glob(PatternParts pattern)
        : m_parts(std::move(pattern.parts)), m_directories_only(pattern.directories_only) {
        for (const auto& part : m_parts) m_patterns.emplace_back(decode_surrogateescape(part));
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
                std::u32string name = decode_surrogateescape(entry.name);
                if (!m_patterns[index].matches(name)) continue;
                relative.push_back(name);
                select(child(dir, entry.name), relative, index + 1, out);
                relative.pop_back();
            }
        } else {
            std::string path = child(dir, part);
            if (dironly ? is_directory(path) : path_exists(path)) {
                relative.push_back(decode_surrogateescape(part));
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
            relative.push_back(decode_surrogateescape(entry.name));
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
