#pragma once

#include <ostream>
#include <streambuf>
#include <vector>

namespace plenmark::cli {

// An output stream that writes everything to each of its streams, in the order written, with no buffer
// of its own: what run prints on stdout and stderr also goes into the --log file. A flush flushes them
// all. The streams must outlive it.
class CTeeStream : public std::ostream {
public:
    explicit CTeeStream(std::vector<std::ostream*> targets);

private:
    class CBuffer : public std::streambuf {
    public:
        explicit CBuffer(std::vector<std::ostream*> targets) : m_targets(std::move(targets)) {}

    protected:
        int_type overflow(int_type c) override;
        std::streamsize xsputn(const char* s, std::streamsize n) override;
        int sync() override;

    private:
        std::vector<std::ostream*> m_targets;
    };

    CBuffer m_buffer;
};

} // namespace plenmark::cli
