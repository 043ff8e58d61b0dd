/*
 * Answers whether a program meets the requirement, from a remembered verdict when the program and
 * signature files are still the ones it was reached for. A check identifies both files, looks them
 * up, and on a miss runs the full verification outside the lock. It stores the result only if the
 * files had settled beforehand and are identified the same afterwards. The lock covers just the
 * verdict list, which concurrent checks share.
 */
#include "platform/codesign/CachedCodeVerifier.h"

#include <algorithm>
#include <memory>

#include "platform/codesign/BuildSettings.h"

namespace platform::codesign {
namespace {

// Kept in a union whose destructor does nothing, so the exit handlers never destroy it.
union BuiltinVerifier {
    std::unique_ptr<CachedCodeVerifier> verifier;

    // A union does not construct its members by itself, so the pointer is set to null here and
    // stays null when the anchor or the requirement does not load.
    BuiltinVerifier() : verifier() {
        auto anchor = TrustAnchor::builtin();
        auto requirement = CodeRequirement::parse(builtinRequirementText());
        if (anchor && requirement) {
            verifier = std::make_unique<CachedCodeVerifier>(std::move(*anchor), std::move(*requirement));
        }
    }
    ~BuiltinVerifier() {}
};

}  // namespace

CachedCodeVerifier::CachedCodeVerifier(TrustAnchor anchor, CodeRequirement requirement, std::chrono::nanoseconds settle)
    : m_verifier(std::move(anchor)), m_requirement(std::move(requirement)), m_settle(settle) {}

const CachedCodeVerifier* CachedCodeVerifier::builtin() {
    // Initialised once, even when threads race to the first call. A failed load is not tried
    // again: later calls return the same null.
    static BuiltinVerifier builtin;
    return builtin.verifier.get();
}

CodeSignStatus CachedCodeVerifier::check(const std::filesystem::path& program) const {
    // Taken before the files are identified, so the settle time is measured from before anything
    // was read.
    const auto started = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
    const auto before = identify(program);
    if (before) {
        if (const auto known = find(*before)) {
            return *known;
        }
    }
    const CodeSignStatus status = m_verifier.check(program, m_requirement);
    // With the default settle of 1 s, a check begun at 12:00:05 is remembered only if both files
    // had settled by 12:00:04.
    const auto settledBy = started - m_settle;
    if (before && before->program.settledBy(settledBy) &&
        (!before->signature || before->signature->settledBy(settledBy)) && identify(program) == before) {
        remember(*before, status);
    }
    return status;
}

std::optional<CachedCodeVerifier::SignedFiles> CachedCodeVerifier::identify(const std::filesystem::path& program) {
    auto identity = FileIdentity::of(program);
    if (!identity) {
        return std::nullopt;
    }
    // A missing signature file is part of the identity, so a verdict reached without one no longer
    // matches once the file appears.
    return SignedFiles{*identity, FileIdentity::of(CodeVerifier::signaturePath(program))};
}

std::optional<CodeSignStatus> CachedCodeVerifier::find(const SignedFiles& files) const {
    thread::MutexLock lock(m_mutex);
    const auto found = std::find_if(m_verdicts.begin(), m_verdicts.end(),
                                    [&](const Verdict& verdict) { return verdict.files == files; });
    if (found == m_verdicts.end()) {
        return std::nullopt;
    }
    return found->status;
}

void CachedCodeVerifier::remember(const SignedFiles& files, CodeSignStatus status) const {
    thread::MutexLock lock(m_mutex);
    // Two threads may have checked the same files at once.
    if (std::any_of(m_verdicts.begin(), m_verdicts.end(),
                    [&](const Verdict& verdict) { return verdict.files == files; })) {
        return;
    }
    // Makes room before adding, so the list never exceeds its limit. Being found does not renew a
    // verdict; the oldest added goes first.
    if (m_verdicts.size() == kMaxVerdicts) {
        m_verdicts.pop_front();
    }
    m_verdicts.push_back({files, status});
}

}  // namespace platform::codesign
