// The recorder script (tests/sim/recorder.sh) installed under the names of the programs the
// system starts, and what it recorded: one argument list per call.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace varno::test {

// Copies the script to Folder/Name, executable; its records go to $VARNO_RECORDER_DIR/Name.rec.
inline std::string InstallRecorder(const std::string& folder, const std::string& name) {
    const std::string path = folder + "/" + name;
    std::filesystem::create_directories(folder);
    std::filesystem::copy_file(VARNO_RECORDER_SCRIPT, path, std::filesystem::copy_options::overwrite_existing);
    ::chmod(path.c_str(), 0755);
    return path;
}

// The calls recorded in File, each the list of its arguments; empty when there is none.
inline std::vector<std::vector<std::string>> RecordedCalls(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> fields;
    for (size_t start = 0, end; (end = text.find('\0', start)) != std::string::npos; start = end + 1)
        fields.push_back(text.substr(start, end - start));
    std::vector<std::vector<std::string>> calls;
    for (size_t i = 0; i < fields.size();) {
        const size_t count = std::stoul(fields[i++]);
        if (i + count > fields.size()) break;  // a call still being written
        calls.emplace_back(fields.begin() + long(i), fields.begin() + long(i + count));
        i += count;
    }
    return calls;
}

}  // namespace varno::test
