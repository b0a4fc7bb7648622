#pragma once

#include <exception>
#include <iosfwd>
#include <stdexcept>
#include <string>
#include <vector>

#include "grid/CCoreException.h"
#include "las/CLasException.h"
#include "model/CoreOperations.h"

namespace plenmark::cli {

// A suggestion as one line: "k 0.12, n 0.51 (slope s95 0.123, clear objects 5.00 % of the cells, beta 1.60)",
// k and n rounded to two decimals for reading only.
std::string DescribeSuggestion(const filter::ParameterSuggestion& suggestion);

// A file named on the command line could not be read or gridded; the message names the file.
class CInputError : public std::runtime_error {
public:
    explicit CInputError(const std::string& message) : std::runtime_error(message) {}
};

// Runs read, which reads (and perhaps grids) the file at path, and turns its failure into a
// CInputError that names the file. A cancellation passes through unchanged.
template <typename Read> decltype(auto) ReadInput(const std::string& path, Read&& read)
{
    try {
        return read();
    } catch (const grid::CCoreException& error) {
        if (error.GetKind() == grid::CCoreException::Kind::Cancelled) {
            throw;
        }
        throw CInputError(model::DescribeInputFailure(path, error));
    } catch (const las::CLasException& error) {
        throw CInputError(model::DescribeInputFailure(path, error));
    }
}

// The commands of plenmark-cli, each taking the arguments after its name. They return the exit code
// and throw on errors, which RunCommandLine prints once.
// run: Load, Filter and the outputs chosen. Progress goes to err, as a bar when err is a terminal.
int RunPipeline(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
int RunSynthesis(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
int RunEvaluation(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

} // namespace plenmark::cli
