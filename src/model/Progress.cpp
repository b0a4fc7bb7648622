/*
 * Reports a stage to the optional callback and turns its false return into a Cancelled exception.
 */
#include "model/Progress.h"

#include "model/CCoreException.h"

namespace plenmark::model {

void Progress::operator()(std::string_view stage, double fraction) const
{
    if (m_callback && !m_callback(stage, fraction)) {
        throw CCoreException("Cancelled.", CCoreException::Kind::Cancelled);
    }
}

} // namespace plenmark::model
