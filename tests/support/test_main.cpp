// Test entry point: one QApplication for the whole run, since widgets, pixmaps
// and queued signals need it. Runs on the offscreen platform under CTest.
#include <QApplication>

#include <gtest/gtest.h>

#ifdef VC_LSAN_SUPPRESSIONS
// Sanitized builds: leaks of third-party libraries that live until the
// process ends are listed in the suppressions file; ours are not.
extern "C" const char* __lsan_default_options() {
    return "suppressions=" VC_LSAN_SUPPRESSIONS ":print_suppressions=0";
}
extern "C" const char* __ubsan_default_options() { return "print_stacktrace=1"; }
#endif

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
