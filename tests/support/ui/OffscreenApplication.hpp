#pragma once

// One QApplication for a widget test program, made before the first test on Qt's offscreen
// platform (CTest sets it too; this covers running the program by hand) at 96 dots per inch, so
// text measures the same on every machine. Include it from any file of the program.

#include <gtest/gtest.h>

#include <QApplication>
#include <QByteArray>

#include <memory>

namespace murla::test {

class OffscreenApplicationEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
            qputenv("QT_QPA_PLATFORM", QByteArray("offscreen"));
        }
        if (qEnvironmentVariableIsEmpty("QT_FONT_DPI")) {
            qputenv("QT_FONT_DPI", QByteArray("96"));
        }
        static int argc = 1;
        static char name[] = "murla-ui-tests";
        static char* argv[] = {name, nullptr};
        application_ = std::make_unique<QApplication>(argc, argv);
    }
    void TearDown() override { application_.reset(); }

private:
    std::unique_ptr<QApplication> application_;
};

inline const bool kOffscreenApplicationRegistered =
    (::testing::AddGlobalTestEnvironment(new OffscreenApplicationEnvironment), true);

} // namespace murla::test
