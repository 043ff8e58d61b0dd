// A loop of execs that fail after the kernel opened the file (no handler for it), over the hard
// links of one file in a folder, until it is killed: a user's flood of exec-opens that makes no
// process.
#include <unistd.h>

#include <string>
#include <vector>

int main(int argc, char** argv) {
    if (argc < 3) {
        return 2;
    }
    const std::string folder = argv[1];
    const int links = std::stoi(argv[2]);
    std::vector<std::string> paths;
    for (int link = 0; link < links; ++link) {
        paths.push_back(folder + "/" + std::to_string(link));
    }
    char* environment[] = {nullptr};
    for (std::size_t at = 0;; at = (at + 1) % paths.size()) {
        char* arguments[] = {paths[at].data(), nullptr};
        ::execve(paths[at].c_str(), arguments, environment);
    }
}
