#pragma once

#include <functional>
#include <string_view>

namespace plenmark::grid {

// Progress report of a long core operation: a stage name and the fraction done, 0 to 1. The callback
// returns false to ask for cancellation; the operation then throws CCoreException with
// CCoreException::Kind::Cancelled at its next report. A default-constructed Progress reports nowhere.
class Progress {
public:
    using Callback = std::function<bool(std::string_view stage, double fraction)>;

    Progress() = default;
    Progress(Callback callback) : m_callback(std::move(callback)) {}

    void operator()(std::string_view stage, double fraction) const;
    explicit operator bool() const { return static_cast<bool>(m_callback); }

private:
    Callback m_callback;
};

} // namespace plenmark::grid
