// One QApplication on the test desktop's display for every case of this program, gone before exit
// (Qt's own clean-up fails once static destruction has begun).

#include <gtest/gtest.h>

#include <QApplication>

#include <memory>

namespace {

class ScreensApplicationEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        if (qEnvironmentVariableIsEmpty("DISPLAY")) {
            return;
        }
        static int argc = 1;
        static char name[] = "murla-screens-tests";
        static char* argv[] = {name, nullptr};
        application_ = std::make_unique<QApplication>(argc, argv);
    }
    void TearDown() override { application_.reset(); }

private:
    std::unique_ptr<QApplication> application_;
};

const bool kScreensApplicationRegistered =
    (::testing::AddGlobalTestEnvironment(new ScreensApplicationEnvironment), true);

} // namespace
