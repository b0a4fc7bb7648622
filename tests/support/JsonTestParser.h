#pragma once

#include <cstdlib>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace plenmark::test {

// A JSON value as a strict reader of RFC 8259 sees it, for tests that parse what the program prints: an
// independent reader, so that the writer's mistakes (a trailing comma, a bare control character, an
// unescaped quote) fail here rather than agree with themselves.
struct JsonValue {
    enum class Type { Null, Bool, Number, String, Array, Object };
    Type type = Type::Null;
    bool boolean = false;
    double number = 0.0;
    std::string text;
    std::vector<JsonValue> items;
    // Members in document order, as (key, value).
    std::vector<std::pair<std::string, JsonValue>> members;

    const JsonValue& operator[](const std::string& key) const
    {
        for (const auto& [name, value] : members) {
            if (name == key) {
                return value;
            }
        }
        throw std::out_of_range("no key " + key);
    }
    bool Has(const std::string& key) const
    {
        for (const auto& member : members) {
            if (member.first == key) {
                return true;
            }
        }
        return false;
    }
    std::vector<std::string> Keys() const
    {
        std::vector<std::string> keys;
        for (const auto& member : members) {
            keys.push_back(member.first);
        }
        return keys;
    }
};

class CJsonReader {
public:
    // Throws std::runtime_error with the offset of the first thing that is not JSON.
    static JsonValue Parse(const std::string& text)
    {
        CJsonReader reader(text);
        JsonValue value = reader.Value();
        reader.Space();
        if (reader.m_at != text.size()) {
            reader.Fail("text after the document");
        }
        return value;
    }

private:
    explicit CJsonReader(const std::string& text) : m_text(text) {}

    [[noreturn]] void Fail(const std::string& what) const
    {
        throw std::runtime_error("JSON: " + what + " at byte " + std::to_string(m_at));
    }
    void Space()
    {
        while (m_at < m_text.size() && (m_text[m_at] == ' ' || m_text[m_at] == '\n' || m_text[m_at] == '\t' ||
                                        m_text[m_at] == '\r')) {
            ++m_at;
        }
    }
    bool Take(char c)
    {
        Space();
        if (m_at < m_text.size() && m_text[m_at] == c) {
            ++m_at;
            return true;
        }
        return false;
    }
    void Expect(char c)
    {
        if (!Take(c)) {
            Fail(std::string("expected '") + c + "'");
        }
    }
    bool Word(const char* word)
    {
        const std::string w(word);
        if (m_text.compare(m_at, w.size(), w) == 0) {
            m_at += w.size();
            return true;
        }
        return false;
    }
    JsonValue Value()
    {
        Space();
        JsonValue value;
        if (m_at >= m_text.size()) {
            Fail("end of text");
        }
        const char c = m_text[m_at];
        if (c == '{') {
            ++m_at;
            value.type = JsonValue::Type::Object;
            if (!Take('}')) {
                do {
                    Space();
                    std::string key = String();
                    Expect(':');
                    value.members.emplace_back(std::move(key), Value());
                } while (Take(','));
                Expect('}');
            }
        } else if (c == '[') {
            ++m_at;
            value.type = JsonValue::Type::Array;
            if (!Take(']')) {
                do {
                    value.items.push_back(Value());
                } while (Take(','));
                Expect(']');
            }
        } else if (c == '"') {
            value.type = JsonValue::Type::String;
            value.text = String();
        } else if (Word("true") || Word("false")) {
            value.type = JsonValue::Type::Bool;
            value.boolean = c == 't';
        } else if (Word("null")) {
            value.type = JsonValue::Type::Null;
        } else {
            value.type = JsonValue::Type::Number;
            value.number = Number();
        }
        return value;
    }
    double Number()
    {
        // -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
        const std::size_t start = m_at;
        const auto digits = [&] {
            const std::size_t from = m_at;
            while (m_at < m_text.size() && m_text[m_at] >= '0' && m_text[m_at] <= '9') {
                ++m_at;
            }
            return m_at - from;
        };
        if (m_at < m_text.size() && m_text[m_at] == '-') {
            ++m_at;
        }
        const std::size_t intStart = m_at;
        const std::size_t intDigits = digits();
        if (intDigits == 0 || (intDigits > 1 && m_text[intStart] == '0')) {
            Fail("a malformed number");
        }
        if (m_at < m_text.size() && m_text[m_at] == '.') {
            ++m_at;
            if (digits() == 0) {
                Fail("a malformed fraction");
            }
        }
        if (m_at < m_text.size() && (m_text[m_at] == 'e' || m_text[m_at] == 'E')) {
            ++m_at;
            if (m_at < m_text.size() && (m_text[m_at] == '+' || m_text[m_at] == '-')) {
                ++m_at;
            }
            if (digits() == 0) {
                Fail("a malformed exponent");
            }
        }
        return std::strtod(m_text.substr(start, m_at - start).c_str(), nullptr);
    }
    std::string String()
    {
        if (m_at >= m_text.size() || m_text[m_at] != '"') {
            Fail("expected a string");
        }
        ++m_at;
        std::string out;
        while (true) {
            if (m_at >= m_text.size()) {
                Fail("an unterminated string");
            }
            const auto c = static_cast<unsigned char>(m_text[m_at++]);
            if (c == '"') {
                return out;
            }
            if (c < 0x20) {
                Fail("a control character in a string");
            }
            if (c != '\\') {
                out += static_cast<char>(c);
                continue;
            }
            if (m_at >= m_text.size()) {
                Fail("an unterminated escape");
            }
            const char e = m_text[m_at++];
            switch (e) {
            case '"':
                out += '"';
                break;
            case '\\':
                out += '\\';
                break;
            case '/':
                out += '/';
                break;
            case 'b':
                out += '\b';
                break;
            case 'f':
                out += '\f';
                break;
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case 't':
                out += '\t';
                break;
            case 'u': {
                if (m_at + 4 > m_text.size()) {
                    Fail("a short \\u escape");
                }
                const unsigned code = static_cast<unsigned>(std::stoul(m_text.substr(m_at, 4), nullptr, 16));
                m_at += 4;
                // The tests' texts need no surrogate pairs; a code below U+0800 as UTF-8.
                if (code < 0x80) {
                    out += static_cast<char>(code);
                } else if (code < 0x800) {
                    out += static_cast<char>(0xC0 | (code >> 6));
                    out += static_cast<char>(0x80 | (code & 0x3F));
                } else {
                    Fail("a \\u escape the tests do not expect");
                }
                break;
            }
            default:
                Fail("an unknown escape");
            }
        }
    }

    const std::string& m_text;
    std::size_t m_at = 0;
};

} // namespace plenmark::test
