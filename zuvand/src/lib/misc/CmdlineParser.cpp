/*
 * Matches command line tokens against registered arguments and writes the values straight through
 * the caller's pointers. Parse looks each token up with Find, and PrintHelp lays out the same list
 * in order of registration. Arguments have to be added before Parse, which reports any name not
 * yet in the list as unknown.
 */
#include "src/lib/misc/CmdlineParser.h"

#include <algorithm>
#include <iostream>
#include <sstream>

namespace telemetry {

CmdlineParser::CmdlineParser(std::string name) : m_name(std::move(name)) {}

void CmdlineParser::AddArgument(std::vector<std::string> names, Target target, std::string help) {
    m_arguments.push_back({std::move(names), target, std::move(help)});
}

bool CmdlineParser::Parse(int argc, const char* const* argv) {
    if (argc < 2)
        return true;
    int i = 1;
    while (i < argc) {
        std::string token = argv[i];
        std::string value;
        int consumed = 0;
        // Splits at the first "=" only, so "-c=/a=b" gives the name "-c" and the value "/a=b".
        if (const auto equals = token.find('='); equals != std::string::npos) {
            value = token.substr(equals + 1);
            token.resize(equals);
        } else if (i + 1 < argc) {
            // Taken on trial: a switch may give the token back, and an unknown name skips only
            // itself.
            value = argv[i + 1];
            consumed = 1;
        }

        const Argument* argument = Find(token);
        if (argument == nullptr) {
            std::cout << "Unknown command line argument '" << token << "'" << std::endl;
            ++i;
            continue;
        }
        if (bool* const* flag = std::get_if<bool*>(&argument->target)) {
            // A following "true" or "false" belongs to the switch; any other token is its own.
            if (!value.empty() && value != "true" && value != "false")
                consumed = 0;
            **flag = value != "false";
        } else if (value.empty()) {
            // Reached by a final "-c" and by "-c=" alike.
            return false;
        } else if (std::string* const* text = std::get_if<std::string*>(&argument->target)) {
            **text = value;
        } else {
            int32_t number = 0;
            // Reads the leading number and ignores the rest: "12abc" gives 12 and "abc" gives 0.
            std::istringstream(value) >> number;
            *std::get<int32_t*>(argument->target) = number;
        }
        i += consumed + 1;
    }
    return true;
}

void CmdlineParser::PrintHelp() const {
    std::size_t width = 0;
    for (const Argument& argument : m_arguments) {
        std::size_t names = 0;
        // The 2 covers the ", " between names and the gap after the last: "-c, -configDir" has 14
        // characters and a width of 16.
        for (const std::string& name : argument.names)
            names += name.size() + 2;
        width = std::max(width, names);
    }
    std::cout << "Usage:" << std::endl
              << "  " << m_name << " [OPTION...]" << std::endl
              << std::endl
              << "Application Options:" << std::endl;
    for (const Argument& argument : m_arguments) {
        std::string names;
        for (const std::string& name : argument.names)
            names += (names.empty() ? "" : ", ") + name;
        names.resize(std::max(names.size(), width), ' ');
        std::cout << "  " << names << argument.help << std::endl;
    }
}

// With duplicate names the first registered argument wins. The pointer is valid until the next
// AddArgument.
const CmdlineParser::Argument* CmdlineParser::Find(const std::string& token) const {
    for (const Argument& argument : m_arguments) {
        if (std::find(argument.names.begin(), argument.names.end(), token) != argument.names.end())
            return &argument;
    }
    return nullptr;
}

}  // namespace telemetry
