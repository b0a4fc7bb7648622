#pragma once

#include <filesystem>
#include <string>
#include <system_error>

#include <gtest/gtest.h>

// Header only, for every test program (the window's links no support library): each defines
// PLENMARK_DATA_DIR, the folder of real LAS files, with the LAZ files in its sibling laz/.

namespace plenmark::test {

// The folders of real files written by other software: not part of the repository, so a clone alone
// has neither.
inline std::filesystem::path RealLasFolder()
{
    return std::filesystem::path(PLENMARK_DATA_DIR).lexically_normal();
}
inline std::filesystem::path RealLazFolder() { return (RealLasFolder() / ".." / "laz").lexically_normal(); }

inline bool HaveRealData()
{
    std::error_code error;
    return std::filesystem::is_directory(RealLasFolder(), error) &&
           std::filesystem::is_directory(RealLazFolder(), error);
}

// The one line a test skips with when the real files are absent; scripts/test counts the skips by its
// first words.
inline std::string MissingRealDataLine()
{
    return "needs the real LAS/LAZ files in " + RealLasFolder().parent_path().string() +
           " (las/ and laz/), which is absent: put the project's data folder there, or configure with "
           "-DPLENMARK_DATA_DIR=FOLDER/las";
}

} // namespace plenmark::test

// Skips the test when the real files are absent. GTEST_SKIP returns from the function it is in, so this
// belongs at the top of a test body or a fixture's SetUp, never in a helper whose caller would carry on
// (nor in SetUpTestSuite, which it would end while the suite's tests still run).
#define PLENMARK_REQUIRE_REAL_DATA()                                                                         \
    if (::plenmark::test::HaveRealData()) {                                                                  \
    } else                                                                                                   \
        GTEST_SKIP() << ::plenmark::test::MissingRealDataLine()
