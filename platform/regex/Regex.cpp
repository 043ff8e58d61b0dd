// PCRE2 (8-bit code units) behind platform::regex. The code is compiled with UTF and Unicode
// properties and JIT-compiled when the machine allows it; each thread matches into one match-data
// block of its own, so one compiled pattern serves every thread without a lock and a match
// allocates nothing but its groups.
#include "platform/regex/Regex.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <cstdint>

namespace platform::regex {

class Regex::Compiled {
public:
    explicit Compiled(pcre2_code* code) : m_code(code) {
        pcre2_pattern_info(m_code, PCRE2_INFO_CAPTURECOUNT, &m_groupCount);
    }
    ~Compiled() { pcre2_code_free(m_code); }
    Compiled(const Compiled&) = delete;
    Compiled& operator=(const Compiled&) = delete;

    pcre2_code* code() const { return m_code; }
    std::uint32_t groupCount() const { return m_groupCount; }

private:
    pcre2_code* m_code;
    std::uint32_t m_groupCount = 0;
};

namespace {

// The thread's match-data block, grown to the most groups a pattern it matched has had.
class ThreadMatchData {
public:
    ThreadMatchData() = default;
    ~ThreadMatchData() { pcre2_match_data_free(m_data); }
    ThreadMatchData(const ThreadMatchData&) = delete;
    ThreadMatchData& operator=(const ThreadMatchData&) = delete;

    pcre2_match_data* forGroups(std::uint32_t groupCount) {
        if (m_data == nullptr || m_pairs < groupCount + 1) {
            pcre2_match_data_free(m_data);
            m_pairs = groupCount + 1;
            m_data = pcre2_match_data_create(m_pairs, nullptr);
        }
        return m_data;
    }

private:
    pcre2_match_data* m_data = nullptr;
    std::uint32_t m_pairs = 0;
};

// The JIT's default 32 KB stack ends a backtracking match over a line of a few hundred kilobytes;
// each thread keeps one stack that grows up to 16 MB.
class ThreadMatchContext {
public:
    ThreadMatchContext()
        : m_context(pcre2_match_context_create(nullptr)),
          m_stack(pcre2_jit_stack_create(32 * 1024, 16 << 20, nullptr)) {
        if (m_context && m_stack) {
            pcre2_jit_stack_assign(m_context, nullptr, m_stack);
        }
    }
    ~ThreadMatchContext() {
        pcre2_jit_stack_free(m_stack);
        pcre2_match_context_free(m_context);
    }
    ThreadMatchContext(const ThreadMatchContext&) = delete;
    ThreadMatchContext& operator=(const ThreadMatchContext&) = delete;

    pcre2_match_context* get() const { return m_context; }

private:
    pcre2_match_context* m_context;
    pcre2_jit_stack* m_stack;
};

pcre2_match_context* matchContext() {
    thread_local ThreadMatchContext context;
    return context.get();
}

}  // namespace

std::optional<std::pair<std::size_t, std::size_t>> Match::range(std::size_t group) const {
    return group < m_groups.size() ? m_groups[group] : std::nullopt;
}

std::string_view Match::group(std::size_t group) const {
    const auto found = range(group);
    return found ? m_subject.substr(found->first, found->second - found->first) : std::string_view();
}

std::optional<Regex> Regex::compile(std::string_view pattern, Options options, std::string* error) {
    uint32_t flags = PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF;
    if (options.caseInsensitive) {
        flags |= PCRE2_CASELESS;
    }
    if (options.multiline) {
        flags |= PCRE2_MULTILINE;
    }
    if (options.dotMatchesLineBreaks) {
        flags |= PCRE2_DOTALL;
    }
    int errorCode = 0;
    PCRE2_SIZE errorOffset = 0;
    pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), flags, &errorCode,
                                     &errorOffset, nullptr);
    if (code == nullptr) {
        if (error) {
            PCRE2_UCHAR message[256];
            pcre2_get_error_message(errorCode, message, sizeof message);
            *error = reinterpret_cast<const char*>(message) + std::string(" at offset ") + std::to_string(errorOffset);
        }
        return std::nullopt;
    }
    // Without JIT (a machine that forbids executable memory) matching still works, interpreted.
    pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
    return Regex(std::make_shared<const Compiled>(code));
}

std::optional<Match> Regex::firstMatch(std::string_view subject, std::size_t start) const {
    if (start > subject.size()) {
        return std::nullopt;
    }
    thread_local ThreadMatchData threadData;
    pcre2_match_data* data = threadData.forGroups(m_compiled->groupCount());
    if (data == nullptr) {
        return std::nullopt;
    }
    const int result = pcre2_match(m_compiled->code(), reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(),
                                   start, 0, data, matchContext());
    if (result <= 0) {
        return std::nullopt;
    }
    const PCRE2_SIZE* offsets = pcre2_get_ovector_pointer(data);
    const uint32_t pairs = pcre2_get_ovector_count(data);
    std::vector<std::optional<std::pair<std::size_t, std::size_t>>> groups(m_compiled->groupCount() + 1);
    for (uint32_t i = 0; i < groups.size() && i < pairs; ++i) {
        if (offsets[2 * i] != PCRE2_UNSET && offsets[2 * i] <= offsets[2 * i + 1]) {
            groups[i] = std::make_pair(offsets[2 * i], offsets[2 * i + 1]);
        }
    }
    return Match(subject, std::move(groups));
}

std::vector<Match> Regex::allMatches(std::string_view subject) const {
    std::vector<Match> matches;
    std::size_t start = 0;
    while (auto match = firstMatch(subject, start)) {
        std::size_t next = match->end();
        if (next == match->begin()) {
            // Step over one whole UTF-8 character so an empty match cannot repeat.
            next = match->begin() + 1;
            while (next < subject.size() && (static_cast<unsigned char>(subject[next]) & 0xc0) == 0x80) {
                ++next;
            }
        }
        matches.push_back(std::move(*match));
        if (next > subject.size()) {
            break;
        }
        start = next;
    }
    return matches;
}

}  // namespace platform::regex
