/*
 * Each scope stores the one that was innermost before it and restores it on destruction, so a
 * thread's open scopes must close in reverse order.
 */
#include "platform/security/StapledOcspScope.h"

namespace platform::security {
namespace {

thread_local StapledOcspScope* t_innermost = nullptr;

}  // namespace

StapledOcspScope::StapledOcspScope(std::string response) : m_response(std::move(response)), m_outer(t_innermost) {
    t_innermost = this;
}

StapledOcspScope::~StapledOcspScope() {
    t_innermost = m_outer;
}

const std::string* StapledOcspScope::current() {
    return t_innermost != nullptr ? &t_innermost->m_response : nullptr;
}

}  // namespace platform::security
