// A program that ends as it starts, linked statically so that no loader runs first: the shortest
// life an exec can have, for the pump's tests.
int main() {
    return 0;
}
