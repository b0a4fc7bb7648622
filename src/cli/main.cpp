#include <cstdlib>
#include <new>

#include "cli/CCommandLine.h"
#include "cli/Interruption.h"
#include "cli/MemoryReport.h"
#include "grid/LargeBlockAllocator.h"

// The program's allocations, as the standard library makes them, but noting the size of one that fails
// for the message that reports it. Not under AddressSanitizer, whose own operators must pair with the
// libraries' (GDAL's projection library frees with free() what it made with new).
#if defined(__SANITIZE_ADDRESS__)
#define PLENMARK_OWN_OPERATOR_NEW 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PLENMARK_OWN_OPERATOR_NEW 0
#endif
#endif
#ifndef PLENMARK_OWN_OPERATOR_NEW
#define PLENMARK_OWN_OPERATOR_NEW 1
#endif

#if PLENMARK_OWN_OPERATOR_NEW
void* operator new(std::size_t bytes)
{
    if (void* block = std::malloc(bytes == 0 ? 1 : bytes)) {
        return block;
    }
    plenmark::cli::NoteFailedAllocation(bytes);
    throw std::bad_alloc();
}

void* operator new(std::size_t bytes, std::align_val_t alignment)
{
    const std::size_t align = static_cast<std::size_t>(alignment);
    const std::size_t rounded = (bytes + align - 1) / align * align;
    if (void* block = std::aligned_alloc(align, rounded == 0 ? align : rounded)) {
        return block;
    }
    plenmark::cli::NoteFailedAllocation(bytes);
    throw std::bad_alloc();
}

void operator delete(void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete(void* block, std::align_val_t) noexcept { std::free(block); }
void operator delete(void* block, std::size_t, std::align_val_t) noexcept { std::free(block); }
#endif

int main(int argc, char** argv)
{
    plenmark::grid::ReturnFreedBlocksPromptly();
    plenmark::cli::InstallInterruptHandlers();
    return plenmark::cli::RunCommandLine(argc, argv);
}
