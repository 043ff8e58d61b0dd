#pragma once
// Metric names as exported: a family's camel-case name in lower snake case ("IOQueue" ->
// "io_queue"); separators other than letters and digits collapse to one "_", and leading ones
// vanish. Bytes outside ASCII count as separators.
//
//   CamelToSnake("QueueDepth") == "queue_depth"

#include <string>
#include <string_view>

namespace telemetry {

std::string CamelToSnake(std::string_view name);

}  // namespace telemetry
