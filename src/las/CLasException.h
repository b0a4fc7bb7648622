#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <string>

namespace plenmark::las {

// The fixed message texts of the LAS layer. Each names the step that failed and starts the message of
// every CLasException thrown for it.
inline constexpr const char* kReadFileOpenError = "ReadError::File could not be open.";
inline constexpr const char* kReadHeaderError = "ReadError::LAS Header";
inline constexpr const char* kReadVlrError = "ReadError::LAS VRL";
inline constexpr const char* kReadPointsError = "ReadError::LAS Points";
inline constexpr const char* kCreatePointsMemoryError =
    "CLasFile::CreatePoints - can not create points - memory problem?";
inline constexpr const char* kUnknownPointFormatError = "CLasFile::ReadPoints - unknown points format!";
inline constexpr const char* kReadPointsMemoryError =
    "CLasFile::ReadPoints - can not create points - memory problem?";
// The LAZ (compressed points) texts: what in the compressed data contradicts itself or the file.
inline constexpr const char* kReadLazVlrMissingError = "ReadError::LAZ file without its compression VLR";
inline constexpr const char* kReadLazVlrError = "ReadError::LAZ compression VLR has the wrong size";
inline constexpr const char* kReadLazItemsError =
    "ReadError::LAZ compressed items do not match the point format and record length";
inline constexpr const char* kReadLazUnsupportedError =
    "ReadError::LAZ compressor, coder or item version not supported";
inline constexpr const char* kReadLazChunkTableOutsideError = "ReadError::LAZ chunk table outside the file";
inline constexpr const char* kReadLazChunkTableError = "ReadError::LAZ chunk table damaged";
inline constexpr const char* kReadLazPointCountError = "ReadError::LAZ point count does not match the chunks";
inline constexpr const char* kReadLazChunkCutError = "ReadError::LAZ point data ends inside a chunk";
inline constexpr const char* kReadLazCoderOverrunError =
    "ReadError::LAZ decoder ran past the end of its chunk";
// The layered LAZ chunks of formats 6 to 10.
inline constexpr const char* kReadLazLayeredChunkShortError =
    "ReadError::LAZ layered chunk shorter than its first record and layer sizes";
inline constexpr const char* kReadLazLayeredCountError =
    "ReadError::LAZ layered chunk holds another point count than announced";
inline constexpr const char* kReadLazLayerSizesError = "ReadError::LAZ layer sizes point past the chunk";
inline constexpr const char* kReadLazLayerMissingError = "ReadError::LAZ layered chunk lacks its point layer";
// A LAZ symbol model asked for with fewer than 2 or more symbols than a model may have.
inline constexpr const char* kReadCopcInfoError = "ReadError::COPC info VLR damaged";
inline constexpr const char* kReadCopcHierarchyError = "ReadError::COPC hierarchy damaged";
inline constexpr const char* kWriteCopcError = "WriteError::COPC";
inline constexpr const char* kLazModelSizeError = "LAZ::CArithmeticModel - symbol count out of range";
inline constexpr const char* kWriteLazItemsError =
    "WriteError::LAZ compressed items do not match the point format and record length";
inline constexpr const char* kWriteFileOpenError = "WriteError::File could not be open.";
inline constexpr const char* kWriteHeaderError = "WriteError::LAS Header";
inline constexpr const char* kWriteVlrError = "WriteError::LAS VRL";
inline constexpr const char* kWriteSignatureError = "WriteError::LAS Signature";
inline constexpr const char* kWritePointError = "WriteError::LAS Point";
// A file asked for in another LAS version or point format that can't hold what the cloud holds.
inline constexpr const char* kConvertFormatError = "ConvertError::LAS version or point format";

// The error of every LAS file step: one of the fixed texts above, then what failed where (the offset,
// the value found and what was expected) and, when the system refused to open, read or write a file,
// its reason. The message reads "TEXT: CONTEXT (REASON)", each part only when there is one.
class CLasException : public std::exception {
public:
    explicit CLasException(const char* text, std::string context = {}, std::string reason = {})
        : m_text(text), m_context(std::make_shared<const std::string>(context)),
          m_reason(std::make_shared<const std::string>(std::move(reason)))
    {
        std::string message = text;
        if (!context.empty()) {
            message += ": " + context;
        }
        if (!m_reason->empty()) {
            message += " (" + *m_reason + ")";
        }
        m_message = std::make_shared<const std::string>(std::move(message));
    }

    // The whole message, which callers print.
    virtual const char* GetErrorText() const noexcept { return m_message->c_str(); }
    const char* what() const noexcept override { return m_message->c_str(); }
    // The fixed text of the failing step, one of the constants above: for callers that tell steps apart.
    const char* GetFixedText() const noexcept { return m_text; }
    // What failed where, without the fixed text and the reason; empty when the text says it all.
    const std::string& GetContext() const noexcept { return *m_context; }
    // The system's reason (errno text) when a file could not be opened, read or written; empty else.
    const std::string& GetReason() const noexcept { return *m_reason; }

private:
    const char* m_text;
    // Shared, so that copying the exception never throws.
    std::shared_ptr<const std::string> m_context;
    std::shared_ptr<const std::string> m_reason;
    std::shared_ptr<const std::string> m_message;
};

// The reason the system gave for the failed call that set error (an errno value), or empty for 0: a
// read that finds the end of a file sets none.
std::string SystemReason(int error);

// A count or an offset as plain digits, whatever the locale.
std::string Digits(std::uint64_t value);

} // namespace plenmark::las
