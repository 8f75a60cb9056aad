// Hands a command read from the command line to its handler. Kept apart from
// the reading (cli.cpp) so that a program that only reads the command line
// does not pull in the handlers and the libraries behind them.
#include <optional>
#include <stdexcept>
#include <string>

#include "cli/cli.h"
#include "cli/commands.h"

namespace tallowmere {

namespace {

// The handlers' argument records keep the defaults; a value given on the
// command line replaces the default.
class Values {
public:
    explicit Values(const std::map<std::string, std::string>& values) : m_values(values) {}
    void assign(const std::string& dest, std::string& target) const {
        if (auto it = m_values.find(dest); it != m_values.end()) target = it->second;
    }
    void assign(const std::string& dest, std::optional<std::string>& target) const {
        if (auto it = m_values.find(dest); it != m_values.end()) target = it->second;
    }
    void assign(const std::string& dest, bool& target) const { target = m_values.count(dest) > 0; }
    void assign(const std::string& dest, int& target) const {
        // A whole number: the command line has checked it.
        if (auto it = m_values.find(dest); it != m_values.end()) target = std::stoi(it->second);
    }

private:
    const std::map<std::string, std::string>& m_values;
};

}  // namespace

int run_command(const CommandLine& line, std::ostream& out, std::ostream& err) {
    const Values values(line.values);
    if (line.command == "parse") {
        ParseArgs args;
        values.assign("input", args.input);
        values.assign("output", args.output);
        values.assign("format", args.format);
        values.assign("registry", args.registry);
        values.assign("glob", args.glob);
        return cmd_parse(args, out, err);
    }
    if (line.command == "scaffold") {
        ScaffoldArgs args;
        values.assign("parser_id", args.parser_id);
        values.assign("institution_name", args.institution_name);
        values.assign("account_type", args.account_type);
        values.assign("registry", args.registry);
        values.assign("force", args.force);
        return cmd_scaffold(args, out, err);
    }
    if (line.command == "review") {
        ReviewArgs args;
        values.assign("input", args.input);
        values.assign("registry", args.registry);
        values.assign("categories", args.categories);
        values.assign("user_registry", args.user_registry);
        values.assign("glob", args.glob);
        values.assign("port", args.port);
        values.assign("no_open", args.no_open);
        return cmd_review(args, out, err);
    }
    if (line.command == "verify-statement") {
        VerifyArgs args;
        values.assign("pdf", args.pdf);
        values.assign("answer", args.answer);
        values.assign("registry", args.registry);
        values.assign("parser_id", args.parser_id);
        return cmd_verify_statement(args, out, err);
    }
    throw std::logic_error("no handler for command " + line.command);
}

int main_entry(int argc, char** argv, std::ostream& out, std::ostream& err) {
    return run_command_line(argc, argv, out, err, run_command);
}

}  // namespace tallowmere
