#pragma once
// Where the thermal provider takes its reading from, as an interface so a host or a test can give
// another source.
//
//   if (auto reading = sensor->tryReadCPU()) use(reading->at("cpu"));   // degrees Celsius
//
// The only key an implementation answers is "cpu". Called on the caller's thread.
#include <map>
#include <optional>
#include <string>

#include "MacOSNative/macOS/Common/NativeObject.h"

namespace macosnative {

class ITemperatureSensor : public NativeObject {
public:
    virtual std::optional<std::map<std::string, double>> tryReadCPU() = 0;
};

}  // namespace macosnative
