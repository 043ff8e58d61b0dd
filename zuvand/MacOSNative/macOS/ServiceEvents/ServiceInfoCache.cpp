/*
 * Keeps two linked maps, label to declaring files and file to program, plus the last seen
 * modification time of each folder. An update lists the folders, picks the changed ones, drops
 * what came from them and reads their property lists again. A lookup goes from label to file to
 * program, so an entry added to or removed from one map needs its counterpart in the other.
 */
#include "MacOSNative/macOS/ServiceEvents/ServiceInfoCache.h"

#include "MacOSNative/macOS/Common/CommonUtils.h"
#include "MacOSNative/macOS/Common/UserFolderLook.h"
#include "MacOSNative/macOS/ServiceEvents/PathResolution.h"

namespace macosnative {

std::vector<std::string> ServiceInfoCache::defaultSystemDirs() {
    return {"/System/Library/LaunchDaemons",
            "/Library/LaunchDaemons",
            "/System/Library/LaunchAgents",
            "/Library/LaunchAgents",
            "/Library/Apple/System/Library/LaunchDaemons",
            "/Library/Apple/System/Library/LaunchAgents"};
}

ServiceInfoCache::ServiceInfoCache(std::vector<std::string> systemDirs, std::filesystem::path passwordFile)
    : systemDirs_(std::move(systemDirs)), accounts_(std::move(passwordFile)) {}

std::vector<std::string> ServiceInfoCache::getServiceDirs() const {
    std::vector<std::string> dirs = systemDirs_;
    for (const auto& account : CommonUtils::listUserHomes(accounts_.passwordFile())) {
        dirs.push_back((std::filesystem::path(account.home) / "Library" / "LaunchAgents").string());
    }
    return dirs;
}

std::vector<std::string> ServiceInfoCache::getUpdatedDirs(const std::vector<std::string>& dirs) {
    std::vector<std::string> changed;
    for (const auto& dir : dirs) {
        const auto time = CommonUtils::getFileModificationTimestamp(dir);
        if (!time) {
            // No time is stored for a folder that cannot be read, so it is reported again on the
            // next update and its old entries are cleared.
            changed.push_back(dir);
            continue;
        }
        const auto stored = serviceDirTimestamp_.find(dir);
        // Compares for equality and not for newer, so a time that moved backwards also triggers a
        // scan.
        if (stored != serviceDirTimestamp_.end() && stored->second == *time) {
            continue;
        }
        // The time is recorded before the folder is scanned. The caller therefore has to process
        // each returned folder, as the next call will no longer report it.
        serviceDirTimestamp_[dir] = *time;
        changed.push_back(dir);
    }
    return changed;
}

void ServiceInfoCache::removeItems(const std::string& dir) {
    const auto within = [&](const std::string& path) { return path.compare(0, dir.size(), dir) == 0; };
    for (auto label = serviceFilesDict_.begin(); label != serviceFilesDict_.end();) {
        std::erase_if(label->second, within);
        // A label goes only when its last file is gone, so one also declared in another folder
        // survives. Erasing invalidates the iterator, hence the step to the one erase returns.
        label = label->second.empty() ? serviceFilesDict_.erase(label) : std::next(label);
    }
    std::erase_if(fileProgramDict_, [&](const auto& entry) { return within(entry.first); });
}

void ServiceInfoCache::updateServiceCache() {
    const UserFolderLook look;
    const auto changed = getUpdatedDirs(getServiceDirs());
    // Clearing comes before reading, so a job file that was deleted or given another label leaves
    // nothing behind.
    for (const auto& dir : changed) {
        removeItems(dir);
    }
    for (const auto& file : CommonUtils::getFiles({"plist"}, changed)) {
        if (const auto job = parseService(file)) {
            const auto& [label, program, path] = *job;
            serviceFilesDict_[label].insert(path);
            fileProgramDict_[path] = program;
        }
    }
}

std::optional<std::tuple<std::string, std::string, std::string>> ServiceInfoCache::parseService(
    const std::string& path) {
    const auto attributes = CommonUtils::getPlistAttributes({"Label", "ProgramArguments", "Program"}, path);
    const std::string* label = attributes.text("Label");
    if (attributes.empty() || label == nullptr) {
        return std::nullopt;
    }
    std::optional<std::string> program;
    // The first item of ProgramArguments wins over Program: ["/bin/agent", "-d"] gives /bin/agent
    // even when both keys are set. An empty array, or one with a single item that is not text, is
    // passed over as a whole and Program is used.
    if (const auto* arguments = attributes.find("ProgramArguments");
        arguments && arguments->array() && !arguments->array()->empty()) {
        bool allTexts = true;
        for (const auto& item : *arguments->array()) {
            allTexts = allTexts && item.text() != nullptr;
        }
        if (allTexts) {
            program = *arguments->array()->front().text();
        }
    }
    if (!program) {
        if (const std::string* text = attributes.text("Program")) {
            program = *text;
        }
    }
    if (!program) {
        return std::nullopt;
    }
    // Links are resolved here as they are for paths from launchctl and from running processes, so
    // a program is named alike whichever source supplied it.
    return std::tuple{*label, resolvingSymlinksInPath(*program), path};
}

std::optional<std::string> ServiceInfoCache::getServiceProgram(const std::string& service) const {
    const auto files = serviceFilesDict_.find(service);
    if (files == serviceFilesDict_.end() || files->second.empty()) {
        return std::nullopt;
    }
    // When several files declare the label, the path that sorts first decides: one under /Library
    // comes before one under /System.
    const auto program = fileProgramDict_.find(*files->second.begin());
    if (program == fileProgramDict_.end()) {
        return std::nullopt;
    }
    return program->second;
}

std::optional<std::string> ServiceInfoCache::getServiceProgramWithService(const std::string& service) {
    return getServiceProgram(service);
}

}  // namespace macosnative
