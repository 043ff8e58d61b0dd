/*
 * Turns the command line into an AgentOptions value, or into a usage message and an empty result.
 * Defaults go in first, then one left-to-right pass overrides them and stops at the first argument
 * it cannot use. Answer names are matched against the same function that prints them, so both
 * directions share one spelling.
 */
#include "tools/vantle_agent/AgentOptions.h"

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string_view>

#include "src/lib/vantleConnector/VantleDomainSocketMacos.h"

namespace vantle_agent {
namespace {

constexpr std::string_view kSampleDocument =
    R"({"HMAC":"demo-hmac-key-not-a-secret","base_url":"https://uem.example.com","device_ownership":1,)"
    R"("device_udid":"00008020-0011223344556677","device_uuid":"6F9619FF-8B86-D011-B42D-00C04FC964FF",)"
    R"("email":"someone@example.com"})";

// A kind missing from this array would be refused by --answer, even if AnswerKindName knew its
// name.
constexpr AnswerKind kKinds[] = {AnswerKind::Config, AnswerKind::WrongType, AnswerKind::Short, AnswerKind::Close,
                                 AnswerKind::Silent};

std::optional<AnswerKind> AnswerKindFromName(std::string_view name) {
    for (const AnswerKind kind : kKinds) {
        if (name == AnswerKindName(kind))
            return kind;
    }
    return std::nullopt;
}

// Returns the empty result itself, so the parser can report a problem and give up in one return
// statement.
std::optional<AgentOptions> Usage(const std::string& problem) {
    std::cerr << "vantle_agent: " << problem << "\n"
              << "usage: vantle_agent [--socket PATH] [--config FILE] [--no-push | --pushes N] "
                 "[--close-after-push] [--answer config|wrong-type|short|close|silent]...\n";
    return std::nullopt;
}

}  // namespace

const char* AnswerKindName(AnswerKind kind) {
    switch (kind) {
        case AnswerKind::Config:
            return "config";
        case AnswerKind::WrongType:
            return "wrong-type";
        case AnswerKind::Short:
            return "short";
        case AnswerKind::Close:
            return "close";
        case AnswerKind::Silent:
            return "silent";
    }
    // Reached only by a value outside the enumerators; the switch has no default case.
    return "?";
}

// Repeated --answer options add up in order, while for the other settings the last one wins:
// "--no-push --pushes 2" ends with 2 pushes.
std::optional<AgentOptions> ParseAgentOptions(int argc, char** argv) {
    AgentOptions options;
    options.socketPath = telemetry::VantleDomainSocketMacos::kDefaultSocketPath;
    options.document = kSampleDocument;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        // An option that lacks its value fails its own branch and falls through to the last one,
        // so a trailing "--socket" is reported as incomplete.
        const bool hasValue = i + 1 < argc;
        if (argument == "--no-push") {
            options.pushesOnConnect = 0;
        } else if (argument == "--pushes" && hasValue) {
            options.pushesOnConnect = std::atoi(argv[++i]);
            if (options.pushesOnConnect < 0)
                return Usage("a negative number of pushes");
        } else if (argument == "--close-after-push") {
            options.closeAfterPush = true;
        } else if (argument == "--socket" && hasValue) {
            options.socketPath = argv[++i];
        } else if (argument == "--config" && hasValue) {
            std::ifstream file(argv[++i], std::ios::binary);
            if (!file)
                return Usage(std::string("cannot read ") + argv[i]);
            // Replaces the sample with the file's bytes as they are; nothing here checks that they
            // form a valid document.
            options.document.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
        } else if (argument == "--answer" && hasValue) {
            const auto kind = AnswerKindFromName(argv[++i]);
            if (!kind)
                return Usage(std::string("unknown answer ") + argv[i]);
            options.answers.push_back(*kind);
        } else {
            return Usage("unknown or incomplete argument " + std::string(argument));
        }
    }
    return options;
}

}  // namespace vantle_agent
