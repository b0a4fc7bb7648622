#include "app/CTervolanPlenmarkApp.h"

int main(int argc, char** argv)
{
    plenmark::app::CTervolanPlenmarkApp app(argc, argv);
    app.InitInstance();
    return 0;
}
