// The threads of this test process, as the kernel lists them.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

namespace varno::test {

// Threads of the process right now. A joined thread can still be listed for a moment while the
// kernel finishes its exit; it shows as dead or a zombie, or is gone when read.
inline int ThreadCount() {
    int count = 0;
    std::error_code failed;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task", failed)) {
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        const size_t name = line.rfind(')');
        if (name == std::string::npos || name + 2 >= line.size()) continue;
        const char state = line[name + 2];
        if (state != 'Z' && state != 'X') ++count;
    }
    return count;
}

}  // namespace varno::test
