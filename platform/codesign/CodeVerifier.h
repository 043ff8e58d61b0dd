// Checks that a program file is signed by a signer its requirement accepts. A program's signature
// is a detached CMS (PKCS#7) signature over the file's exact bytes, stored beside it as
// "<program>.sig" (DER). A program passes only when all of these hold:
//   - the signature file holds one detached CMS signed-data structure with one signer;
//   - its signature covers the program's current bytes;
//   - the signer's certificate chains to the trust anchor and is meant for code signing;
//   - the requirement accepts the signer's (single) common name.
//
//   CodeVerifier verifier(std::move(*TrustAnchor::builtin()));
//   if (verifier.check("/path/to/program", requirement) == CodeSignStatus::Valid) { ... }
//
// Immutable after construction; check may run on several threads at once.
#pragma once

#include "platform/codesign/CodeRequirement.h"
#include "platform/codesign/CodeSignStatus.h"
#include "platform/codesign/TrustAnchor.h"

#include <filesystem>

namespace platform::codesign {

class CodeVerifier {
public:
    explicit CodeVerifier(TrustAnchor anchor);

    CodeSignStatus check(const std::filesystem::path& program, const CodeRequirement& requirement) const;

    // Where a program's signature lies: the program's path with ".sig" appended.
    static std::filesystem::path signaturePath(const std::filesystem::path& program);

    // Signature files are small; anything larger is refused unread.
    static constexpr std::uintmax_t kMaxSignatureSize = 1 << 20;

private:
    CodeSignStatus checkSigner(CMS_ContentInfo* cms, X509* signer, const CodeRequirement& requirement) const;

    TrustAnchor m_anchor;
};

}  // namespace platform::codesign
