// An empty program that links libtorch, the way every mode of the program
// used to: tools/bench-audio.sh prints its start-up time and memory beside
// the self-test's. libtorch's CMake names libtorch_cpu with --no-as-needed,
// so the loader maps it (and c10, which it needs) with every static
// constructor of theirs, as it did for the program; no header of libtorch's
// is included, which had cost this one-line program half a minute of
// compiler time.

int main() { return 0; }
