#include "cli/CJsonWriter.h"

#include <charconv>
#include <cmath>
#include <ostream>
#include <stdexcept>
#include <system_error>

namespace plenmark::cli {

namespace {

// Length of the valid UTF-8 sequence at text[at], or 0 when the byte there begins none (overlong forms,
// surrogates and code points beyond U+10FFFF are no valid sequences).
std::size_t Utf8SequenceLength(std::string_view text, std::size_t at)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char first = byte(at);
    std::size_t length = 0;
    char32_t code = 0;
    if (first >= 0xC2 && first <= 0xDF) {
        length = 2;
        code = first & 0x1F;
    } else if (first >= 0xE0 && first <= 0xEF) {
        length = 3;
        code = first & 0x0F;
    } else if (first >= 0xF0 && first <= 0xF4) {
        length = 4;
        code = first & 0x07;
    } else {
        return 0;
    }
    if (at + length > text.size()) {
        return 0;
    }
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) {
            return 0;
        }
        code = (code << 6) | (byte(at + i) & 0x3F);
    }
    const bool overlong = (length == 3 && code < 0x800) || (length == 4 && code < 0x10000);
    if (overlong || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) {
        return 0;
    }
    return length;
}

void AppendEscape(std::string& out, unsigned code)
{
    static constexpr char kHex[] = "0123456789abcdef";
    out += "\\u00";
    out += kHex[(code >> 4) & 0xF];
    out += kHex[code & 0xF];
}

} // namespace

std::string JsonString(std::string_view text)
{
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c < 0x20 || c == 0x7F) {
            AppendEscape(out, c);
        } else if (c >= 0x80) {
            if (const std::size_t length = Utf8SequenceLength(text, i); length != 0) {
                out.append(text.substr(i, length));
                i += length;
                continue;
            }
            // A Latin-1 byte: the character of that code, in UTF-8.
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(c);
        }
        ++i;
    }
    out += '"';
    return out;
}

CJsonWriter::CJsonWriter(std::ostream& out) : m_out(out) {}

void CJsonWriter::BeforeValue()
{
    if (m_done) {
        throw std::logic_error("JSON: a value after the end of the document");
    }
    if (m_levels.empty()) {
        return;
    }
    Level& level = m_levels.back();
    if (level.object) {
        if (!m_keyPending) {
            throw std::logic_error("JSON: a value without a key in an object");
        }
        m_keyPending = false;
        return;
    }
    m_out << (level.empty ? "\n" : ",\n") << std::string(2 * m_levels.size(), ' ');
    level.empty = false;
}

void CJsonWriter::Open(char bracket, bool object)
{
    BeforeValue();
    m_out << bracket;
    m_levels.push_back({object});
}

void CJsonWriter::Close(char bracket, bool object)
{
    if (m_levels.empty() || m_levels.back().object != object || m_keyPending) {
        throw std::logic_error("JSON: a close that does not match what is open");
    }
    const bool empty = m_levels.back().empty;
    m_levels.pop_back();
    if (!empty) {
        m_out << '\n' << std::string(2 * m_levels.size(), ' ');
    }
    m_out << bracket;
    if (m_levels.empty()) {
        m_done = true;
    }
}

void CJsonWriter::BeginObject() { Open('{', true); }
void CJsonWriter::EndObject() { Close('}', true); }
void CJsonWriter::BeginArray() { Open('[', false); }
void CJsonWriter::EndArray() { Close(']', false); }

void CJsonWriter::Key(std::string_view key)
{
    if (m_levels.empty() || !m_levels.back().object || m_keyPending) {
        throw std::logic_error("JSON: a key outside an object or after another key");
    }
    Level& level = m_levels.back();
    m_out << (level.empty ? "\n" : ",\n") << std::string(2 * m_levels.size(), ' ') << JsonString(key) << ": ";
    level.empty = false;
    m_keyPending = true;
}

void CJsonWriter::Scalar(std::string_view text)
{
    BeforeValue();
    m_out << text;
    if (m_levels.empty()) {
        m_done = true;
    }
}

void CJsonWriter::String(std::string_view text) { Scalar(JsonString(text)); }

void CJsonWriter::Number(double value)
{
    if (!std::isfinite(value)) {
        Null();
        return;
    }
    char text[32];
    const std::to_chars_result result = std::to_chars(text, text + sizeof text, value);
    if (result.ec != std::errc()) {
        throw std::logic_error("JSON: a number that does not fit its buffer");
    }
    Scalar(std::string_view(text, static_cast<std::size_t>(result.ptr - text)));
}

void CJsonWriter::Integer(std::int64_t value) { Scalar(std::to_string(value)); }
void CJsonWriter::Unsigned(std::uint64_t value) { Scalar(std::to_string(value)); }
void CJsonWriter::Bool(bool value) { Scalar(value ? "true" : "false"); }
void CJsonWriter::Null() { Scalar("null"); }

void CJsonWriter::Finish()
{
    if (!m_levels.empty() || !m_done) {
        throw std::logic_error("JSON: the document is not complete");
    }
    m_out << '\n';
}

} // namespace plenmark::cli
