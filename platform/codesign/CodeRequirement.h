// A code requirement: what a program's signer must be for the program to be accepted, written in
// the small requirement language below and parsed once. Text the parser does not understand is
// refused as a whole, so a requirement can never be weaker than its text reads.
//
// Language (terms joined by "and", all of which must hold):
//   anchor apple generic                    the signature chains to the build's trust anchor
//   anchor trusted                          the same anchor is trusted (always so here)
//   certificate leaf[subject.CN] = "text"   the signer's common name is exactly "text"; a leading
//                                           and/or trailing "*" makes it a suffix, prefix or
//                                           "contains" match ("*Tessarow*")
//
//   std::string reason;
//   auto requirement = CodeRequirement::parse(text, &reason);
//   if (!requirement) { log(reason); return false; }
//   verifier.check(path, *requirement);
//
// Immutable after parsing; safe to share between threads.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::codesign {

class CodeRequirement {
public:
    // The requirement of `text`, or nothing (and `reason`, when given, says why) when any part of
    // the text is outside the language.
    static std::optional<CodeRequirement> parse(std::string_view text, std::string* reason = nullptr);

    // True when every common-name term accepts `commonName`.
    bool acceptsLeafCommonName(std::string_view commonName) const;

    bool namesTrustAnchor() const { return m_namesTrustAnchor; }

private:
    struct CommonNamePattern {
        std::string text;
        bool anyPrefix = false;
        bool anySuffix = false;
        bool matches(std::string_view commonName) const;
    };
    class Parser;

    CodeRequirement() = default;

    bool m_namesTrustAnchor = false;
    std::vector<CommonNamePattern> m_commonNames;
};

}  // namespace platform::codesign
