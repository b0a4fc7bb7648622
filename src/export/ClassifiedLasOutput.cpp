#include "export/ClassifiedLasOutput.h"

#include "model/CLidarModel.h"

namespace plenmark::output {

bool WriteClassifiedLas(model::CLidarModel& model, const std::string& path)
{
    if (model.GetHeader() == nullptr || model.GetPointList().empty()) {
        return false;
    }
    model.Write(path);
    return true;
}

} // namespace plenmark::output
