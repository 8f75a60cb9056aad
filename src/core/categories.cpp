#include "core/categories.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <iterator>
#include <limits>
#include <set>

#include "base/error.h"
#include "base/file_io.h"
#include "base/fs.h"
#include "base/pyregex.h"
#include "base/pytext.h"
#include "base/value.h"
#include "base/yaml11.h"

namespace tallowmere {

struct RulePattern::Impl {
    std::string source;
    PyRegex regex;
};

RulePattern RulePattern::compile(const std::string& source) {
    PyRegex regex = PyRegex::compile(source, true);
    return RulePattern(std::make_shared<const Impl>(Impl{source, std::move(regex)}));
}

const std::string& RulePattern::source() const { return m_impl->source; }

bool RulePattern::search(std::string_view text) const { return m_impl->regex.search(text); }

bool RulePattern::search_valid_utf8(std::string_view text) const { return m_impl->regex.search_valid(text); }

class CombinedPatterns {
public:
    // The patterns of `rule` joined, or null when there is nothing to gain
    // (fewer than two) or they cannot be joined.
    static std::shared_ptr<const CombinedPatterns> of(const std::vector<RulePattern>& patterns) {
        if (patterns.size() < 2) return nullptr;
        std::vector<PyRegex> regexes;
        std::vector<const RulePattern::Impl*> members;
        for (const RulePattern& p : patterns) {
            regexes.push_back(p.m_impl->regex);
            members.push_back(p.m_impl.get());
        }
        std::optional<PyRegex> joined = PyRegex::any_of(regexes);
        if (!joined) return nullptr;
        return std::make_shared<const CombinedPatterns>(std::move(*joined), std::move(members));
    }

    CombinedPatterns(PyRegex regex, std::vector<const RulePattern::Impl*> members)
        : m_regex(std::move(regex)), m_members(std::move(members)) {}

    // Whether `patterns` are still the ones joined here, in order.
    bool made_of(const std::vector<RulePattern>& patterns) const {
        if (patterns.size() != m_members.size()) return false;
        for (size_t i = 0; i < patterns.size(); ++i)
            if (patterns[i].m_impl.get() != m_members[i]) return false;
        return true;
    }

    bool search_valid_utf8(std::string_view text) const { return m_regex.search_valid(text); }

private:
    PyRegex m_regex;
    std::vector<const RulePattern::Impl*> m_members;
};

namespace {

constexpr int64_t DEFAULT_PRIORITY = 50;
// Rule files are a few lines each; anything larger is not one.
constexpr off_t MAX_RULE_FILE_BYTES = 1 << 20;
// A value converted to text has at most this many nodes: an alias bomb
// (a list of aliases of lists of aliases...) would expand without end.
constexpr size_t MAX_VALUE_NODES = 100'000;

// What escape_term puts a backslash before, besides the white space below.
constexpr std::string_view TERM_SPECIALS = "()[]{}?*+-|^$\\.&~#";
constexpr std::string_view TERM_BLANKS = " \t\n\r\v\f";

std::string join_path(const std::string& directory, const std::string& name) {
    if (directory.empty()) return name;
    return directory.back() == '/' ? directory + name : directory + "/" + name;
}

// A rule file found under a directory: its path and its path's components
// below that directory, by which the files are ordered.
struct FoundFile {
    std::string path;
    std::vector<std::string> components;
};

// Every entry whose name ends in ".yaml" under `directory`, at any depth, as
// pathlib's rglob finds them: sub-directories are entered unless they are
// symbolic links; directories that cannot be read contribute nothing. An entry
// that is itself a directory is no rule file.
void collect_rule_files(const std::string& directory, std::vector<std::string>& prefix,
                        std::vector<FoundFile>& out) {
    DIR* dir = ::opendir(directory.c_str());
    if (!dir) return;
    std::vector<std::string> names;
    while (struct dirent* entry = ::readdir(dir)) {
        std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(std::move(name));
    }
    ::closedir(dir);
    for (const std::string& name : names) {
        const std::string path = join_path(directory, name);
        struct stat link_st {};
        if (::lstat(path.c_str(), &link_st) != 0) continue;
        bool is_link = S_ISLNK(link_st.st_mode);
        bool is_dir = S_ISDIR(link_st.st_mode) || (is_link && is_directory(path));
        prefix.push_back(name);
        if (is_dir) {
            if (!is_link) collect_rule_files(path, prefix, out);
        } else if (name.size() >= 5 && name.compare(name.size() - 5, 5, ".yaml") == 0) {
            out.push_back(FoundFile{path, prefix});
        }
        prefix.pop_back();
    }
}

// The rule files under `directory` in path order: component by component,
// each by code point (byte order of UTF-8), a prefix first.
std::vector<std::string> rule_files_in_order(const std::string& directory) {
    std::vector<FoundFile> found;
    std::vector<std::string> prefix;
    collect_rule_files(directory, prefix, found);
    std::sort(found.begin(), found.end(),
              [](const FoundFile& a, const FoundFile& b) { return a.components < b.components; });
    std::vector<std::string> paths;
    paths.reserve(found.size());
    for (FoundFile& f : found) paths.push_back(std::move(f.path));
    return paths;
}

// A rule file's bytes. Throws Error: IO when it cannot be opened or read (with
// Python's OSError wording), BadInput when it is not a regular file or is
// larger than a rule file can be. A FIFO is opened without waiting for a writer.
std::string read_rule_file_bytes(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) throw Error::io(os_error_message(errno, path));
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        int err = errno;
        ::close(fd);
        throw Error::io(os_error_message(err, path));
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        throw Error::bad_input("Category rule file is not a regular file: " + path);
    }
    std::string data;
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            int err = errno;
            ::close(fd);
            throw Error::io(os_error_message(err, path));
        }
        if (n == 0) break;
        data.append(buffer, static_cast<size_t>(n));
        if (data.size() > static_cast<size_t>(MAX_RULE_FILE_BYTES)) {
            ::close(fd);
            throw Error::bad_input("Category rule file is larger than 1 MiB (1048576 bytes): " + path);
        }
    }
    ::close(fd);
    return data;
}

// The document of a rule file: a map (an empty document gives an empty one).
// Throws Error naming the file for text that is not UTF-8, not YAML, or a
// document that is not a map.
Value parse_rule_document(const std::string& bytes, const std::string& path) {
    if (auto decode_error = utf8_decode_error(bytes))
        throw Error::bad_input("Category rule file is not valid UTF-8 text: " + path + ": " + *decode_error);
    Value data;
    try {
        data = load_yaml(bytes, path);
    } catch (const Error& e) {
        throw Error::bad_input(e.what());
    }
    if (data.is_null()) return Value::map();
    if (!data.is_map())
        throw Error::bad_input("Category rule file is not a map (found " + data.python_type_name() + "): " + path);
    return data;
}

// Whether `v` has at most `budget` nodes, counted as its text form expands
// them; `budget` is used up as nodes are counted.
bool within_nodes(const Value& v, size_t& budget) {
    if (budget == 0) return false;
    --budget;
    if (v.is_list()) {
        for (const Value& item : v.as_list())
            if (!within_nodes(item, budget)) return false;
    } else if (v.is_map()) {
        for (const auto& [key, item] : v.as_map())
            if (!within_nodes(item, budget)) return false;
    }
    return true;
}

// str(value), refusing a collection too large to write out.
std::string value_text(const Value& v, const std::string& path, const char* key) {
    if (v.is_list() || v.is_map()) {
        size_t budget = MAX_VALUE_NODES;
        if (!within_nodes(v, budget))
            throw Error::bad_input("Category rule file has a '" + std::string(key) + "' value too large to read: " +
                                   path);
    }
    return to_text(v);
}

// The `priority` of a rule file: int(value) as Python computes it.
int64_t rule_priority(const Value* v, const std::string& path) {
    if (!v) return DEFAULT_PRIORITY;
    auto refuse = [&](const std::string& why) {
        return Error::bad_input("Category rule file has an invalid priority (" + why + "): " + path);
    };
    switch (v->kind()) {
    case Value::Kind::Bool: return v->as_bool() ? 1 : 0;
    case Value::Kind::Int: return v->as_int();
    case Value::Kind::BigInt: throw refuse(v->as_text() + " is out of range");
    case Value::Kind::Double: {
        double d = v->as_double();
        if (std::isnan(d) || std::isinf(d)) throw refuse(repr_double(d) + " is not a whole number");
        double whole = std::trunc(d);
        if (whole < -9.2e18 || whole > 9.2e18) throw refuse(repr_double(d) + " is out of range");
        return static_cast<int64_t>(whole);
    }
    case Value::Kind::Text:
        if (auto n = python_int(v->as_text())) return *n;
        throw refuse(repr_string(v->as_text()) + " is not a whole number");
    case Value::Kind::Null: throw refuse("null");
    default: throw refuse("a " + v->python_type_name() + " is not a number");
    }
}

// The items of a `terms` or `patterns` value: a list's items, a single value
// as a list of one, null as no items.
std::vector<const Value*> list_items(const Value* v) {
    std::vector<const Value*> items;
    if (!v || v->is_null()) return items;
    if (v->is_list()) {
        for (const Value& item : v->as_list()) items.push_back(&item);
    } else {
        items.push_back(v);
    }
    return items;
}

// The rule of one rule file's document, or none for a file without a name.
std::optional<CategoryRule> rule_from_document(const Value& data, const std::string& path, const std::string& source) {
    const Value* name_value = data.find("name");
    if (!name_value || name_value->is_null()) return std::nullopt;
    std::string name = strip(value_text(*name_value, path, "name"));
    if (name.empty()) return std::nullopt;

    CategoryRule rule;
    rule.name = std::move(name);
    rule.priority = rule_priority(data.find("priority"), path);
    rule.source = source;
    for (const Value* item : list_items(data.find("terms"))) {
        if (item->is_null()) continue;
        std::string term = strip(value_text(*item, path, "terms"));
        if (!term.empty()) rule.terms.push_back(std::move(term));
    }
    if (!rule.terms.empty()) {
        for (const std::string& term : rule.terms) rule.patterns.push_back(RulePattern::compile(escape_term(term)));
        rule.combined = CombinedPatterns::of(rule.patterns);
        return rule;
    }
    for (const Value* item : list_items(data.find("patterns"))) {
        if (item->is_null()) continue;
        std::string pattern = value_text(*item, path, "patterns");
        try {
            rule.patterns.push_back(RulePattern::compile(pattern));
        } catch (const Error& e) {
            throw Error::bad_input("Category rule file has an invalid pattern " + repr_string(pattern) + ": " +
                                   e.what() + ": " + path);
        }
    }
    rule.combined = CombinedPatterns::of(rule.patterns);
    return rule;
}

// The trimmed name of a rule file's document, or none.
std::optional<std::string> document_name(const Value& data, const std::string& path) {
    const Value* name_value = data.find("name");
    if (!name_value || name_value->is_null()) return std::nullopt;
    return strip(value_text(*name_value, path, "name"));
}

bool remove_file(const std::string& path) {
    if (::unlink(path.c_str()) != 0) throw Error::io(os_error_message(errno, path));
    return true;
}

}  // namespace

const std::vector<CategorySpec>& default_specs() {
    static const std::vector<CategorySpec> SPECS = {
        {"Fees & Interest",
         80,
         {"monthly fee|service fee|maintenance fee|overdraft fee|late fee|annual fee|returned item fee",
          "interest paid|interest charge|finance charge"}},
        {"Income",
         70,
         {R"(\bdirect deposit(?=\b|[a-z0-9])(?!.*(?:ext(?:ernal)?\s+trnsfr|external transfer|\btransfer\b))|payroll|salary|wages)",
          "ach credit.{0,40}payroll"}},
        {"Food & Dining",
         60,
         {"restaurant|cafe|diner|bistro|eatery|bakery|bagel|sushi|ramen|burrito|taqueria",
          "starbucks|dunkin|tim horton",
          "mcdonald|burger king|wendy'?s|taco bell|chipotle|subway|kfc|popeye'?s|chick.?fil",
          "pizza|domino'?s|papa john|little caesar",
          R"(doordash|grubhub|uber\s*\*?\s*eats|seamless|postmates|instacart)"}},
        {"Transportation",
         60,
         {R"(\buber\b(?!.*eats)|lyft|\btaxi\b|\bcab\b)",
          "transit|metro|mta |bart |caltrain|bus pass|train fare",
          "parking|park garage|park meter",
          "gas station|shell oil|chevron|exxon|bp (?:gas|station)|sunoco|marathon petro|speedway|citgo",
          "delta air|united air|american air|southwest air|jetblue|spirit air|frontier air|alaska air"}},
        {"Entertainment",
         60,
         {R"(netflix|hulu|disney\+?|hbo|peacock|paramount\+?|apple tv|spotify|pandora|tidal|amazon music)",
          "ticketmaster|stubhub|eventbrite|fandango|amc theater|regal cinema|cinemark",
          "playstation|xbox|steam|nintendo|apple arcade|google play games"}},
        {"Subscriptions",
         60,
         {"subscription|recurring billing|membership fee|annual renewal|adobe|microsoft 365|google one",
          "github|dropbox|notion|slack|zoom"}},
        {"Healthcare",
         60,
         {R"(hospital|urgent care|emergency room|\ber visit\b)",
          "pharmacy|cvs|walgreen|rite aid|duane reade",
          "dentist|dental|orthodon",
          R"(\bdoctor\b|\bphysician\b|\bclinic\b|medical center)",
          "health ins|insurance premium|blue cross|blue shield|aetna|cigna|humana"}},
        {"Utilities",
         60,
         {"electric(?:ity)?|gas util|water util|sewer|garbage|trash pickup",
          "comcast|xfinity|verizon|at&t|t-mobile|spectrum|cox comm",
          "internet service|broadband|cable tv"}},
        {"Travel",
         50,
         {R"(hotel|marriott|hilton|hyatt|wyndham|airbnb|vrbo|booking\.com)",
          "expedia|kayak|orbitz|priceline|travelocity",
          "enterprise rent|hertz|avis|budget rent|national car"}},
        {"Shopping",
         50,
         {"amazon(?!.*music)|amzn|walmart|target|costco|sam'?s club|bj'?s wholesale",
          "best buy|home depot|lowe'?s|ikea|bed bath",
          R"(\bebay\b|etsy|shopify)"}},
        {"Transfers",
         30,
         {"online transfer|web transfer|internal transfer|account transfer",
          R"(ext(?:ernal)?\s+trnsfr|external transfer)",
          R"(\bzelle\b|\bvenmo\b|\bpaypal\b|cash ?app|square cash)",
          "wire transfer|ach transfer|ach withdrawal|ach deposit",
          "funds transfer|internet transfer"}},
        {"Mortgage & Rent",
         60,
         {"mortgage|rocket mortgage|quicken loan|loancare|mr cooper",
          R"(\brent\b|\blandlord\b|\bproperty mgmt\b)"}},
        {"Investments",
         60,
         {"betterment|wealthfront|vanguard|fidelity|schwab|e.?trade|robinhood|acorns",
          "sec transfer|investment transfer|brokerage"}},
    };
    return SPECS;
}

std::string escape_term(std::string_view term) {
    std::string out;
    out.reserve(term.size() + 8);
    for (char c : term) {
        if (TERM_SPECIALS.find(c) != std::string_view::npos || TERM_BLANKS.find(c) != std::string_view::npos)
            out += '\\';
        out += c;
    }
    return out;
}

CategoryRule compile_spec(const CategorySpec& spec) {
    CategoryRule rule;
    rule.name = std::string(spec.name);
    rule.priority = spec.priority;
    rule.source = "builtin";
    rule.patterns.reserve(spec.patterns.size());
    for (std::string_view pattern : spec.patterns) rule.patterns.push_back(RulePattern::compile(std::string(pattern)));
    rule.combined = CombinedPatterns::of(rule.patterns);
    return rule;
}

std::vector<CategoryRule> load_rules_from_dir(const std::string& directory, const std::string& source) {
    std::vector<CategoryRule> rules;
    for (const std::string& path : rule_files_in_order(directory)) {
        Value data = parse_rule_document(read_rule_file_bytes(path), path);
        if (auto rule = rule_from_document(data, path, source)) rules.push_back(std::move(*rule));
    }
    return rules;
}

std::vector<CategoryRule> load_category_rules(const std::optional<std::string>& registry_dir,
                                              const std::optional<std::string>& user_registry_dir) {
    std::vector<CategoryRule> rules;
    if (user_registry_dir && is_directory(*user_registry_dir)) rules = load_rules_from_dir(*user_registry_dir, "user");
    if (registry_dir && is_directory(*registry_dir)) {
        std::vector<CategoryRule> registry = load_rules_from_dir(*registry_dir, "registry");
        std::move(registry.begin(), registry.end(), std::back_inserter(rules));
    }
    std::set<std::string> taken;
    for (const CategoryRule& rule : rules) taken.insert(rule.name);
    for (const CategorySpec& spec : default_specs())
        if (!taken.count(std::string(spec.name))) rules.push_back(compile_spec(spec));
    std::stable_sort(rules.begin(), rules.end(),
                     [](const CategoryRule& a, const CategoryRule& b) { return a.priority > b.priority; });
    return rules;
}

std::string auto_categorize(std::string_view description, const std::vector<CategoryRule>& rules) {
    // Checked once here rather than by every pattern; text that is not UTF-8
    // (rare) takes the slower road that repairs it for each pattern. A rule's
    // patterns are searched in one pass where they were joined at loading.
    if (!is_valid_utf8(description)) {
        for (const CategoryRule& rule : rules)
            for (const RulePattern& pattern : rule.patterns)
                if (pattern.search(description)) return rule.name;
        return "";
    }
    for (const CategoryRule& rule : rules) {
        if (rule.combined && rule.combined->made_of(rule.patterns)) {
            if (rule.combined->search_valid_utf8(description)) return rule.name;
            continue;
        }
        for (const RulePattern& pattern : rule.patterns)
            if (pattern.search_valid_utf8(description)) return rule.name;
    }
    return "";
}

std::vector<std::string> category_names(const std::vector<CategoryRule>& rules) {
    std::set<std::string> names;
    for (const CategoryRule& rule : rules) names.insert(rule.name);
    return std::vector<std::string>(names.begin(), names.end());
}

std::string slugify_category_name(std::string_view name) {
    std::string lowered = lower(name);
    std::string slug;
    bool pending_gap = false;
    for (char c : lowered) {
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
            if (pending_gap && !slug.empty()) slug += '_';
            pending_gap = false;
            slug += c;
        } else {
            pending_gap = true;
        }
    }
    return slug.empty() ? "custom" : slug;
}

std::string save_user_category_rule(const std::string& user_registry_dir, const std::string& name,
                                    const std::vector<std::string>& patterns, int64_t priority,
                                    const std::optional<std::vector<std::string>>& terms) {
    const std::string path = join_path(user_registry_dir, slugify_category_name(name) + ".yaml");
    std::string document = "name: " + yaml_scalar(name) + "\npriority: " + std::to_string(priority) + "\n";
    const std::vector<std::string>& items = terms ? *terms : patterns;
    if (!items.empty()) {
        document += terms ? "terms:\n" : "patterns:\n";
        for (const std::string& item : items) document += "- " + yaml_scalar(item) + "\n";
    }
    try {
        AtomicFile file(path);
        file.write(document);
        file.commit();
    } catch (const Error& e) {
        throw Error::io(e.what());
    }
    return path;
}

bool delete_user_category_rule(const std::string& user_registry_dir, const std::string& name) {
    const std::string named_path = join_path(user_registry_dir, slugify_category_name(name) + ".yaml");
    struct stat st {};
    if (::stat(named_path.c_str(), &st) == 0) return remove_file(named_path);
    if (!is_directory(user_registry_dir)) return false;
    for (const std::string& path : rule_files_in_order(user_registry_dir)) {
        std::string bytes;
        try {
            bytes = read_rule_file_bytes(path);
        } catch (const Error&) {
            continue;  // a file that cannot be read holds no name to match
        }
        Value data = parse_rule_document(bytes, path);
        if (document_name(data, path) == name) return remove_file(path);
    }
    return false;
}

}  // namespace tallowmere
