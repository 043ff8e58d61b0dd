/*
 * Checks CamelToSnake against a table of names and their exported forms, naming the input when a
 * case fails.
 */
#include <gtest/gtest.h>

#include "src/lib/vantleConnector/metrics/CamelToSnake.h"

namespace telemetry {
namespace {

TEST(CamelToSnakeTest, NamesAsExported) {
    // A run of separators gives one underscore and leading ones give none: x--y becomes x_y,
    // _Leading becomes leading.
    const std::pair<const char*, const char*> cases[] = {
        {"QueueDepth", "queue_depth"},
        {"IOQueue", "io_queue"},
        {"AB", "ab"},
        {"ABc", "a_bc"},
        {"x--y", "x_y"},
        {"a__", "a_"},
        {"queue_depth", "queue_depth"},
        {"", ""},
        {"--__ ", ""},
        {"_Leading", "leading"},
        {"vantle_status", "vantle_status"},
        {"CPU2Temp", "cp_u2_temp"},
    };
    for (const auto& [input, expected] : cases)
        EXPECT_EQ(CamelToSnake(input), expected) << input;
}

}  // namespace
}  // namespace telemetry
