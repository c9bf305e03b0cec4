// qfwidgets [--root CONTENT_ROOT] [--package PACKAGE] SCRIPT|-: the built-in widgets in a headless UI context,
// driven by the shared script runner (its grammar is listed in WidgetsRunner.cpp).
#include <Quillfern/Tools/WidgetsRunner.h>

int main(int argc, char** argv)
{
    Quillfern::Tools::WidgetsRunnerHost host;
    return Quillfern::Tools::RunWidgetsTool(argc, argv, host);
}
