/*
 * Parses JSON text into a tree of values by recursive descent with a single forward position.
 * ParseValue looks at the next character to pick the kind and calls itself for array elements and
 * object members, while Take and Expect skip blanks and consume punctuation. Errors surface as
 * std::runtime_error, carrying the position for syntax errors and the key for a missing member.
 */
#pragma once

#include <cctype>
#include <cstdlib>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace plenmark::las::test {

// Just enough JSON for the data folder's manifest: objects, arrays, strings without escapes beyond
// the simple ones, numbers, true, false and null.
struct JsonValue {
    // The kind tells which one of the fields below was filled; the others keep their defaults, so
    // reading the number of a string gives 0.
    enum class Kind { Null, Bool, Number, String, Array, Object };
    Kind kind = Kind::Null;
    bool boolean = false;
    double number = 0.0;
    std::string text;
    std::vector<JsonValue> items;
    std::map<std::string, JsonValue> members;

    // Throws for a missing key, where std::map's own operator would insert one; call Has first for
    // optional members.
    const JsonValue& operator[](const std::string& key) const
    {
        const auto found = members.find(key);
        if (found == members.end()) {
            throw std::runtime_error("manifest: no member " + key);
        }
        return found->second;
    }
    bool Has(const std::string& key) const { return members.count(key) != 0; }
};

class CJsonParser {
public:
    // Keeps a reference, so the text must outlive the parser.
    explicit CJsonParser(const std::string& text) : m_text(text) {}

    JsonValue Parse()
    {
        JsonValue value = ParseValue();
        SkipSpace();
        if (m_at != m_text.size()) {
            Fail("trailing characters");
        }
        return value;
    }

private:
    [[noreturn]] void Fail(const std::string& what) const
    {
        throw std::runtime_error("manifest: " + what + " at " + std::to_string(m_at));
    }
    void SkipSpace()
    {
        // The cast matters for bytes above 127: a negative char is outside what isspace accepts.
        while (m_at < m_text.size() && std::isspace(static_cast<unsigned char>(m_text[m_at]))) {
            ++m_at;
        }
    }
    // On a mismatch blanks are still skipped, but the character stays for the next attempt.
    bool Take(char c)
    {
        SkipSpace();
        if (m_at < m_text.size() && m_text[m_at] == c) {
            ++m_at;
            return true;
        }
        return false;
    }
    void Expect(char c)
    {
        if (!Take(c)) {
            Fail(std::string("expected ") + c);
        }
    }
    std::string ParseString()
    {
        Expect('"');
        std::string out;
        while (m_at < m_text.size() && m_text[m_at] != '"') {
            char c = m_text[m_at++];
            if (c == '\\') {
                if (m_at >= m_text.size()) {
                    Fail("bad escape");
                }
                const char e = m_text[m_at++];
                c = e == 'n' ? '\n' : e == 't' ? '\t' : e;
                if (e == 'u') {
                    out += '?';
                    m_at += 4;
                    continue;
                }
            }
            out += c;
        }
        Expect('"');
        return out;
    }
    JsonValue ParseValue()
    {
        SkipSpace();
        JsonValue value;
        if (m_at >= m_text.size()) {
            Fail("unexpected end");
        }
        const char c = m_text[m_at];
        if (c == '{') {
            value.kind = JsonValue::Kind::Object;
            ++m_at;
            // An empty object is settled here; otherwise each comma demands another member, so a
            // trailing comma fails in ParseString.
            if (!Take('}')) {
                do {
                    SkipSpace();
                    std::string key = ParseString();
                    Expect(':');
                    // A repeated key overwrites the earlier value.
                    value.members[key] = ParseValue();
                } while (Take(','));
                Expect('}');
            }
        } else if (c == '[') {
            value.kind = JsonValue::Kind::Array;
            ++m_at;
            if (!Take(']')) {
                do {
                    value.items.push_back(ParseValue());
                } while (Take(','));
                Expect(']');
            }
        } else if (c == '"') {
            value.kind = JsonValue::Kind::String;
            value.text = ParseString();
        } else if (m_text.compare(m_at, 4, "true") == 0 || m_text.compare(m_at, 5, "false") == 0) {
            value.kind = JsonValue::Kind::Bool;
            value.boolean = m_text[m_at] == 't';
            m_at += value.boolean ? 4 : 5;
        } else if (m_text.compare(m_at, 4, "null") == 0) {
            // Null is the default kind, so only the position moves.
            m_at += 4;
        } else {
            value.kind = JsonValue::Kind::Number;
            char* end = nullptr;
            value.number = std::strtod(m_text.c_str() + m_at, &end);
            // No character consumed means that no number starts here, as for the ']' after a
            // trailing comma.
            if (end == m_text.c_str() + m_at) {
                Fail("bad value");
            }
            m_at = static_cast<std::size_t>(end - m_text.c_str());
        }
        return value;
    }

    const std::string& m_text;
    std::size_t m_at = 0;
};

} // namespace plenmark::las::test
