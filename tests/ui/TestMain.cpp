#include <gtest/gtest.h>

#include <QtGlobal>

#include "app/CTervolanPlenmarkApp.h"

// The window tests need the application object of the real program (its names and numeric locale) and
// run on Qt's offscreen platform unless told otherwise.
int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    ::testing::InitGoogleTest(&argc, argv);
    plenmark::app::CTervolanPlenmarkApp app(argc, argv);
    return RUN_ALL_TESTS();
}
