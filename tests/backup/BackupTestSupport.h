// Shared pieces of the backup tests: an installation in a portable temporary folder with a
// running journal and devices that own real databases, and archive readers.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "storage/JournalUnit.h"
#include "model/DeviceUnit.h"
#include "tests/support/TempFolder.h"

namespace varno::test {

class TBackupTestDevice : public TDevice {
public:
    static TDeviceType ClassDeviceType() {
        TDeviceType type;
        type.Identifier = StringToGUID("{2D6C8B0E-7F41-4E0A-9C53-1B8E4A6D2F70}");
        return type;
    }
    bool ReadDevice() override { return true; }
    std::vector<TDeviceAlias> DeviceAliases() const override { return {}; }
    TDeviceType DeviceType() const override { return ClassDeviceType(); }
};

// Runs the main-thread queue until Done holds or TimeoutMs has passed; Done's last answer.
bool PumpUntil(const std::function<bool()>& done, int timeoutMs = 10000);

// A portable installation: GJournal running, GDevices holding Count devices with one channel and
// one parameter each, their databases open and their files saved, and a users.ini.
class TInstallationFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    TDevice* AddDevice(const std::string& name);
    std::vector<std::string> JournalTexts() const;
    // Waits until the journal holds a row whose text starts with Prefix.
    bool WaitJournalText(const std::string& prefix, int timeoutMs = 10000) const;
    // Waits until the journal holds a row whose text contains Part.
    bool WaitJournalContaining(const std::string& part, int timeoutMs = 10000) const;
    std::string ConfigFolder() const;

    std::unique_ptr<TPortableFolder> FFolder;
};

// Entry names of a ZIP file, in archive order.
std::vector<std::string> ArchiveEntries(const std::string& file);
// An entry's bytes; raises when it is missing.
std::string ArchiveEntry(const std::string& file, const std::string& name);
// Writes a ZIP file holding Entries (name, bytes), stored as given.
void WriteArchive(const std::string& file, const std::vector<std::pair<std::string, std::string>>& entries);
// Standard output of a command run through the shell.
std::string RunCommand(const std::string& command);

}  // namespace varno::test
