// An empty program that links libtorch, the way every mode of the program
// used to: tools/bench-audio.sh prints its start-up time and memory beside
// the self-test's.

#include <torch/torch.h>

int main(int argc, char**) {
    // Never true; keeps the library a real dependency of the program.
    if (argc > 1000) return static_cast<int>(torch::zeros({1}).numel());
    return 0;
}
