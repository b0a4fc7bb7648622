#include "cli/CTeeStream.h"

#include <utility>

namespace plenmark::cli {

CTeeStream::CTeeStream(std::vector<std::ostream*> targets)
    : std::ostream(nullptr), m_buffer(std::move(targets))
{
    rdbuf(&m_buffer);
}

CTeeStream::CBuffer::int_type CTeeStream::CBuffer::overflow(int_type c)
{
    if (traits_type::eq_int_type(c, traits_type::eof())) {
        return traits_type::not_eof(c);
    }
    const char ch = traits_type::to_char_type(c);
    for (std::ostream* target : m_targets) {
        target->put(ch);
    }
    return c;
}

std::streamsize CTeeStream::CBuffer::xsputn(const char* s, std::streamsize n)
{
    for (std::ostream* target : m_targets) {
        target->write(s, n);
    }
    return n;
}

int CTeeStream::CBuffer::sync()
{
    for (std::ostream* target : m_targets) {
        target->flush();
    }
    return 0;
}

} // namespace plenmark::cli
