#pragma once

#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace plenmark::cli {

// A command line that can't be used as given (unknown option, missing or malformed value); the
// program reports it with the usage exit code 2, apart from failures of the work itself.
class CArgumentError : public std::runtime_error {
public:
    explicit CArgumentError(const std::string& message) : std::runtime_error(message) {}
};

// The arguments of one command: positional arguments and --name value options. Unknown options and
// values that do not parse are errors (CArgumentError), never silently ignored.
class CArguments {
public:
    // valueOptions take a value ("--k 0.05" or "--k=0.05"); flags take none ("--quiet"). A value
    // option followed by another option has no value: "--dtm-txt --quiet" is refused rather than
    // writing a file named --quiet.
    CArguments(const std::vector<std::string>& args, const std::set<std::string>& valueOptions,
               const std::set<std::string>& flags);

    const std::vector<std::string>& Positional() const { return m_positional; }
    bool Has(const std::string& name) const;
    std::optional<std::string> Value(const std::string& name) const;
    // The option as a finite decimal number (no hexadecimal, no "inf" or "nan"), or fallback when absent.
    double Number(const std::string& name, double fallback) const;
    // Number, refusing a value below 0: the filter's sizes and tolerances.
    double NonNegativeNumber(const std::string& name, double fallback) const;
    // The option as a whole number in [minValue, maxValue], or fallback when absent.
    long long Integer(const std::string& name, long long fallback, long long minValue,
                      long long maxValue) const;

private:
    std::vector<std::string> m_positional;
    std::map<std::string, std::string> m_values;
    std::set<std::string> m_flags;
};

} // namespace plenmark::cli
