// The recorder installed as "aplay" (and under any other name a test wants) in a folder put
// first on PATH, with its records in a temporary folder.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/sim/Recorder.h"
#include "tests/support/TempFolder.h"

namespace varno::test {

class TRecorderPath {
public:
    TRecorderPath() {
        if (const char* path = std::getenv("PATH")) FOldPath = path;
        InstallRecorder(Bin(), "aplay");
        ::setenv("PATH", (Bin() + ":" + FOldPath).c_str(), 1);
        ::setenv("VARNO_RECORDER_DIR", Records.Path().c_str(), 1);
    }
    ~TRecorderPath() {
        ::setenv("PATH", FOldPath.c_str(), 1);
        ::unsetenv("VARNO_RECORDER_DIR");
        ::unsetenv("VARNO_RECORDER_HANG");
    }
    std::string Bin() const { return Records.File("bin"); }
    // A recorder named Name in the folder on PATH; its full path.
    std::string Install(const std::string& name) const { return InstallRecorder(Bin(), name); }
    std::vector<std::vector<std::string>> Calls(const std::string& name) const {
        return RecordedCalls(Records.File(name + ".rec"));
    }
    void Hang(bool hang) const {
        if (hang)
            ::setenv("VARNO_RECORDER_HANG", "1", 1);
        else
            ::unsetenv("VARNO_RECORDER_HANG");
    }

    TTempFolder Records;

private:
    std::string FOldPath;
};

}  // namespace varno::test
