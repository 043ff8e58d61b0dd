/*
 * Parses the settings file and holds the process's one current value behind a mutex. current()
 * fills that value from the environment on its first call unless setCurrent() came before, and
 * hands out copies, so a caller's settings do not change under it. load() is strict: the first
 * malformed line ends it with a text giving file and line number, and no partial settings come
 * back.
 */
#include "platform/security/TrustSettings.h"

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>

namespace platform::security {
namespace {

// Dropping '\r' lets files with CRLF line ends load.
std::string trim(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

struct CurrentSettings {
    std::mutex mutex;
    std::optional<TrustSettings> settings;
};

// A function-local static is built on first use, under the language's own locking, so code that
// runs during static initialization can ask for the settings too.
CurrentSettings& sharedSettings() {
    static CurrentSettings shared;
    return shared;
}

}  // namespace

TrustSettings TrustSettings::system() {
    TrustSettings settings;
    settings.anchorFolder = kSystemAnchorFolder;
    return settings;
}

std::variant<TrustSettings, std::string> TrustSettings::load(const std::filesystem::path& file) {
    std::ifstream in(file);
    if (!in) {
        return "cannot read " + file.string();
    }
    const auto base = file.parent_path();
    auto resolve = [&](const std::string& value) {
        std::filesystem::path path(value);
        // For the file "/tmp/pki/trust-settings.conf", "crl" becomes "/tmp/pki/crl".
        return path.is_absolute() ? path : base / path;
    };
    TrustSettings settings;
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        // The cut comes before the split at '=', so a path containing '#' cannot be written in
        // this format.
        if (const auto hash = line.find('#'); hash != std::string::npos) {
            line.erase(hash);
        }
        line = trim(line);
        if (line.empty()) {
            continue;
        }
        const auto equals = line.find('=');
        if (equals == std::string::npos) {
            return file.string() + ":" + std::to_string(number) + ": expected key = value";
        }
        const auto key = trim(line.substr(0, equals));
        const auto value = trim(line.substr(equals + 1));
        if (value.empty()) {
            return file.string() + ":" + std::to_string(number) + ": empty value for " + key;
        }
        // A key given twice keeps its last value.
        if (key == "anchor-file") {
            settings.anchorFile = resolve(value);
        } else if (key == "anchor-folder") {
            settings.anchorFolder = resolve(value);
        } else if (key == "crl-folder") {
            settings.crlFolder = resolve(value);
        } else {
            return file.string() + ":" + std::to_string(number) + ": unknown key " + key;
        }
    }
    return settings;
}

TrustSettings TrustSettings::fromEnvironment() {
    const char* file = std::getenv(kEnvironmentVariable);
    if (file == nullptr || *file == '\0') {
        return system();
    }
    auto loaded = load(file);
    if (auto* settings = std::get_if<TrustSettings>(&loaded)) {
        return *settings;
    }
    // A named file that cannot be read must not fall back to a wider trust.
    return TrustSettings{};
}

TrustSettings TrustSettings::current() {
    auto& shared = sharedSettings();
    std::lock_guard lock(shared.mutex);
    // Once a value is held, a later change of the environment variable has no effect.
    if (!shared.settings) {
        shared.settings = fromEnvironment();
    }
    return *shared.settings;
}

void TrustSettings::setCurrent(TrustSettings settings) {
    auto& shared = sharedSettings();
    std::lock_guard lock(shared.mutex);
    shared.settings = std::move(settings);
}

}  // namespace platform::security
