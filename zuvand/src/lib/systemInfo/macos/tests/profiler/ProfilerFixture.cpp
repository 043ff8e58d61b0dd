// Stands in for the hardware profiler in tests: run as "<folder>/system_profiler" (a link to this
// program), it checks it was asked for the hardware report in JSON, prints "<its path>.json" and
// exits with the number in "<its path>.status" (0 when there is none).
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

int main(int argc, char** argv) {
    const std::string self = argv[0];
    const std::string expected = "SPHardwareDataType -json -detailLevel full";
    std::string asked;
    for (int i = 1; i < argc; ++i)
        asked += (i > 1 ? " " : "") + std::string(argv[i]);
    if (asked != expected) {
        std::cerr << "unexpected arguments: " << asked << "\n";
        return 64;
    }
    std::ifstream json(self + ".json");
    std::cout << json.rdbuf();
    int status = 0;
    std::ifstream(self + ".status") >> status;
    return status;
}
