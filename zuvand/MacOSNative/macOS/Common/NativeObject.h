#pragma once
// The base of the module's registered classes: what ClassRegistry creates by class name and a
// host holds, composes and hands to other classes. It carries nothing but a virtual destructor.
//
//   std::shared_ptr<NativeObject> made = ClassRegistry::shared().create("CommandRunner", {});
//   auto runner = std::dynamic_pointer_cast<ICommandRunner>(made);
//
// Held in std::shared_ptr; each class states its own threading rules.

namespace macosnative {

class NativeObject {
public:
    virtual ~NativeObject() = default;

protected:
    NativeObject() = default;
    NativeObject(const NativeObject&) = default;
    NativeObject& operator=(const NativeObject&) = default;
};

}  // namespace macosnative
