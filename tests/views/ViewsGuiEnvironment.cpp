// One offscreen QGuiApplication for the whole test program, as KivDaemon has, and the image
// lists. The widget tests make a QApplication of their own instead.
#include <gtest/gtest.h>

#include <QGuiApplication>

#include <cstdlib>
#include <memory>

#include "views/ImagesDataModuleUnit.h"

namespace varno::test {
namespace {

class TGuiEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        static int argc = 1;
        static char name[] = "views_tests";
        static char* argv[] = {name, nullptr};
        FApplication = std::make_unique<QGuiApplication>(argc, argv);
        ImagesDataModule = std::make_unique<TImagesDataModule>();
    }
    void TearDown() override {
        ImagesDataModule.reset();
        FApplication.reset();
    }

private:
    std::unique_ptr<QGuiApplication> FApplication;
};

[[maybe_unused]] ::testing::Environment* const GGuiEnvironment =
    ::testing::AddGlobalTestEnvironment(new TGuiEnvironment);

}  // namespace

}  // namespace varno::test
