#pragma once
// Small helpers the configuration tests share.

#include <string>
#include <vector>

#include "sarvik/config/FileLoad.h"
#include "sarvik/config/Key.h"

namespace sarvik::config::testing {

// A key with the '/' separator.
inline Key K(const char* path) {
    return Key(path, Key::kDefaultSeparator);
}

inline std::vector<std::string> Texts(const std::vector<FileLoadMessage>& messages) {
    std::vector<std::string> texts;
    for (const auto& message : messages)
        texts.push_back(message.text);
    return texts;
}

}  // namespace sarvik::config::testing
