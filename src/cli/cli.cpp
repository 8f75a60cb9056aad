// The command line: one table of the commands and their arguments, read with
// CLI11, with help texts and usage errors laid out as Python's argparse lays
// them out (cli_help.cpp). Nothing here loads Python, poppler or ICU, so the
// front door (src/launcher/main.cpp) can answer help on its own.
#include "cli/cli.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/cli_help.h"
#include "base/paths.h"
#include "core/categories.h"

namespace tallowmere {

namespace {

const char* const PROG = "tallowmere";
const char* const DESCRIPTION = "Parse statement PDFs into ledger exports.";

enum class ArgKind { Positional, OptionalPositional, Value, Flag };

struct ArgumentDef {
    ArgKind kind = ArgKind::Value;
    std::vector<std::string> names;  // option strings; empty for positionals
    std::string dest;                // where the handler reads the value
    std::string help;
    std::string metavar;                // empty: the destination (upper-cased for options)
    std::vector<std::string> choices;  // a fixed set of values, shown in braces
    bool required = false;             // options only
    bool whole_number = false;
};

struct CommandDef {
    std::string name;
    std::string help;
    std::vector<ArgumentDef> args;
};

// Command-line outcomes that end before any handler runs. `command` is the
// command concerned, or null for the program itself.
struct UsageError {
    const CommandDef* command;
    std::string message;
};
struct HelpRequest {
    const CommandDef* command;
};

std::vector<CommandDef> command_table() {
    using K = ArgKind;
    const ArgumentDef registry{K::Value, {"--registry"}, "registry", "Parser registry directory"};
    const ArgumentDef glob{K::Value, {"--glob"}, "glob", "Glob pattern for PDF discovery when input is a directory"};
    const std::string user_rules = default_user_registry_dir();
    return {
        {"parse",
         "Parse PDF statements and export CSV/XLSX.",
         {
             {K::Positional, {}, "input", "Input PDF file or directory path"},
             {K::Value, {"-o", "--output"}, "output", "Output file path (default: ledger_output.csv)"},
             {K::Value, {"--format"}, "format",
              "Output format (csv, xlsx). Defaults to csv or inferred from output extension.", "", {"csv", "xlsx"}},
             registry,
             glob,
         }},
        {"scaffold",
         "Scaffold a new parser package in the registry.",
         {
             {K::Positional, {}, "parser_id", "Unique parser identifier (e.g., acme_bank_checking)"},
             {K::Value, {"--institution"}, "institution_name", "Institution name (e.g., ACME Bank)", "", {}, true},
             {K::Value, {"--account-type"}, "account_type", "Account type (e.g., checking, savings)", "", {}, true},
             registry,
             {K::Flag, {"--force"}, "force", "Overwrite existing parser package"},
         }},
        {"review",
         "Launch a local review app for parse diagnostics and transaction rows.",
         {
             {K::OptionalPositional, {}, "input", "Optional input PDF file or directory path"},
             registry,
             {K::Value, {"--categories"}, "categories",
              "Category registry directory (YAML rule files). Defaults to built-in rules.", "DIR"},
             {K::Value, {"--user-registry"}, "user_registry",
              "User category registry directory for saving custom rules (default: " + user_rules + ").", "DIR"},
             glob,
             {K::Value, {"--port"}, "port", "Port for the local review server (default: random free port)", "", {},
              false, true},
             {K::Flag, {"--no-open"}, "no_open", "Start the server without opening a browser"},
         }},
        {"verify-statement",
         "Verify a PDF statement against a human-authored answer sheet (.xlsx or .csv).",
         {
             {K::Positional, {}, "pdf", "Path to the PDF statement file"},
             {K::Positional, {}, "answer", "Path to the answer sheet (.xlsx or .csv)"},
             registry,
             {K::Value, {"--parser"}, "parser_id", "Force a specific parser ID instead of auto-detecting"},
         }},
    };
}

// ---- help pages ----

HelpAction help_flag() { return HelpAction{{"-h", "--help"}, "", "show this help message and exit"}; }

std::string metavar_of(const ArgumentDef& arg) {
    if (!arg.metavar.empty()) return arg.metavar;
    if (!arg.choices.empty()) return "{" + join_words(arg.choices, ",") + "}";
    return arg.kind == ArgKind::Value ? ascii_upper(arg.dest) : arg.dest;
}

HelpPage help_page(const std::vector<CommandDef>& commands, const CommandDef* command) {
    HelpPage page;
    page.actions.push_back(help_flag());
    if (!command) {
        page.prog = PROG;
        page.description = DESCRIPTION;
        HelpAction choice;
        choice.command_choice = true;
        for (const auto& c : commands) choice.subactions.emplace_back(c.name, c.help);
        page.actions.push_back(choice);
        return page;
    }
    page.prog = std::string(PROG) + " " + command->name;
    for (const auto& arg : command->args) {
        HelpAction action;
        action.option_strings = arg.names;
        action.metavar = arg.kind == ArgKind::Flag ? "" : metavar_of(arg);
        action.help = arg.help;
        action.required = arg.required;
        action.optional_positional = arg.kind == ArgKind::OptionalPositional;
        page.actions.push_back(action);
    }
    return page;
}

// ---- parsing ----

// How argparse names an argument in its messages.
std::string argument_name(const ArgumentDef& arg) { return arg.names.empty() ? arg.dest : join_words(arg.names, "/"); }

std::string quoted_choices(const std::vector<std::string>& choices) {
    std::vector<std::string> quoted;
    for (const auto& c : choices) quoted.push_back(quote_text(c));
    return join_words(quoted, ", ");
}

// Python's int(): optional blanks and sign, digits with single underscores
// between them. Values beyond int are refused too: no port is that large.
bool is_whole_number(const std::string& text, int& value) {
    std::string s = ascii_strip(text);
    size_t i = (!s.empty() && (s[0] == '+' || s[0] == '-')) ? 1 : 0;
    std::string digits;
    for (; i < s.size(); ++i) {
        char c = s[i];
        if (c >= '0' && c <= '9') {
            digits += c;
        } else if (c == '_' && !digits.empty() && i + 1 < s.size() && s[i + 1] >= '0' && s[i + 1] <= '9') {
            continue;
        } else {
            return false;
        }
    }
    if (digits.empty()) return false;
    digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size() - 1));  // int("0080") is 80
    if (digits.size() > 10) return false;
    long long v = std::stoll(digits);
    if (!s.empty() && s[0] == '-') v = -v;
    if (v < INT32_MIN || v > INT32_MAX) return false;
    value = static_cast<int>(v);
    return true;
}

// The first word that stands where the command should.
std::optional<UsageError> unknown_command(const std::vector<CommandDef>& commands,
                                          const std::vector<std::string>& leftovers) {
    for (const auto& arg : leftovers) {
        if (arg.empty() || arg[0] != '-') {
            std::vector<std::string> names;
            for (const auto& c : commands) names.push_back(c.name);
            return UsageError{nullptr, "argument command: invalid choice: " + quote_text(arg) + " (choose from " +
                                           quoted_choices(names) + ")"};
        }
    }
    return std::nullopt;
}

// Words argparse reads as a value although they begin with '-': a lone "-",
// negative numbers, and words with a blank in them.
bool reads_as_value(const std::string& word) {
    if (word.empty() || word[0] != '-' || word == "-") return true;
    if (word.find(' ') != std::string::npos) return true;
    // ^-\d+$|^-\d*\.\d+$
    const size_t dot = word.find('.');
    auto digits = [&](size_t from, size_t to) {
        for (size_t i = from; i < to; ++i)
            if (word[i] < '0' || word[i] > '9') return false;
        return true;
    };
    if (dot == std::string::npos) return word.size() > 1 && digits(1, word.size());
    return dot + 1 < word.size() && digits(1, dot) && digits(dot + 1, word.size());
}

// Mistakes that CLI11 would let through, refused as argparse refuses them: an
// option-like word standing where a value option wants its value (CLI11 takes
// it as the value), and a flag given a value (CLI11 reads --force=0 as false).
// A -h or --help among the command's words asks for help instead.
std::optional<UsageError> misread_words(const std::vector<CommandDef>& commands,
                                        const std::vector<std::string>& args) {
    size_t i = 0;
    for (; i < args.size() && !args[i].empty() && args[i][0] == '-' && args[i] != "--"; ++i)
        if (args[i] == "-h" || args[i] == "--help" || args[i] == "-?") return std::nullopt;
    if (i == args.size() || args[i] == "--") return std::nullopt;
    const CommandDef* command = nullptr;
    for (const auto& c : commands)
        if (c.name == args[i]) command = &c;
    if (!command) return std::nullopt;

    auto find_arg = [&](const std::string& name) -> const ArgumentDef* {
        for (const auto& arg : command->args)
            if (std::find(arg.names.begin(), arg.names.end(), name) != arg.names.end()) return &arg;
        return nullptr;
    };
    std::optional<UsageError> first;
    for (++i; i < args.size(); ++i) {
        const std::string& word = args[i];
        if (word == "--") break;
        if (word == "-h" || word == "--help") return std::nullopt;
        if (const ArgumentDef* arg = find_arg(word); arg && arg->kind == ArgKind::Value) {
            if (i + 1 < args.size() && !reads_as_value(args[i + 1]) && !first)
                first = UsageError{command, "argument " + argument_name(*arg) + ": expected one argument"};
            ++i;  // the value, or the word that stands in its place
            continue;
        }
        const size_t equals = word.find('=');
        if (word.starts_with("--") && equals != std::string::npos) {
            const ArgumentDef* arg = find_arg(word.substr(0, equals));
            if (arg && arg->kind == ArgKind::Flag && !first)
                first = UsageError{command, "argument " + argument_name(*arg) + ": ignored explicit argument " +
                                                quote_text(word.substr(equals + 1))};
        }
    }
    return first;
}

struct Slot {
    const CommandDef* command;
    const ArgumentDef* arg;
    CLI::Option* option = nullptr;
    std::string text;
    bool flag = false;
};

struct ParsedCommand {
    const CommandDef* command;
    std::map<std::string, std::string> values;
};

// CLI11 does the reading; the messages follow argparse's wording.
ParsedCommand parse_command_line(const std::vector<CommandDef>& commands, const std::vector<std::string>& args) {
    CLI::App app{"", PROG};
    app.set_help_flag("-h,--help");
    bool question = false;  // the hidden -?, the same as --help
    app.add_flag_callback("-?", [&question] {
           question = true;
           throw CLI::CallForHelp();
       })->group("");
    app.require_subcommand(1);

    std::vector<std::unique_ptr<Slot>> slots;
    std::vector<std::pair<const CommandDef*, CLI::App*>> subs;
    for (const auto& command : commands) {
        CLI::App* sub = app.add_subcommand(command.name, command.help);
        sub->set_help_flag("-h,--help");
        subs.emplace_back(&command, sub);
        for (const auto& arg : command.args) {
            auto slot = std::make_unique<Slot>(Slot{&command, &arg});
            CLI::Option* option = nullptr;
            switch (arg.kind) {
            case ArgKind::Positional:
            case ArgKind::OptionalPositional:
                option = sub->add_option(arg.dest, slot->text)->required(arg.kind == ArgKind::Positional);
                break;
            case ArgKind::Value:
                option = sub->add_option(join_words(arg.names, ","), slot->text)->required(arg.required);
                break;
            case ArgKind::Flag:
                option = sub->add_flag(join_words(arg.names, ","), slot->flag);
                break;
            }
            option->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
            if (!arg.choices.empty() || arg.whole_number) {
                // Thrown past CLI11 (it only catches its own ValidationError), so the
                // message keeps argparse's wording.
                const CommandDef* cmd = &command;
                const ArgumentDef* argument = &arg;
                option->transform(CLI::Validator(
                    [cmd, argument, sub](std::string& value) -> std::string {
                        // Values are checked once the whole line is read: a -h
                        // anywhere in the command asks for help instead.
                        if (sub->get_help_ptr()->count() > 0) return "";
                        int number = 0;
                        if (argument->whole_number) {
                            if (!is_whole_number(value, number))
                                throw UsageError{cmd, "argument " + argument_name(*argument) + ": invalid int value: " +
                                                          quote_text(value)};
                            value = std::to_string(number);  // " 1_0 " reaches the handler as 10
                        }
                        if (!argument->choices.empty() &&
                            std::find(argument->choices.begin(), argument->choices.end(), value) == argument->choices.end())
                            throw UsageError{cmd, "argument " + argument_name(*argument) + ": invalid choice: " +
                                                      quote_text(value) + " (choose from " +
                                                      quoted_choices(argument->choices) + ")"};
                        return "";
                    },
                    "", ""));
            }
            slot->option = option;
            slots.push_back(std::move(slot));
        }
    }

    auto chosen = [&]() -> std::pair<const CommandDef*, CLI::App*> {
        for (const auto& [command, sub] : subs)
            if (sub->parsed()) return {command, sub};
        return {nullptr, nullptr};
    };

    if (auto mistake = misread_words(commands, args)) throw *mistake;

    std::vector<std::string> words = {PROG};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& word : words) argv.push_back(word.data());
    try {
        app.parse(static_cast<int>(argv.size()), argv.data());
    } catch (const CLI::CallForHelp&) {
        // The program's own -h or -? asks for the general help even when a
        // command follows; an unknown command stays an error.
        if (!chosen().first) {
            if (auto unknown = unknown_command(commands, app.remaining())) throw *unknown;
        }
        bool general = question || app.get_help_ptr()->count() > 0;
        throw HelpRequest{general ? nullptr : chosen().first};
    } catch (const CLI::RequiredError&) {
        auto [command, sub] = chosen();
        if (!command) {
            if (auto unknown = unknown_command(commands, app.remaining())) throw *unknown;
            throw UsageError{nullptr, "the following arguments are required: command"};
        }
        std::vector<std::string> missing;
        for (const auto& slot : slots)
            if (slot->command == command && slot->option->get_required() && slot->option->count() == 0)
                missing.push_back(argument_name(*slot->arg));
        throw UsageError{command, "the following arguments are required: " + join_words(missing, ", ")};
    } catch (const CLI::ExtrasError&) {
        // Extras left over by the program itself (before the command, or after
        // a "--" that the command could not use) concern the program.
        auto without_marks = [](std::vector<std::string> extras) {
            extras.erase(std::remove(extras.begin(), extras.end(), "--"), extras.end());
            return extras;
        };
        const CommandDef* command = without_marks(app.remaining(false)).empty() ? chosen().first : nullptr;
        throw UsageError{command, "unrecognized arguments: " + join_words(without_marks(app.remaining(true)), " ")};
    } catch (const CLI::ArgumentMismatch& e) {
        // CLI11 names the option first: "--output: 1 required TEXT missing".
        auto [command, sub] = chosen();
        std::string message = e.what();
        std::string name = message.substr(0, message.find(':'));
        for (const auto& slot : slots) {
            const auto& names = slot->arg->names;
            if (slot->command == command && std::find(names.begin(), names.end(), name) != names.end())
                throw UsageError{command, "argument " + argument_name(*slot->arg) + ": expected one argument"};
        }
        throw UsageError{command, message};
    } catch (const CLI::ParseError& e) {
        throw UsageError{chosen().first, e.what()};
    }

    auto [command, sub] = chosen();
    ParsedCommand parsed{command, {}};
    for (const auto& slot : slots) {
        if (slot->command != command || slot->option->count() == 0) continue;
        if (slot->arg->kind == ArgKind::Flag) {
            if (slot->flag) parsed.values[slot->arg->dest] = "true";
        } else {
            parsed.values[slot->arg->dest] = slot->text;
        }
    }
    return parsed;
}

}  // namespace

CommandLine read_command_line(const std::vector<std::string>& args) {
    const std::vector<CommandDef> commands = command_table();
    CommandLine line;
    try {
        ParsedCommand parsed = parse_command_line(commands, args);
        line.command = parsed.command->name;
        line.values = std::move(parsed.values);
    } catch (const HelpRequest& request) {
        line.out = format_help(help_page(commands, request.command), help_width());
    } catch (const UsageError& error) {
        std::string prog = error.command ? std::string(PROG) + " " + error.command->name : PROG;
        line.exit_status = 2;
        line.err = format_usage(help_page(commands, error.command), help_width()) + prog + ": error: " +
                   error.message + "\n";
    }
    return line;
}

int run_command_line(int argc, char** argv, std::ostream& out, std::ostream& err, CommandRunner run) {
    CommandLine line = read_command_line(std::vector<std::string>(argv + std::min(argc, 1), argv + argc));
    if (line.command.empty()) {
        out << line.out << std::flush;
        err << line.err << std::flush;
        return line.exit_status;
    }
    try {
        return run(line, out, err);
    } catch (const std::exception& e) {
        // What ends a command: its description, exit status 1.
        out.flush();
        err << e.what() << "\n" << std::flush;
        return 1;
    }
}

}  // namespace tallowmere
