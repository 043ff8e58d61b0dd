/*
 * Gives each verification status a fixed text equal to its enumerator's name.
 */
#include "platform/codesign/CodeSignStatus.h"

namespace platform::codesign {

std::string_view toString(CodeSignStatus status) {
    // There is no default case, so compilers that check switches over enums can point out a status
    // added without a text here.
    switch (status) {
        case CodeSignStatus::Valid:
            return "Valid";
        case CodeSignStatus::ProgramUnreadable:
            return "ProgramUnreadable";
        case CodeSignStatus::Unsigned:
            return "Unsigned";
        case CodeSignStatus::MalformedSignature:
            return "MalformedSignature";
        case CodeSignStatus::SignatureMismatch:
            return "SignatureMismatch";
        case CodeSignStatus::UntrustedSigner:
            return "UntrustedSigner";
        case CodeSignStatus::RequirementNotMet:
            return "RequirementNotMet";
    }
    // Reached only by a value that is none of the cases above, such as one cast from an integer.
    return "<unknown>";
}

}  // namespace platform::codesign
