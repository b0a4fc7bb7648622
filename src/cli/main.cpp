#include <cstdlib>
#include <new>

#include "cli/CCommandLine.h"
#include "cli/Interruption.h"
#include "cli/MemoryReport.h"

// The program's allocations, as the standard library makes them, but noting the size of one that fails
// for the message that reports it.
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

int main(int argc, char** argv)
{
    plenmark::cli::InstallInterruptHandlers();
    return plenmark::cli::RunCommandLine(argc, argv);
}
