// The entry point of each Windows test program: NAME_wine_test.exe [gtest flags] DIRECTORY,
// the directory (a Windows path) that scripts/wine-test fills with the module and the test files.
#include <gtest/gtest.h>
#include <objbase.h>

#include <cstdio>

#include "tests/windows/wine_support.h"

int wmain(int argc, wchar_t **argv) {
    // Unbuffered, so that what a test printed survives a crash of the process.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    testing::InitGoogleTest(&argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %ls [gtest flags] DATA_DIRECTORY\n", argv[0]);
        return 2;
    }
    winetest::SetDataDirectory(argv[1]);
    if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) {
        std::fprintf(stderr, "CoInitializeEx failed\n");
        return 2;
    }
    const int result = RUN_ALL_TESTS();
    CoUninitialize();
    return result;
}
