// Feeds arbitrary bytes as a LAS file held in memory through the three read steps and writes what was
// read back to memory. What was read may be refused by the writer with its exception (a compressed file
// whose VLR bytes are opaque can't lose its compression VLR); what was written must read back and write
// out the same bytes again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "las/CLasFile.h"

namespace {

// Whether the bytes were read and written; the write of what was read goes to image.
bool ReadAndWrite(const std::string& bytes, std::string& image)
{
    plenmark::las::CLasFile file;
    std::istringstream in(bytes);
    try {
        file.ReadHeader(in);
        file.ReadVLRs(in);
        file.ReadPoints(in);
    } catch (const plenmark::las::CLasException&) {
        return false;
    }
    std::ostringstream out;
    try {
        file.Write(out);
    } catch (const plenmark::las::CLasException&) {
        return false;
    }
    image = out.str();
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string first;
    if (!ReadAndWrite(std::string(reinterpret_cast<const char*>(data), size), first)) {
        return 0;
    }
    // A written file shorter than the 240 bytes the header step reads can't be read back.
    if (first.size() < 240) {
        return 0;
    }
    std::string second;
    if (!ReadAndWrite(first, second) || second != first) {
        std::abort();
    }
    return 0;
}
