// The OPC server's switches in opcserver.ini: their defaults, a round trip, and a save that
// leaves exactly the four keys.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/PathsUnit.h"
#include "services/OPCServerSettingsUnit.h"
#include "tests/support/TempFolder.h"

namespace varno::test {
namespace {

// Runs loading and saving of the four switches against a real opcserver.ini in a temporary folder
// and compares the saved file as a whole, so key order and line ends count too. Each test creates
// its folder before touching the settings, because the configuration path depends on it.
std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(OPCServerSettingsTest, WithoutAFileLoadingGivesTheDefaultsAndSavingWritesExactlyTheFourKeys) {
    TPortableFolder folder;
    EXPECT_EQ(OPCServerConfigFile(), TPaths::ConfigFolder() + "/opcserver.ini");
    // Each switch starts opposite to its default, so a load that left one untouched would show.
    TOPCServerSettings settings{true, true, true, false};
    LoadOPCServerSettings(settings);
    EXPECT_FALSE(settings.DA2Active);
    EXPECT_FALSE(settings.HDAActive);
    EXPECT_FALSE(settings.AEActive);
    EXPECT_TRUE(settings.SPActive);
    SaveOPCServerSettings(settings);
    EXPECT_EQ(ReadText(OPCServerConfigFile()),
              "[OPCServer]\nDA2Active=0\nHDAActive=0\nAEActive=0\nSPActive=1\n");
}

TEST(OPCServerSettingsTest, ValuesRoundTripAndUnknownKeysAndSectionsAreDropped) {
    TPortableFolder folder;
    // The unnamed stream closes at the end of this statement, so the text is on disk before the
    // load. DA2Active and AEActive are absent and take their defaults.
    std::ofstream(OPCServerConfigFile()) << "[Other]\nX=1\n[OPCServer]\nHDAActive=1\nSPActive=0\nLegacy=7\n";
    LoadOPCServerSettings(GOPCServerSettings);
    EXPECT_FALSE(GOPCServerSettings.DA2Active);
    EXPECT_TRUE(GOPCServerSettings.HDAActive);
    EXPECT_FALSE(GOPCServerSettings.SPActive);
    GOPCServerSettings.AEActive = true;
    SaveOPCServerSettings(GOPCServerSettings);
    EXPECT_EQ(ReadText(OPCServerConfigFile()),
              "[OPCServer]\nDA2Active=0\nHDAActive=1\nAEActive=1\nSPActive=0\n");
    TOPCServerSettings read;
    LoadOPCServerSettings(read);
    EXPECT_TRUE(read.AEActive);
    EXPECT_TRUE(read.HDAActive);
    // The settings object is global, so it is put back for tests that run later in the same
    // process.
    GOPCServerSettings = TOPCServerSettings{};
}

}  // namespace
}  // namespace varno::test
