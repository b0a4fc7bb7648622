#pragma once

#include <exception>

namespace plenmark::las {

// The fixed message texts of the LAS layer. Each names the step that failed; they are the only
// information a CLasException carries.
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
inline constexpr const char* kWriteLazItemsError =
    "WriteError::LAZ compressed items do not match the point format and record length";
inline constexpr const char* kWriteFileOpenError = "WriteError::File could not be open.";
inline constexpr const char* kWriteHeaderError = "WriteError::LAS Header";
inline constexpr const char* kWriteVlrError = "WriteError::LAS VRL";
inline constexpr const char* kWriteSignatureError = "WriteError::LAS Signature";
inline constexpr const char* kWritePointError = "WriteError::LAS Point";

// The error of every LAS file step. Holds a pointer to one of the constant texts above, never a copy.
class CLasException : public std::exception {
public:
    explicit CLasException(const char* text) noexcept : m_text(text) {}

    virtual const char* GetErrorText() const noexcept { return m_text; }
    const char* what() const noexcept override { return m_text; }

private:
    const char* m_text;
};

} // namespace plenmark::las
