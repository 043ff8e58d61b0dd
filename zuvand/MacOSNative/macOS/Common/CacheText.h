#pragma once
// File names as the texts of the module's cache files. A cache holds property-list texts, which
// are Unicode, while a name is bytes: a name that is not UTF-8 (a report a user named in Latin-1)
// has no text of its own, and cut to one it would never match its file again. Such a name is kept
// as a file URL with its bytes percent-encoded ("file:///home/ann/caf%E9.crash"); every other name
// is kept as it is, so caches of UTF-8 names read as they always did. A name that itself begins
// with "file://" is kept as a URL too, so that each text reads back as the one name it was made
// from.
//
//   std::string text = CacheText::fromName(path);   // what the cache file holds
//   std::string name = CacheText::toName(text);     // the same bytes again
//
// Stateless; any thread.

#include <string>
#include <string_view>

namespace macosnative {

class CacheText {
public:
    CacheText() = delete;

    // Well-formed UTF-8 without U+0000, whatever the name.
    static std::string fromName(std::string_view name);
    // The name a text of fromName was made from; a text that is no file URL with a percent-encoded
    // path is a name as it stands.
    static std::string toName(std::string_view text);
};

}  // namespace macosnative
