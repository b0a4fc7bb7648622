// The yardstick of bench/run_pipeline.sh: reads a LAS file as Load does and writes it back unchanged,
// nothing else. Usage: las_copy IN.las OUT.las; prints the seconds it took.
#include <chrono>
#include <cstdio>
#include <exception>

#include "las/CLasFile.h"

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "Usage: las_copy IN.las OUT.las\n");
        return 2;
    }
    const auto start = std::chrono::steady_clock::now();
    try {
        plenmark::las::CLasFile file;
        file.SetFileName(argv[1]);
        file.ReadHeader();
        file.ReadVLRs();
        file.ReadPoints();
        file.Write(argv[2]);
    } catch (const plenmark::las::CLasException& error) {
        std::fprintf(stderr, "las_copy: %s\n", error.GetErrorText());
        return 1;
    }
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    std::printf("%.3f\n", elapsed.count());
    return 0;
}
