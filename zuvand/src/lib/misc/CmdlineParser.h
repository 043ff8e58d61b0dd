#pragma once
// A small command-line reader: each argument has one or more exact names and a target that
// receives its value, given as the next token or after "=" ("-c DIR", "-c=DIR"). Unknown tokens
// are reported on standard output and skipped; a string or integer argument without a value
// ends parsing with false, leaving the targets filled so far.
//
//   std::string directory = "/etc/tessarow/zuvandCompat";
//   CmdlineParser parser("zuvand");
//   parser.AddArgument({"-c", "-configDir"}, &directory, "Directory containing config.ini file");
//   parser.Parse(argc, argv);
//
// Bool arguments are switches that may be followed by "true" or "false". The targets belong to
// the caller and must outlive the parser. Not thread-safe.

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace telemetry {

class CmdlineParser {
public:
    using Target = std::variant<int32_t*, bool*, std::string*>;

    struct Argument {
        std::vector<std::string> names;
        Target target;
        std::string help;
    };

    explicit CmdlineParser(std::string name);

    void AddArgument(std::vector<std::string> names, Target target, std::string help);
    // Fills the targets from argv[1] on; false when a string or integer argument has no value.
    bool Parse(int argc, const char* const* argv);
    // Writes the usage text, one line per argument, to standard output.
    void PrintHelp() const;

private:
    const Argument* Find(const std::string& token) const;

    std::string m_name;
    std::vector<Argument> m_arguments;
};

}  // namespace telemetry
