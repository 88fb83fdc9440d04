// The start folder of the background picture dialog without a window.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "settings/MonitoringElementSettingsUnit.h"

namespace varno::test {
namespace {

TEST(BackgroundImageFolderTest, HomeOrTheAccountsHomeFolder) {
    const char* saved = std::getenv("HOME");
    const std::string home = saved ? saved : "";
    ::setenv("HOME", "/srv/somewhere", 1);
    EXPECT_EQ(InitialBackgroundImageFolder(), "/srv/somewhere");
    ::setenv("HOME", "", 1);
    EXPECT_FALSE(InitialBackgroundImageFolder().empty());
    ::setenv("HOME", home.c_str(), 1);
}

}  // namespace
}  // namespace varno::test
