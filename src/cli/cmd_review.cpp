// The `review` command: the registry, the rules, the first session (from
// statements named on the command line, if any), then the console until the
// user interrupts it.
#include <sys/stat.h>

#include <optional>
#include <ostream>
#include <vector>

#include "base/paths.h"
#include "cli/commands.h"
#include "core/batch_parse.h"
#include "core/categories.h"
#include "core/engine.h"
#include "core/registry.h"
#include "review/review_app.h"
#include "review/session.h"

namespace tallowmere {

namespace {

bool path_exists(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

}  // namespace

int cmd_review(const ReviewArgs& args, std::ostream& out, std::ostream& err) {
    // The refusals come before anything is created or printed, the registry's
    // before the input's.
    const std::string registry_dir = normalize_path(args.registry);
    std::vector<LoadedParser> parsers = load_parsers(registry_dir);
    if (parsers.empty()) {
        err << "No parsers found in registry: " << registry_dir << "\n";
        return 2;
    }
    std::optional<std::string> category_dir;
    if (args.categories) category_dir = normalize_path(*args.categories);
    const std::string user_dir = normalize_path(args.user_registry ? *args.user_registry : default_user_registry_dir());
    std::vector<CategoryRule> rules = load_category_rules(category_dir, user_dir);

    ReviewSession session = build_review_session({}, &rules);
    if (args.input) {
        const std::string input_path = normalize_path(*args.input);
        if (!path_exists(input_path)) {
            err << "Input path not found: " << input_path << "\n";
            return 2;
        }
        const std::vector<std::string> files = collect_pdf_files(input_path, args.glob);
        if (files.empty()) {
            err << "No PDF files found.\n";
            return 2;
        }
        // The batch run of `parse`, texts extracted ahead, with no progress shown.
        std::vector<FileParseResultDetails> results(files.size());
        SilentProgress quiet;
        run_batch(files, parsers, quiet,
                  [&](size_t index, FileParseResultDetails& result) { results[index] = std::move(result); });
        session = build_review_session(std::move(results), &rules);
    }

    serve_review_app(std::move(session), std::move(parsers), args.port, !args.no_open, std::move(rules), user_dir,
                     category_dir, out, err);
    return 0;
}

}  // namespace tallowmere
