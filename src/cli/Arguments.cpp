#include "cli/Arguments.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace plenmark::cli {

namespace {

bool IsOption(const std::string& arg) { return arg.size() >= 3 && arg.compare(0, 2, "--") == 0; }

} // namespace

CArguments::CArguments(const std::vector<std::string>& args, const std::set<std::string>& valueOptions,
                       const std::set<std::string>& flags)
{
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (!IsOption(arg)) {
            m_positional.push_back(arg);
            continue;
        }
        std::string name = arg.substr(2);
        std::optional<std::string> value;
        if (const std::size_t eq = name.find('='); eq != std::string::npos) {
            value = name.substr(eq + 1);
            name.resize(eq);
        }
        if (flags.count(name) != 0) {
            if (value) {
                throw CArgumentError("The option --" + name + " takes no value.");
            }
            m_flags.insert(name);
        } else if (valueOptions.count(name) != 0) {
            if (!value) {
                if (i + 1 >= args.size() || IsOption(args[i + 1])) {
                    throw CArgumentError("The option --" + name + " needs a value.");
                }
                value = args[++i];
            }
            m_values[name] = *value;
        } else {
            throw CArgumentError("Unknown option --" + name + ".");
        }
    }
}

bool CArguments::Has(const std::string& name) const
{
    return m_flags.count(name) != 0 || m_values.count(name) != 0;
}

std::optional<std::string> CArguments::Value(const std::string& name) const
{
    const auto found = m_values.find(name);
    if (found == m_values.end()) {
        return std::nullopt;
    }
    return found->second;
}

double CArguments::Number(const std::string& name, double fallback) const
{
    const std::optional<std::string> text = Value(name);
    if (!text) {
        return fallback;
    }
    // strtod would also take hexadecimal ("0x10" as 16), which nobody means on a command line.
    if (text->find_first_of("xX") != std::string::npos) {
        throw CArgumentError("The value '" + *text + "' of --" + name + " is not a decimal number.");
    }
    char* end = nullptr;
    errno = 0;
    const double value = std::strtod(text->c_str(), &end);
    if (text->empty() || *end != '\0' || errno == ERANGE || !std::isfinite(value)) {
        throw CArgumentError("The value '" + *text + "' of --" + name + " is not a finite number.");
    }
    return value;
}

double CArguments::NonNegativeNumber(const std::string& name, double fallback) const
{
    const double value = Number(name, fallback);
    if (value < 0.0) {
        throw CArgumentError("The value '" + *Value(name) + "' of --" + name +
                             " is negative; it must be 0 or more.");
    }
    return value;
}

long long CArguments::Integer(const std::string& name, long long fallback, long long minValue,
                              long long maxValue) const
{
    const std::optional<std::string> text = Value(name);
    if (!text) {
        return fallback;
    }
    char* end = nullptr;
    errno = 0;
    const long long value = std::strtoll(text->c_str(), &end, 10);
    if (text->empty() || *end != '\0' || errno == ERANGE || value < minValue || value > maxValue) {
        throw CArgumentError("The value '" + *text + "' of --" + name + " is not a whole number from " +
                             std::to_string(minValue) + " to " + std::to_string(maxValue) + ".");
    }
    return value;
}

} // namespace plenmark::cli
