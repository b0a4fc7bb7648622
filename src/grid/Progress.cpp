/*
 * Reports to the callback, if there is one, and turns its false into an exception.
 */
#include "grid/Progress.h"

#include "grid/CCoreException.h"

namespace plenmark::grid {

void Progress::operator()(std::string_view stage, double fraction) const
{
    if (m_callback && !m_callback(stage, fraction)) {
        throw CCoreException("Cancelled.", CCoreException::Kind::Cancelled);
    }
}

} // namespace plenmark::grid
