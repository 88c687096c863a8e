#include <QCoreApplication>
#include <QStandardPaths>

#include <gtest/gtest.h>

// The main of the core's tests: a QCoreApplication, so nothing they run can need a GUI.
int main(int argc, char **argv)
{
    // Tests never touch the user's own folders or settings.
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
