#pragma once
// auto_categorize remembered for one pass over the rows: statements repeat
// their descriptions (the same shop, the same transfer), and matching a
// description tries every pattern of every rule until one is found.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/categories.h"

namespace tallowmere {

class CategoryMemo {
public:
    // The rules must outlive the memo and stay unchanged while it is used.
    explicit CategoryMemo(const std::vector<CategoryRule>& rules) : m_rules(rules) {}

    // auto_categorize(description, rules). The reference stays valid for the
    // memo's life.
    const std::string& categorize(std::string_view description) {
        auto found = m_results.find(description);
        if (found != m_results.end()) return found->second;
        return m_results.emplace(std::string(description), auto_categorize(description, m_rules)).first->second;
    }

private:
    struct Hash {
        using is_transparent = void;
        size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };
    const std::vector<CategoryRule>& m_rules;
    std::unordered_map<std::string, std::string, Hash, std::equal_to<>> m_results;
};

}  // namespace tallowmere
