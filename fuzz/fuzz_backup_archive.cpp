// A backup archive from arbitrary bytes: reading backup.info either raises for a file that is no
// archive or answers; a restore raises or writes only inside the two folders it was given.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "acquisition/BackupUnit.h"
#include "core/ExceptionsUnit.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace varno;
    namespace fs = std::filesystem;
    if (size > 1 << 20) return 0;
    RegisterBackupStrings();
    std::string root = (fs::temp_directory_path() / "fuzz-backup-XXXXXX").string();
    if (!::mkdtemp(root.data())) return 0;
    const std::string archive = root + "/a.kivzip";
    if (FILE* f = std::fopen(archive.c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    TBackupThread::TBackupInfo info;
    try {
        TBackupThread::ExtractBackupInfo(archive, info);
    } catch (const Exception&) {
    }
    const std::string config = root + "/inside/etc";
    const std::string dataFolder = root + "/inside/lib";
    try {
        ExtractBackupArchive(archive, config, dataFolder);
    } catch (const Exception&) {
    }
    // Nothing but the archive and the two folders may exist in the root.
    for (const auto& entry : fs::directory_iterator(root)) {
        const std::string name = entry.path().filename().string();
        if (name != "a.kivzip" && name != "inside") std::abort();
    }
    std::error_code ec;
    fs::remove_all(root, ec);
    return 0;
}
