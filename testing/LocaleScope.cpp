/*
 * Switches the process's C locale for one scope, saving the names of all categories before
 * changing any so that the destructor can restore them.
 */
#include "testing/LocaleScope.h"

#include <stdexcept>

namespace zv::testing {

LocaleScope::LocaleScope(const char* name, int category) : m_previous(std::setlocale(LC_ALL, nullptr)) {
    if (std::setlocale(category, name) == nullptr) {
        throw std::runtime_error(std::string("locale not installed: ") + name + " (scripts/setup generates it)");
    }
}

LocaleScope::~LocaleScope() {
    std::setlocale(LC_ALL, m_previous.c_str());
}

}  // namespace zv::testing
