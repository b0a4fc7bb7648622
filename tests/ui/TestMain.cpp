#include <gtest/gtest.h>

#include <QtGlobal>

#include "app/CTervolanPlenmarkApp.h"

// The window tests need the application object of the real program (its names and numeric locale) and
// run on Qt's offscreen platform with one small screen of 1280 x 720 pixels unless told otherwise.
int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" PLENMARK_TEST_SCREEN_CONFIG);
    }
    ::testing::InitGoogleTest(&argc, argv);
    plenmark::app::CTervolanPlenmarkApp app(argc, argv);
    return RUN_ALL_TESTS();
}
