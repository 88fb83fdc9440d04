// A fresh folder under the system's temporary folder, removed with everything in it.
#pragma once

#include <string>

namespace varno::test {

class TTempFolder {
public:
    TTempFolder();
    ~TTempFolder();
    TTempFolder(const TTempFolder&) = delete;
    TTempFolder& operator=(const TTempFolder&) = delete;

    const std::string& Path() const { return FPath; }
    std::string File(const std::string& name) const { return FPath + "/" + name; }
    void WriteFile(const std::string& name, const std::string& content) const;
    std::string ReadFile(const std::string& name) const;

private:
    std::string FPath;
};

// Puts a program at target as a hard link (a copy where the two folders are on different file
// systems). A link takes no room: tests running side by side each placed a whole copy of a
// program of a few hundred megabytes. The new file is renamed over an old one, which an ended
// run may still have mapped ("Text file busy" on a write over it).
void PlaceProgram(const std::string& program, const std::string& target);

// Runs the code in portable mode with the executable folder pointing at a temporary folder.
class TPortableFolder : public TTempFolder {
public:
    TPortableFolder();
    ~TPortableFolder();
};

}  // namespace varno::test
