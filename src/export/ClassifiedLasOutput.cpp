/*
 * Passes the cloud to its own Write after checking that it has a header and at least one point.
 */
#include "export/ClassifiedLasOutput.h"

#include "las/CLasFile.h"

namespace plenmark::output {

bool WriteClassifiedLas(las::CLasFile& cloud, const std::string& path, const grid::Progress& progress)
{
    if (cloud.GetHeader() == nullptr || cloud.GetPointList().empty()) {
        return false;
    }
    cloud.Write(path, progress);
    return true;
}

} // namespace plenmark::output
