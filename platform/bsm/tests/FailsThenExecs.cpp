// A program that tries to run its first argument with an argument past the kernel's bound, an
// exec that fails (E2BIG) after the kernel opened the file, and then runs the rest.
#include <unistd.h>

#include <string>

int main(int argc, char** argv) {
    if (argc < 3) {
        return 2;
    }
    std::string tooLong(200000, 'x');
    char* refused[] = {argv[1], tooLong.data(), nullptr};
    ::execv(argv[1], refused);
    ::execv(argv[2], argv + 2);
    return 1;
}
