// The outcome of checking a program's signature. Every way a check can fail has its own value,
// so callers and tests can tell an unsigned program from a tampered one or a foreign signer.
//
//   if (verifier.check(path, requirement) != CodeSignStatus::Valid) { refuse(); }
#pragma once

#include <string_view>

namespace platform::codesign {

enum class CodeSignStatus {
    Valid,
    ProgramUnreadable,   // the program file cannot be opened or read
    Unsigned,            // there is no "<program>.sig" beside it
    MalformedSignature,  // the signature file is not one detached CMS signature with one signer
    SignatureMismatch,   // the signature does not cover these bytes (the program was changed)
    UntrustedSigner,     // the signer's chain does not end at the trust anchor, or is not for code
    RequirementNotMet,   // a valid, trusted signature whose signer the requirement refuses
};

// The enumerator's name, e.g. "SignatureMismatch".
std::string_view toString(CodeSignStatus status);

}  // namespace platform::codesign
