// qfpak: content package tool. "qfpak inspect FILE" prints whether the engine would mount FILE and,
// when it would, the assets and documents it holds.
#include "PakInspect.h"

#include <cstdio>
#include <cstring>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 3 || std::strcmp(argv[1], "inspect") != 0)
    {
        std::fputs("usage: qfpak inspect FILE\n", stderr);
        return 1;
    }
    std::string report;
    const int code = Quillfern::Pak::Inspect(argv[2], report);
    std::fwrite(report.data(), 1, report.size(), stdout);
    return code;
}
