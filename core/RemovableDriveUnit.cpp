/*
 * Finds mounted, labelled drives by joining two system sources: the label links name a device, and
 * the mount table tells where that device is mounted. ListRemovableDrives does the join and
 * GetRemovableDrives narrows its result to eight-digit labels; the overloads without an argument
 * take a copy of the shared root, which GRootLock guards. Apart from that, the file helpers read a
 * block at an offset through a plain descriptor, with ReadDriveData running open, read and close
 * in one call.
 */
#include "core/RemovableDriveUnit.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <mutex>

namespace varno {

void RegisterRemovableDriveStrings() {
    static std::once_flag once;
    // Registering a key twice raises an exception, so the flag lets the table through once however
    // many callers there are. Each English text has to keep the %d or %s of its Russian
    // counterpart.
    std::call_once(once, [] {
        TLanguageManager::GetInstance().AddEnglishResourceStrings({
            {&_RSCouldNotReadDrive, "Failed to read data from disk (%d)!"},
            {&_RSInvalidSDCard, "Unable to determine device owner of data on the selected disk!"},
            {&_RSUseCurrentStatisticFile,
             "Download statistics since the last time the SD card was connected?\nClick \"No\" to select a file "
             "with data for a different time period."},
            {&_RSSelectStatisticFile, "Select a file with statistics"},
            {&_RSNoStatisticFilesFound, "No statistics files were found on the selected disk!"},
            {&_RSStatisticOwnerDeviceNotFound,
             "The statistics on the SD card belong to the device with the technological number %s, but such a "
             "device is not present in this device tree form!"},
            {&_RSInvalidStatisticOwnerDevice,
             "The statistics on the SD card belong to the device with the technological number %s, but such a "
             "device does not have the feature of writing statistics to the SD card!"},
            {&_RSSelectDrive, "Select the disk with the device data"},
            {&_RSDrive, "Disk"},
            {&_RSLabel, "Label"},
            {&_RSDataFile, "Data file"},
            {&_RSSDCard, "SD card"},
            {&_RSEnterSDCardPath, "Specify the path to the SD card"},
        });
    });
}

namespace {

constexpr const char* CLabelFolder = "/dev/disk/by-label";
// The mount table of a few hundred lines is far below this; a bound keeps a runaway file out.
constexpr size_t CMaxMountTableSize = 16 * 1024 * 1024;

// Returns false only when the file cannot be opened; an empty table is a success with no lines
// added.
bool ReadMountTable(const std::string& file, std::vector<std::string>& lines) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    std::string text;
    char chunk[65536];
    for (;;) {
        // Reads until the end instead of asking for the size first, since files under /proc report
        // a size of zero.
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        // A read error ends the loop just as the end of the file does, and the text gathered so
        // far is still split into lines.
        if (n <= 0) break;
        text.append(chunk, size_t(n));
        if (text.size() > CMaxMountTableSize) break;
    }
    ::close(fd);
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        // A last line without a line feed runs to the end of the text; start then lands past the
        // end and stops the loop.
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(std::move(line));
        start = end + 1;
    }
    return true;
}

bool IsEightDigits(const std::string& name) {
    return name.size() == 8 && name.find_first_not_of("0123456789") == std::string::npos;
}

// "/dev/disk/by-label/" + Target with "." and ".." resolved by name, as the link names it.
std::string ExpandLinkTarget(const std::string& target) {
    // A relative target is taken from the label folder: "../../sdb1" becomes
    // "/dev/disk/by-label/../../sdb1", the two ".." drop "by-label" and "disk", and "/dev/sdb1"
    // remains. The file system is not consulted and the lookup root is not put in front, so the
    // result compares directly with the mount table.
    const std::string path = target.empty() || target.front() != '/' ? std::string(CLabelFolder) + "/" + target : target;
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        const std::string part = path.substr(start, end - start);
        if (part == "..") {
            // A ".." at the root stays at the root.
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = end + 1;
    }
    std::string result;
    for (const auto& part : parts) result += "/" + part;
    return result.empty() ? "/" : result;
}

}  // namespace

namespace {
std::mutex GRootLock;
std::string GRoot;
}  // namespace

void SetRemovableDrivesRoot(const std::string& root) {
    std::lock_guard lock(GRootLock);
    GRoot = root;
}

// Hands out a copy, so the directory and file work runs without the lock.
static std::string RemovableDrivesRoot() {
    std::lock_guard lock(GRootLock);
    return GRoot;
}

std::vector<TRemovableDrive> ListRemovableDrives() { return ListRemovableDrives(RemovableDrivesRoot()); }

std::vector<TRemovableDrive> GetRemovableDrives() {
    std::string root = RemovableDrivesRoot();
    return GetRemovableDrives(root);
}

std::vector<TRemovableDrive> GetRemovableDrives(const std::string& root) {
    std::vector<TRemovableDrive> drives = ListRemovableDrives(root);
    // Erasing keeps the order of the remaining drives.
    std::erase_if(drives, [](const TRemovableDrive& drive) { return !IsEightDigits(drive.second); });
    return drives;
}

std::vector<TRemovableDrive> ListRemovableDrives(const std::string& root) {
    std::vector<TRemovableDrive> result;
    std::vector<std::string> lines;
    if (!ReadMountTable(root + "/proc/mounts", lines)) return result;

    // CLabelFolder begins with "/", so an empty root gives the system's own folder.
    const std::string labelFolder = root + CLabelFolder;
    DIR* dir = ::opendir(labelFolder.c_str());
    if (!dir) return result;
    std::vector<std::string> labels;
    // Names with a leading dot are passed over, "." and ".." among them.
    while (const dirent* entry = ::readdir(dir))
        if (entry->d_name[0] != '.') labels.emplace_back(entry->d_name);
    ::closedir(dir);

    for (const auto& label : labels) {
        char target[PATH_MAX];
        // readlink writes no terminating zero, so the string is built from the returned length. An
        // entry that is no link fails here and is skipped.
        const ssize_t n = ::readlink((labelFolder + "/" + label).c_str(), target, sizeof target - 1);
        if (n <= 0) continue;
        const std::string device = ExpandLinkTarget(std::string(target, size_t(n)));
        for (const auto& line : lines) {
            // The device path must be followed by the blank that ends it: /dev/sdb1 is not
            // the start of a line for /dev/sdb10.
            if (line.size() <= device.size() || line.compare(0, device.size(), device) != 0 ||
                line[device.size()] != ' ')
                continue;
            // In "/dev/sdb1 /media/card vfat rw 0 0" the blanks are at 9 and 21, so the mount
            // point is the 11 characters from 10 on.
            const size_t first = line.find(' ');
            const size_t second = line.find(' ', first + 1);
            result.emplace_back(line.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1),
                                label);
            // The first matching line wins: a device mounted in several places is listed once per
            // label, and a label whose device is not mounted adds nothing.
            break;
        }
    }
    return result;
}

int OpenDriveFile(const std::string& path) {
    // O_NONBLOCK keeps the open from waiting, as it would on a FIFO without a writer; O_CLOEXEC
    // keeps the descriptor out of programs started later.
    return ::open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_DSYNC | O_CLOEXEC);
}

bool ReadDriveBlock(int descriptor, int64_t offset, size_t size, void* buffer) {
    // Seeking moves the position that belongs to the open file, so threads sharing one descriptor
    // must not call this at the same time.
    if (::lseek(descriptor, off_t(offset), SEEK_SET) < 0) return false;
    ssize_t n;
    do {
        // One successful read is enough, even if it brings fewer bytes than asked or none at the
        // end of the file. The count is not passed on, and the rest of buffer keeps its old
        // contents.
        n = ::read(descriptor, buffer, size);
    } while (n < 0 && errno == EINTR);
    return n >= 0;
}

void CloseDriveFile(int& descriptor) {
    if (descriptor >= 0) ::close(descriptor);
    // With -1 stored, a second call does nothing and cannot close a number that has since been
    // reused.
    descriptor = -1;
}

bool ReadDriveData(const std::string& path, int64_t offset, size_t size, void* buffer) {
    int descriptor = OpenDriveFile(path);
    if (descriptor < 0) return false;
    const bool ok = ReadDriveBlock(descriptor, offset, size, buffer);
    // close may overwrite errno, so the reason for a failed read is kept across it.
    const int error = errno;
    CloseDriveFile(descriptor);
    errno = error;
    return ok;
}

}  // namespace varno
