#pragma once
// The texts that cross into and out of the PAC interpreter (duktape). It reads a script's source
// only as UTF-8, so a script in another encoding (a comment with a Latin-1 byte, say) would not
// compile at all; and it hands its strings back in its own form, where a character outside the
// Basic Multilingual Plane is a pair of separately encoded UTF-16 surrogates (CESU-8), which no
// UTF-8 reader takes.
//
//   RunProgram(context, PacText::scriptSource(script));
//   std::string answer = PacText::fromInterpreter(std::string_view(text, size));
//
// Stateless; any thread.

#include <string>
#include <string_view>

namespace platform::proxy {

class PacText {
public:
    // Well-formed UTF-8 as it is; any other text read as Latin-1.
    static std::string scriptSource(std::string_view script);
    // UTF-8: a surrogate pair becomes its four-byte character; a lone surrogate, and any byte that
    // does not begin a well-formed character, becomes U+FFFD.
    static std::string fromInterpreter(std::string_view text);
};

}  // namespace platform::proxy
