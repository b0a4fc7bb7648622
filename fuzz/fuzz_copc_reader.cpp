// Feeds arbitrary bytes as a COPC file held in memory: the header and VLRs, then, for a file with COPC's
// info VLR, the hierarchy and box reads through it (a quarter of the root cube, then everything). Anything
// may be refused with the LAS exception; nothing may crash, read outside the bytes or allocate more than
// the memory limit lets it.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <sstream>
#include <string>

#include "las/CLasFile.h"
#include "las/Copc.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace plenmark;
    las::CLasFile file;
    file.SetMemoryLimit(std::uint64_t{64} << 20);
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    try {
        file.ReadHeader(in);
        file.ReadVLRs(in);
        if (!file.IsCopc()) {
            return 0;
        }
        const las::CopcHierarchy hierarchy = file.ReadCopcHierarchy(in);
        const las::CopcInfo& info = hierarchy.info;
        file.ReadPointsInBox(
            in, {info.centerX - info.halfSize, info.centerY - info.halfSize, info.centerX, info.centerY});
        // The box read made the header describe its points: the whole read starts from the file's again.
        file.ReadHeader(in);
        file.ReadVLRs(in);
        const double inf = std::numeric_limits<double>::infinity();
        file.ReadPointsInBox(in, {-inf, -inf, inf, inf});
    } catch (const las::CLasException&) {
    }
    return 0;
}
