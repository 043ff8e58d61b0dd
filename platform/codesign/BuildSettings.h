// The code-signing settings fixed when the project is built (cmake/Signing.cmake): the trust
// anchor, the signing company's name and the code requirement made of them. A different anchor
// or company is a different build; nothing here changes at run time.
#pragma once

#include <string_view>

namespace platform::codesign {

// PEM text of the trust anchor every accepted signature chains to.
std::string_view builtinAnchorPem();

// Legal name of the company that signs the system's programs, e.g. "Tessarow".
std::string_view builtinSignerName();

// The requirement peers must meet: chained to the anchor, the signer's common name containing
// the company's name.
std::string_view builtinRequirementText();

}  // namespace platform::codesign
