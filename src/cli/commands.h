#pragma once
// The command handlers and the values each reads from the command line. Each
// handler normalises its paths, writes to the given streams and returns the
// exit status; an Error it does not catch is reported by the command layer.
#include <optional>
#include <ostream>
#include <string>

namespace tallowmere {

struct ParseArgs {
    std::string input;
    std::string output = "ledger_output.csv";
    std::optional<std::string> format;
    std::string registry = "parser_registry";
    std::string glob = "*.pdf";
};

struct ScaffoldArgs {
    std::string parser_id;
    std::string institution_name;
    std::string account_type;
    std::string registry = "parser_registry";
    bool force = false;
};

struct ReviewArgs {
    std::optional<std::string> input;
    std::string registry = "parser_registry";
    std::optional<std::string> categories;
    std::optional<std::string> user_registry;
    std::string glob = "*.pdf";
    int port = 0;
    bool no_open = false;
};

struct VerifyArgs {
    std::string pdf;
    std::string answer;
    std::string registry = "parser_registry";
    std::optional<std::string> parser_id;
};

int cmd_parse(const ParseArgs& args, std::ostream& out, std::ostream& err);
int cmd_scaffold(const ScaffoldArgs& args, std::ostream& out, std::ostream& err);
int cmd_review(const ReviewArgs& args, std::ostream& out, std::ostream& err);
int cmd_verify_statement(const VerifyArgs& args, std::ostream& out, std::ostream& err);

}  // namespace tallowmere
