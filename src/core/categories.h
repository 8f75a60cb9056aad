#pragma once
// Category rules: the built-in table, rule files in YAML, their merging into
// one list in matching order, matching a description, and saving or deleting
// the user's own rule files.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/paths.h"

namespace tallowmere {

// One rule pattern, compiled once for case-insensitive search. Patterns are
// written in the dialect of Python's `re` and mean what they mean there.
class RulePattern {
public:
    // Throws Error (ErrorKind::BadInput) with the engine's description of the
    // fault when the pattern cannot be compiled.
    static RulePattern compile(const std::string& source);

    // The pattern as written (for terms, the escaped term).
    const std::string& source() const;
    // Whether the pattern is found anywhere in `text`, ignoring case. A
    // pattern that exceeds the match limit counts as not found.
    bool search(std::string_view text) const;
    // The same for text known to be valid UTF-8 (checked once for many patterns).
    bool search_valid_utf8(std::string_view text) const;

    struct Impl;

private:
    friend class CombinedPatterns;
    explicit RulePattern(std::shared_ptr<const Impl> impl) : m_impl(std::move(impl)) {}
    std::shared_ptr<const Impl> m_impl;
};

// All patterns of one rule searched in one pass: a quicker road to the same
// answer, made when a rule is loaded.
class CombinedPatterns;

struct CategoryRule {
    std::string name;
    int64_t priority = 50;
    std::vector<RulePattern> patterns;  // empty for a manual-only category
    std::vector<std::string> terms;     // the plain terms, when defined by terms
    std::string source = "builtin";     // "user", "registry" or "builtin"
    // Set by loading. auto_categorize uses it only while `patterns` holds the
    // patterns it was made from, and otherwise tries them one by one.
    std::shared_ptr<const CombinedPatterns> combined;
};

// One entry of the built-in table.
struct CategorySpec {
    std::string_view name;
    int64_t priority;
    std::vector<std::string_view> patterns;
};

// The thirteen built-in rules, in table order.
const std::vector<CategorySpec>& default_specs();

// DEFAULT_USER_REGISTRY_DIR: .config/tallowmere/categories under the home
// directory, as pathlib writes it. Defined here, on the base helper alone, so
// that the command line's help can show it without the rule engine.
inline std::string default_user_registry_dir() { return home_path({".config", "tallowmere", "categories"}); }

// The term as a literal pattern: a backslash before each special character
// and each blank, tab, line feed, carriage return, vertical tab and form feed.
std::string escape_term(std::string_view term);

CategoryRule compile_spec(const CategorySpec& spec);

// The rules of every *.yaml file under `directory`, at any depth, in path
// order. Throws Error naming the file and the cause.
std::vector<CategoryRule> load_rules_from_dir(const std::string& directory, const std::string& source = "registry");

// User rules, registry rules and the built-in rules not replaced by name,
// sorted by priority (highest first, stable). Throws Error as above.
std::vector<CategoryRule> load_category_rules(const std::optional<std::string>& registry_dir,
                                              const std::optional<std::string>& user_registry_dir);

// The name of the first rule with a pattern found in `description`, or "".
std::string auto_categorize(std::string_view description, const std::vector<CategoryRule>& rules);

// The distinct rule names in code-point order.
std::vector<std::string> category_names(const std::vector<CategoryRule>& rules);

// The file-name stem for a category name ("Food & Dining" -> "food_dining").
std::string slugify_category_name(std::string_view name);

// Writes the rule file for `name` in `user_registry_dir` (created if needed),
// replacing it atomically; returns its path. With `terms` given (even empty),
// the patterns are ignored. Throws Error (ErrorKind::IO) with the system's
// reason.
std::string save_user_category_rule(const std::string& user_registry_dir, const std::string& name,
                                    const std::vector<std::string>& patterns, int64_t priority = 65,
                                    const std::optional<std::vector<std::string>>& terms = std::nullopt);

// Removes the user's rule file for `name`; false when there was none.
bool delete_user_category_rule(const std::string& user_registry_dir, const std::string& name);

}  // namespace tallowmere
