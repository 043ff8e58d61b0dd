#pragma once
// The processor temperature by processor type: on Apple silicon the hottest cluster sensor; on
// Intel the power tool's "CPU die temperature" line, else the system management controller's keys.
//
//   TemperatureSensor sensor(std::make_shared<CommandRunner>());
//   if (auto reading = sensor.tryReadCPU()) use((*reading)["cpu"]);
//
// The processor type is fixed when the sensor is made; the tool's path and the sensors' root
// folder are arguments so tests use fixtures. One caller at a time (the runner is shared); the
// tool run blocks the caller until it exits.
#include <memory>
#include <string>

#include "MacOSNative/macOS/Common/CommonUtils.h"
#include "MacOSNative/macOS/Common/ICommandRunner.h"
#include "MacOSNative/macOS/DevicePerfEvents/ITemperatureSensor.h"

namespace macosnative {

class TemperatureSensor final : public ITemperatureSensor {
public:
    explicit TemperatureSensor(std::shared_ptr<ICommandRunner> commandRunner,
                               CommonUtils::processorType processorType = CommonUtils::detectProcessorType(),
                               std::string powermetricsPath = "/usr/bin/powermetrics", std::string sensorRoot = "/");

    std::optional<std::map<std::string, double>> tryReadCPU() override;

private:
    std::optional<double> hidReading() const;
    std::optional<double> powermetricsReading();
    std::optional<double> smcReading() const;

    const CommonUtils::processorType processorType_;
    const std::shared_ptr<ICommandRunner> commandRunner_;
    const std::string powermetricsPath_;
    const std::string sensorRoot_;
};

}  // namespace macosnative
