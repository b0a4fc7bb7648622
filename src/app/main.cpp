#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "app/CTervolanPlenmarkApp.h"
#include "grid/LargeBlockAllocator.h"

namespace {

// Qt aborts when it can't reach a display; checked first, so that the user reads what to do instead.
bool HasDisplay()
{
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0') {
            return true;
        }
    }
    return false;
}

} // namespace

int main(int argc, char** argv)
{
    plenmark::grid::ReturnFreedBlocksPromptly();
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (const auto exitCode = plenmark::app::CTervolanPlenmarkApp::AnswerWithoutWindow(
            args, HasDisplay(), std::cout, std::cerr)) {
        return *exitCode;
    }
    plenmark::app::CTervolanPlenmarkApp app(argc, argv);
    app.InitInstance();
    return 0;
}
