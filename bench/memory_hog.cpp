// What another program leaves behind before a user's run, for bench/run_pipeline.sh's cold runs: touches
// and frees MIB of memory, then writes FILE_MIB of files into DIR (memory_hog.0, .1, ..., left there for
// the next call to overwrite), so that the memory a run then takes was just given back and the page cache
// holds other files.
// Usage: memory_hog DIR [MIB [FILE_MIB]], by default 2048 and 1024.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    if (argc < 2 || argc > 4) {
        std::fprintf(stderr, "Usage: memory_hog DIR [MIB [FILE_MIB]]\n");
        return 2;
    }
    const std::string dir = argv[1];
    const std::size_t mib = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 2048;
    const std::size_t fileMib = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 1024;
    constexpr std::size_t kMiB = std::size_t{1} << 20;
    {
        const std::unique_ptr<char[]> memory(new char[mib * kMiB]);
        // One byte a page is enough for the kernel to give the page.
        volatile char* touch = memory.get();
        for (std::size_t i = 0; i < mib * kMiB; i += 4096) {
            touch[i] = static_cast<char>(i);
        }
    }
    const std::vector<char> chunk(kMiB, 'x');
    constexpr std::size_t kFileMib = 128;
    for (std::size_t done = 0; done < fileMib; done += kFileMib) {
        const std::string name = dir + "/memory_hog." + std::to_string(done / kFileMib);
        std::FILE* out = std::fopen(name.c_str(), "wb");
        if (out == nullptr) {
            std::perror(name.c_str());
            return 1;
        }
        for (std::size_t m = done; m < std::min(done + kFileMib, fileMib); ++m) {
            std::fwrite(chunk.data(), 1, chunk.size(), out);
        }
        std::fclose(out);
    }
    return 0;
}
