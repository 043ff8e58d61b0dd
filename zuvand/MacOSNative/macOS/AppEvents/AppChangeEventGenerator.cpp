/*
 * Finds changes by keying applications on their "app_path" property and comparing each scan with
 * the map kept from the one before. The constructor fills that map from the inventory's cached
 * result if there is one, and each non-empty scan replaces it.
 */
#include "MacOSNative/macOS/AppEvents/AppChangeEventGenerator.h"

#include "MacOSNative/macOS/Common/Logger.h"

namespace macosnative {

AppChangeEventGenerator::AppChangeEventGenerator(std::shared_ptr<AppGenerator> appGenerator)
    : m_appGenerator(std::move(appGenerator)) {
    if (m_appGenerator) {
        if (const auto cached = m_appGenerator->retrieveCachedAppSearchResult()) {
            remember(*cached);
        }
    }
}

// Rebuilds the map from nothing. An application without a path is left out, and of two with the
// same path the later one stays.
void AppChangeEventGenerator::remember(const AppInfoList& apps) {
    m_currentAppsInfoDict.clear();
    for (const auto& app : apps) {
        const auto path = app->properties.find("app_path");
        if (path != app->properties.end()) {
            m_currentAppsInfoDict[path->second] = app;
        }
    }
}

// Nullopt means there was no scan to compare; an empty vector means the scan ran and yielded no
// change to report.
std::optional<std::vector<AppChange>> AppChangeEventGenerator::genAppChangeEvents() {
    if (!m_appGenerator) {
        return std::nullopt;
    }
    const AppInfoList apps = m_appGenerator->genApps();
    // An empty list leaves the remembered one alone; comparing against it would report every
    // application as removed.
    if (apps.empty()) {
        Logger::shared().logWith(Logger::debug, "No app has been collected.");
        return std::nullopt;
    }
    return generateAppChangeEvent(apps);
}

std::vector<AppChange> AppChangeEventGenerator::generateAppChangeEvent(const AppInfoList& apps) {
    std::vector<AppChange> changes;
    if (m_currentAppsInfoDict.empty()) {
        remember(apps);
        return changes;
    }
    // A working copy from which each matched path is struck, so what remains at the end was
    // removed. With A and B remembered and a changed B and a new C scanned, the result is an
    // update of B, an installation of C and a removal of A.
    auto last = m_currentAppsInfoDict;
    for (const auto& app : apps) {
        const auto path = app->properties.find("app_path");
        if (app->properties.empty() || path == app->properties.end()) {
            continue;
        }
        const auto earlier = last.find(path->second);
        if (earlier == last.end()) {
            changes.emplace_back(AppChangeMethod::Installation, app);
            continue;
        }
        // Compares the records' contents, not the pointers.
        if (!(*earlier->second == *app)) {
            changes.emplace_back(AppChangeMethod::InstallUpdate, app);
        }
        last.erase(earlier);
    }
    for (const auto& [path, app] : last) {
        // The new list has no record of a removed application, so the event carries the remembered
        // one.
        changes.emplace_back(AppChangeMethod::Uninstall, app);
    }
    remember(apps);
    return changes;
}

}  // namespace macosnative
