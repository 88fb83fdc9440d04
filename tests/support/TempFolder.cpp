/*
 * Gives tests a private folder that goes away with its owner, places large programs in it cheaply,
 * and points the path settings at it for portable mode. The portable folder's constructor runs
 * after its base has made the folder, and its destructor restores the settings before the base
 * removes it.
 */
#include "tests/support/TempFolder.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "core/PathsUnit.h"

namespace varno::test {

TTempFolder::TTempFolder() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/varno-test-XXXXXX";
    // mkdtemp writes the unique name over the X's in place, so pattern holds the real path
    // afterwards.
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    FPath = pattern;
}

TTempFolder::~TTempFolder() {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(FPath, ec);
}

void TTempFolder::WriteFile(const std::string& name, const std::string& content) const {
    const std::filesystem::path p = File(name);
    std::filesystem::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary);
    out << content;
}

std::string TTempFolder::ReadFile(const std::string& name) const {
    std::ifstream in(File(name), std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void PlaceProgram(const std::string& program, const std::string& target) {
    namespace fs = std::filesystem;
    const std::string fresh = target + ".new";
    std::error_code ec;
    // A leftover .new file would make create_hard_link fail.
    fs::remove(fresh, ec);
    fs::create_hard_link(program, fresh, ec);
    if (ec) fs::copy_file(program, fresh, fs::copy_options::overwrite_existing);
    fs::rename(fresh, target);
}

TPortableFolder::TPortableFolder() {
    TPaths::SetExecutableFolderOverride(Path());
    TPaths::SetPortable(true);
}

TPortableFolder::~TPortableFolder() {
    TPaths::SetPortable(false);
    TPaths::SetExecutableFolderOverride({});
}

}  // namespace varno::test
