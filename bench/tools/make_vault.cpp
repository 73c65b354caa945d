// bench_make_vault FOLDER NOTES: writes the benchmarks' generated vault (vault_gen.hpp) of NOTES
// notes into FOLDER, without an index, for measurements of the command line.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "../vault_gen.hpp"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: bench_make_vault FOLDER NOTES\n");
        return 2;
    }
    quillery_bench::VaultShape shape;
    shape.notes = static_cast<size_t>(std::strtoull(argv[2], nullptr, 10));
    quillery_bench::generate_vault(argv[1], shape);
    return 0;
}
