// Removable drives from a mount table and label links under a temporary root; raw reads.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "core/RemovableDriveUnit.h"
#include "core/PathsUnit.h"
#include "core/StringsUnit.h"
#include "tests/support/TempFolder.h"

namespace varno::test {
namespace {

// Gives the drive search a made-up root with its own mount table and label links, so the machine's
// real drives play no part.
class RemovableDrives : public ::testing::Test {
protected:
    void SetUp() override {
        ForceDirectories(Root.Path() + "/proc");
        ForceDirectories(Root.Path() + "/dev/disk/by-label");
    }
    void Mounts(const std::string& text) { Root.WriteFile("proc/mounts", text); }
    // The link's target need not exist; symlink stores the text as given.
    void Label(const std::string& label, const std::string& target) {
        ASSERT_EQ(::symlink(target.c_str(), (Root.Path() + "/dev/disk/by-label/" + label).c_str()), 0);
    }
    // Sorted because the order of the search result is not part of what is tested.
    std::vector<TRemovableDrive> Drives() {
        auto drives = GetRemovableDrives(Root.Path());
        std::sort(drives.begin(), drives.end());
        return drives;
    }
    TTempFolder Root;
};

// The label 12345678 leads over ../../sdb1 to /dev/sdb1 and so to its mount point. DATA is no
// number and 1234567 has only seven digits, so both drop out. The escaped space \040 stays as the
// mount table writes it.
TEST_F(RemovableDrives, ListsMountedCardsWithEightDigitLabels) {
    Mounts("/dev/sda1 / ext4 rw,relatime 0 0\n"
           "proc /proc proc rw 0 0\n"
           "/dev/sdb1 /media/user/12345678 vfat rw,nosuid 0 0\n"
           "/dev/sdc1 /media/user/DATA vfat rw 0 0\n"
           "/dev/sdd1 /media/user/card\\040two vfat rw 0 0\n");
    Label("12345678", "../../sdb1");
    Label("DATA", "../../sdc1");
    Label("87654321", "../../sdd1");
    Label("1234567", "../../sdb1");
    EXPECT_EQ(Drives(), (std::vector<TRemovableDrive>{{"/media/user/12345678", "12345678"},
                                                      {"/media/user/card\\040two", "87654321"}}));
}

TEST_F(RemovableDrives, SkipsUnmountedCardsAndBrokenLinks) {
    Mounts("/dev/sdb10 /media/user/other vfat rw 0 0\n/dev/sda1 / ext4 rw 0 0\n");
    Label("12345678", "../../sdb1");  // not mounted; sdb10 is another partition
    // An ordinary file with a valid eight-digit name must be passed over, since it has no link
    // target.
    Root.WriteFile("dev/disk/by-label/11112222", "not a link");
    EXPECT_TRUE(Drives().empty());
}

TEST_F(RemovableDrives, AbsoluteLinkTargetsAndTheFirstMatchingLineCount) {
    Mounts("/dev/mmcblk0p1 /mnt/first vfat rw 0 0\n/dev/mmcblk0p1 /mnt/second vfat rw 0 0\n");
    Label("00000042", "/dev/mmcblk0p1");
    EXPECT_EQ(Drives(), (std::vector<TRemovableDrive>{{"/mnt/first", "00000042"}}));
}

// SetUp creates the proc folder but no mounts file in it.
TEST_F(RemovableDrives, NoMountTableGivesAnEmptyList) {
    Label("12345678", "../../sdb1");
    EXPECT_TRUE(Drives().empty());
}

TEST(DriveReads, ReadsBlocksAndFailsOnMissingPaths) {
    TTempFolder folder;
    std::string bytes(2048, '\0');
    // A period of 251 does not divide 512, so blocks differ: the one at 1024 starts with 20, the
    // one at 512 with 10. A read from the wrong block is noticed.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = char(i % 251);
    folder.WriteFile("card.img", bytes);

    char buffer[512];
    ASSERT_TRUE(ReadDriveData(folder.File("card.img"), 1024, sizeof buffer, buffer));
    EXPECT_EQ(std::string(buffer, sizeof buffer), bytes.substr(1024, 512));

    int fd = OpenDriveFile(folder.File("card.img"));
    ASSERT_GE(fd, 0);
    // Only 2048 - 1900 = 148 bytes are left, and the read still counts as a success.
    EXPECT_TRUE(ReadDriveBlock(fd, 1900, sizeof buffer, buffer));  // short read
    EXPECT_EQ(std::string(buffer, 148), bytes.substr(1900));
    EXPECT_FALSE(ReadDriveBlock(fd, -1, sizeof buffer, buffer));
    CloseDriveFile(fd);
    // Closing also resets the caller's variable, so a stale descriptor is not kept.
    EXPECT_EQ(fd, -1);

    // Cleared first, so that ENOENT can only come from the call below.
    errno = 0;
    EXPECT_FALSE(ReadDriveData(folder.File("absent.img"), 0, sizeof buffer, buffer));
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(OpenDriveFile(folder.File("absent.img")), -1);
}

// The same text function is asked in both languages, showing that it follows the current language
// at each call.
TEST(DriveTexts, EnglishTextsAreRegistered) {
    RegisterRemovableDriveStrings();
    TLanguageManager::GetInstance().SetEnglishLanguage();
    EXPECT_EQ(Format(_RSCouldNotReadDrive(), 5), "Failed to read data from disk (5)!");
    EXPECT_EQ(_RSSDCard(), "SD card");
    TLanguageManager::GetInstance().SetRussianLanguage();
    EXPECT_EQ(_RSSDCard(), "SD-карта");
}

}  // namespace
}  // namespace varno::test
