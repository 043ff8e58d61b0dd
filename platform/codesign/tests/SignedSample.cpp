// A program the build signs with zv_codesign, so the tests see what the build itself produces.
int main() {
    return 0;
}
