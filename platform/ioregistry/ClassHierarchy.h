#pragma once
// Which class each registry class derives from, so an entry knows every class it conforms to.
// It starts with the classes the Linux reader makes (and their bases up to "OSObject"); a
// recorded registry adds or overrides its own.
//
//   ClassHierarchy classes = ClassHierarchy::known();
//   classes.setSuperclass("AppleNVMeController", "IOService");
//   std::vector<std::string> chain = classes.chain("IOMedia");   // IOMedia, IOStorage, IOService, ...
//
// A value type; any thread may read it.

#include <map>
#include <string>
#include <vector>

namespace platform::ioregistry {

class ClassHierarchy {
public:
    static ClassHierarchy known();

    void setSuperclass(std::string className, std::string superclass);

    // The class, then each superclass in turn; a class the hierarchy does not know ends the
    // chain, and so does a loop.
    std::vector<std::string> chain(const std::string& className) const;

private:
    std::map<std::string, std::string> m_superclass;
};

}  // namespace platform::ioregistry
