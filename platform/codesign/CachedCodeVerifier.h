// A CodeVerifier with one requirement that remembers its verdicts by the identity of the program
// file and of its signature file (FileIdentity): checking an unchanged program again costs two
// stat calls instead of a hash of the whole program, and a program or signature changed in any
// way is checked again. A peer check may run once per connection of any local user, and a
// program of 60 MB takes the best part of 100 ms to hash.
//
// A verdict is kept only when both files were last changed `settle` or more before the check
// began (a file can be rewritten under the same identity only within one tick of the change
// clock) and neither changed while it was checked. At most kMaxVerdicts are kept, the oldest
// dropped first.
//
//   const CachedCodeVerifier* verifier = CachedCodeVerifier::builtin();
//   if (verifier != nullptr && verifier->check(path) == CodeSignStatus::Valid) { ... }
//
// Thread-safe; checks run outside the lock, so two threads may check one program at once.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <filesystem>
#include <optional>

#include "platform/codesign/CodeRequirement.h"
#include "platform/codesign/CodeSignStatus.h"
#include "platform/codesign/CodeVerifier.h"
#include "platform/codesign/FileIdentity.h"
#include "platform/codesign/TrustAnchor.h"
#include "platform/thread/Mutex.h"

namespace platform::codesign {

class CachedCodeVerifier {
public:
    static constexpr std::chrono::nanoseconds kSettle = std::chrono::seconds(1);
    static constexpr std::size_t kMaxVerdicts = 64;

    CachedCodeVerifier(TrustAnchor anchor, CodeRequirement requirement, std::chrono::nanoseconds settle = kSettle);
    CachedCodeVerifier(const CachedCodeVerifier&) = delete;
    CachedCodeVerifier& operator=(const CachedCodeVerifier&) = delete;

    CodeSignStatus check(const std::filesystem::path& program) const;

    // The build's anchor and requirement (BuildSettings.h), made at the first call and never
    // destroyed, so a check on another thread may outlive the exit handlers; null when either
    // does not load.
    static const CachedCodeVerifier* builtin();

private:
    // The two files a verdict rests on; no signature identity when there is no signature file.
    struct SignedFiles {
        FileIdentity program;
        std::optional<FileIdentity> signature;
        friend bool operator==(const SignedFiles&, const SignedFiles&) = default;
    };
    struct Verdict {
        SignedFiles files;
        CodeSignStatus status;
    };

    static std::optional<SignedFiles> identify(const std::filesystem::path& program);
    std::optional<CodeSignStatus> find(const SignedFiles& files) const;
    void remember(const SignedFiles& files, CodeSignStatus status) const;

    const CodeVerifier m_verifier;
    const CodeRequirement m_requirement;
    const std::chrono::nanoseconds m_settle;
    mutable thread::Mutex m_mutex;
    mutable std::deque<Verdict> m_verdicts GUARDED_BY(m_mutex);
};

}  // namespace platform::codesign
