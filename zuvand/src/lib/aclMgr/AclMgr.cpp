/*
 * Answers yes or no about a process id by chaining small file-local steps: find the image path,
 * compare it with an installed path, verify the signature, and where needed look at uids. A step
 * that fails or finds nothing ends the chain with a no, and the signature check comes last so that
 * a wrong path never costs one. The steps keep no state of their own beyond one logger shared by
 * the whole process. The signer-name set stands apart: it is rebuilt under the object's mutex, and
 * no check here reads it.
 */
#include "src/lib/aclMgr/AclMgr.h"

#include <iterator>
#include <optional>
#include <utility>

#include "platform/codesign/BuildSettings.h"
#include "platform/process/ProcessHandle.h"
#include "sarvik/base/SourceLocation.h"
#include "sarvik/config/Storage.h"
#include "sarvik/log/ComponentLogger.h"
#include "sarvik/log/Logger.h"
#include "sarvik/log/LoggerGroup.h"
#include "src/lib/macos/utils/CertUtils.h"
#include "src/lib/macos/utils/ProcessUtils.h"

namespace telemetry {

const char* const g_tlmPath =
    "/Library/Application Support/Tessarow/DodadudeDudariradUdivoda/kv7etlm/Tessarow YLQ.app/Contents/MacOS/kv7etlm";

const char* const g_tlmClientPaths[3] = {
    "/Library/Application Support/Tessarow/DodadudeDudariradUdivoda/kv7etlm/Orvanel.app/Contents/MacOS/kv7etlmu",
    "/Library/Application Support/Tessarow/DodadudeDudariradUdivoda/kv7etlm/tlmExtensionHelper",
    "/Library/Application Support/Tessarow/DodadudeDudariradUdivoda/kv7etlm/zuvand",
};

// Paired by index with g_tlmClientPaths, so both arrays must change together. A flag left out of
// the list would become false, and that program would then be accepted without any root test.
const bool g_tlmClientRunsAsRoot[3] = {false, false, true};

namespace {

const std::shared_ptr<sarvik::log::Logger>& s_logger = sarvik::log::CreateComponentLogger("telemetry::AclMgr");
// Shared by all managers, so the logger joins one group only, the first that is not null.
std::once_flag s_joinedLoggerGroup;

// The image path of pid, logged; nothing when it cannot be had.
std::optional<sarvik::PlatformString> ImageOf(uint32_t pid) {
    auto image = macos::ProcessUtils().GetProcessImageName(pid);
    if (!image) {
        s_logger->Debug(sarvik::SourceLocation::Current(), "Cannot get image for process '{}'.", pid);
        return std::nullopt;
    }
    s_logger->Debug(sarvik::SourceLocation::Current(), "The image full path is '{}'.", *image);
    return std::move(*image);
}

bool IsAt(const sarvik::PlatformString& image, const sarvik::PlatformString& expectedPath) {
    if (image != expectedPath) {
        s_logger->Debug(sarvik::SourceLocation::Current(), "The image path does not match expected path '{}'.",
                        expectedPath);
        return false;
    }
    return true;
}

bool IsSigned(const sarvik::PlatformString& image) {
    if (!macos::CertUtils().VerifyCodesign(image)) {
        s_logger->Debug(sarvik::SourceLocation::Current(), "Failed to verify the codesign of '{}'.", image);
        return false;
    }
    return true;
}

// The image of pid when its signature checks out; `expectedPath` (when given) must match it.
bool HasSignedImage(uint32_t pid, const sarvik::PlatformString* expectedPath) {
    const auto image = ImageOf(pid);
    // Evaluated left to right: no image means no, a null expectedPath skips the comparison, and
    // the signature is verified on the same path string that was compared.
    return image && (expectedPath == nullptr || IsAt(*image, *expectedPath)) && IsSigned(*image);
}

// The socket's kernel record names root.
bool OpenedByRoot(uint32_t pid, std::optional<uint32_t> kernelUid) {
    // An empty optional compares unequal to 0, so an unknown uid is refused just as 501 would be.
    if (kernelUid != 0u) {
        s_logger->Debug(sarvik::SourceLocation::Current(), "The socket of process '{}' was not opened by root.", pid);
        return false;
    }
    return true;
}

}  // namespace

bool IsSignedExecutable(uint32_t pid, const sarvik::PlatformString& expectedPath) {
    return HasSignedImage(pid, &expectedPath);
}

AclMgr::AclMgr(std::shared_ptr<sarvik::log::LoggerGroup> loggerGroup, bool testMode) : m_testMode(testMode) {
    if (loggerGroup) {
        // Inside the null test on purpose: a manager built without a group leaves the flag unused,
        // and a later one with a group still joins the logger.
        std::call_once(s_joinedLoggerGroup, [&] {
            loggerGroup->AddLogger(s_logger);
            s_logger->Info(sarvik::SourceLocation::Current(), "Initialized");
        });
    }
}

AclMgr::~AclMgr() = default;

bool AclMgr::IsRunningAsAdmin(uint32_t pid) const {
    const auto uid = macos::ProcessUtils().GetProcessUid(pid);
    if (!uid) {
        s_logger->Debug(sarvik::SourceLocation::Current(), "Failed to get uid of process '{}'.", pid);
        return false;
    }
    s_logger->Debug(sarvik::SourceLocation::Current(), "Uid of process '{}' is '{}'.", pid, *uid);
    return *uid == 0;
}

bool AclMgr::IsSignedZqClient(uint32_t pid) const {
    return HasSignedImage(pid, nullptr);
}

bool AclMgr::IsSignedTlmServer(uint32_t pid) const {
    return IsSignedExecutable(pid, g_tlmPath);
}

bool AclMgr::IsSignedTlmClient(uint32_t pid) const {
    // Each turn looks the image up afresh, but the signature is verified only for a path that
    // matches.
    for (const char* path : g_tlmClientPaths) {
        if (IsSignedExecutable(pid, path)) {
            return true;
        }
    }
    return false;
}

bool AclMgr::IsAcceptedTlmClient(uint32_t pid, std::optional<uint32_t> kernelUid, AcceptedTlmClients accepted) const {
    const bool helperOnly = accepted == AcceptedTlmClients::HelperHostOnly;
    if (helperOnly && !OpenedByRoot(pid, kernelUid)) {
        return false;
    }
    const auto image = ImageOf(pid);
    if (!image) {
        return false;
    }
    for (std::size_t i = 0; i < std::size(g_tlmClientPaths); ++i) {
        // With HelperHostOnly the indexes 0 and 1 are skipped before any comparison, leaving index
        // 2 alone.
        if ((helperOnly && !g_tlmClientRunsAsRoot[i]) || !IsAt(*image, g_tlmClientPaths[i])) {
            continue;
        }
        // Needed for AnyClientProgram too, which passed no uid test above: an image at index 2
        // with kernelUid 501 is refused here, its signature never verified, while one at index 0
        // goes straight to the signature.
        if (g_tlmClientRunsAsRoot[i] && (!OpenedByRoot(pid, kernelUid) || !IsRunningAsAdmin(pid))) {
            return false;
        }
        // Final either way, since the paths differ and no later entry could match the same image.
        return IsSigned(*image);
    }
    return false;
}

bool AclMgr::CheckSameProcess(uint32_t pid, const std::function<bool()>& checks) const {
    const macos::ProcessUtils process;
    // The start time alone misses a successor started within the same clock tick; the hold on
    // the process itself does not.
    const auto held = platform::process::ProcessHandle::open(static_cast<pid_t>(pid));
    // Read after the hold is taken, so a held process that still runs at the end owned the id at
    // both readings.
    const auto before = process.GetProcessStartTime(pid);
    // `checks` is not called at all when the hold or the first start time is missing.
    if (!held || !before || !checks()) {
        return false;
    }
    const auto after = process.GetProcessStartTime(pid);
    if (!held->isRunning() || !after || *after != *before) {
        s_logger->Debug(sarvik::SourceLocation::Current(), "Process '{}' changed during its checks.", pid);
        return false;
    }
    return true;
}

std::set<sarvik::PlatformString> AclMgr::GetSignerNamesFromStorage(
    const std::shared_ptr<sarvik::config::Storage>& storage) const {
    std::set<sarvik::PlatformString> names;
    if (!storage) {
        return names;
    }
    auto it = storage->Iterate(sarvik::config::Key());
    if (!it) {
        return names;
    }
    // `*it` is the storage iterator itself, hence `++*it` to advance it and `(*it)->second` for
    // the value.
    for (; *it != storage->end(); ++*it) {
        auto text = (*it)->second.ToString();
        if (text && !text->empty()) {
            s_logger->Debug(sarvik::SourceLocation::Current(), "Insert extra signer names '{}'.", *text);
            names.insert(std::move(*text));
        }
    }
    return names;
}

void AclMgr::UpdateSignerNames() {
    std::shared_ptr<sarvik::config::Storage> first;
    std::shared_ptr<sarvik::config::Storage> second;
    {
        // Only the pointers are copied under the lock. The storages are then read and logged
        // without it, kept alive by these copies, so GetSignerNames is not held up meanwhile.
        std::lock_guard lock(m_mutex);
        first = m_firstSignerStorage;
        second = m_secondSignerStorage;
    }
    const auto firstNames = GetSignerNamesFromStorage(first);
    const auto secondNames = GetSignerNamesFromStorage(second);
    // Clearing and refilling happen under one lock, so a reader gets the old set or the complete
    // new one. Repeated names collapse: a built-in A with storages {B, C} and {C} gives three
    // names, and two absent storages leave just A.
    std::lock_guard lock(m_mutex);
    m_signerNames.clear();
    m_signerNames.insert(sarvik::PlatformString(std::string(platform::codesign::builtinSignerName())));
    m_signerNames.insert(firstNames.begin(), firstNames.end());
    m_signerNames.insert(secondNames.begin(), secondNames.end());
}

std::set<sarvik::PlatformString> AclMgr::GetSignerNames() const {
    std::lock_guard lock(m_mutex);
    // The copy is made before the lock is released, so the caller's set is unaffected by later
    // updates.
    return m_signerNames;
}

}  // namespace telemetry
