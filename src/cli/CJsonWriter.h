#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

namespace plenmark::cli {

// Writes one JSON document to a stream, indented by two spaces per level, for scripts to parse. Keys
// come in the order written. Strings are written as UTF-8; a byte that is not part of a valid UTF-8
// sequence (LAS text fields are often Latin-1) is taken as the Latin-1 character of that code, so that
// the document stays valid whatever a file holds. A number that is not finite is written as null, which
// JSON has instead. Misuse (a value without its key in an object, a close that does not match) is a
// programming error and throws std::logic_error.
class CJsonWriter {
public:
    explicit CJsonWriter(std::ostream& out);

    void BeginObject();
    void EndObject();
    void BeginArray();
    void EndArray();
    // The key of the next value, inside an object.
    void Key(std::string_view key);

    void String(std::string_view text);
    // Shortest text that reads back as the same double.
    void Number(double value);
    void Integer(std::int64_t value);
    void Unsigned(std::uint64_t value);
    void Bool(bool value);
    void Null();

    // Key and value in one call, for the common case.
    template <typename Write> void Member(std::string_view key, Write&& write)
    {
        Key(key);
        write();
    }

    // Ends the document with a newline; throws std::logic_error when an object or array is still open.
    void Finish();

private:
    void BeforeValue();
    // A value written whole: a string literal, a number, true, false or null.
    void Scalar(std::string_view text);
    void Open(char bracket, bool object);
    void Close(char bracket, bool object);

    struct Level {
        bool object;
        bool empty = true;
    };

    std::ostream& m_out;
    std::vector<Level> m_levels;
    bool m_keyPending = false;
    bool m_done = false;
};

// text as a JSON string literal, quotes included, escaped as CJsonWriter::String does.
std::string JsonString(std::string_view text);

} // namespace plenmark::cli
