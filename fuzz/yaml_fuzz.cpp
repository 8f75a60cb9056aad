// YAML as the program reads it: the loader itself, a parser package's
// manifest and a category rule file, all from the same text. Every text the
// loader gives back must survive yaml_scalar: written as a map value and
// loaded again, it is the same text.
#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/utf8.h"
#include "base/value.h"
#include "base/yaml11.h"
#include "core/categories.h"
#include "core/registry.h"
#include "fuzz_support.h"

using namespace tallowmere;

namespace {

// A document's texts (keys are texts already), depth first; a document
// made large by aliases is bounded by the loader, and by `budget` here.
void collect_texts(const Value& value, std::vector<std::string>& texts, size_t& budget) {
    if (budget == 0) return;
    --budget;
    if (value.is_text()) {
        texts.push_back(value.as_text());
    } else if (value.is_list()) {
        for (const Value& item : value.as_list()) collect_texts(item, texts, budget);
    } else if (value.is_map()) {
        for (const auto& [key, item] : value.as_map()) {
            texts.push_back(key);
            collect_texts(item, texts, budget);
        }
    }
}

void check_scalar_round_trip(const std::string& text) {
    if (!is_valid_utf8(text)) {
        try {
            yaml_scalar(text);
            FUZZ_CHECK(!"yaml_scalar took text that is not UTF-8");
        } catch (const Error&) {
        }
        return;
    }
    Value loaded = load_yaml("key: " + yaml_scalar(text) + "\n");
    const Value* value = loaded.is_map() ? loaded.find("key") : nullptr;
    FUZZ_CHECK(value && value->is_text() && value->as_text() == text);
}


void load_as_manifest(const std::string& text) {
    static const std::string package = [] {
        std::string made = fuzz::scratch_dir() + "/package";
        ::mkdir(made.c_str(), 0700);
        return made;
    }();
    fuzz::write_scratch_file("package/manifest.yaml", text);
    try {
        read_parser_manifest(package);
    } catch (const Error&) {
    }
}

void load_as_rule_file(const std::string& text) {
    static const std::string rules = [] {
        std::string made = fuzz::scratch_dir() + "/rules";
        ::mkdir(made.c_str(), 0700);
        return made;
    }();
    fuzz::write_scratch_file("rules/rule.yaml", text);
    try {
        std::vector<CategoryRule> loaded = load_rules_from_dir(rules, "user");
        for (std::string_view description : {"STARBUCKS #1234 SEATTLE", "payroll deposit", "", "\xC3\xA9t\xC3\xA9"})
            auto_categorize(description, loaded);
        category_names(loaded);
    } catch (const Error&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(fuzz::as_text(data, size));
    try {
        Value document = load_yaml(text, "input.yaml");
        std::vector<std::string> texts;
        size_t budget = 1000;
        collect_texts(document, texts, budget);
        for (const std::string& item : texts) check_scalar_round_trip(item);
    } catch (const Error&) {
    }
    load_as_manifest(text);
    load_as_rule_file(text);
    return 0;
}
