// INI files held whole in memory and written back whole, with the operations every
// configuration file of the programs uses (GUIDs, unsigned 64-bit values, several candidate
// sections and keys, file-level shortcuts). Sections and keys compare without regard to case
// and keep their order.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/GUIDUnit.h"

namespace varno {

class TMemIniFile;

class TCustomIniFile {
public:
    explicit TCustomIniFile(std::string fileName) : FFileName(std::move(fileName)) {}
    virtual ~TCustomIniFile() = default;

    const std::string& FileName() const { return FFileName; }

    // --- The engine's own operations ---
    virtual std::string ReadString(const std::string& section, const std::string& key,
                                   const std::string& def) const = 0;
    virtual void WriteString(const std::string& section, const std::string& key, const std::string& value) = 0;
    virtual bool SectionExists(const std::string& section) const = 0;
    virtual bool ValueExists(const std::string& section, const std::string& key) const = 0;
    virtual std::vector<std::string> ReadSections() const = 0;
    // The key names of a section, in file order.
    virtual std::vector<std::string> ReadSection(const std::string& section) const = 0;
    // "key=value" lines of a section, in file order.
    virtual std::vector<std::string> ReadSectionValues(const std::string& section) const = 0;
    virtual void EraseSection(const std::string& section) = 0;
    virtual void DeleteKey(const std::string& section, const std::string& key) = 0;
    // Writes the file; raises EFileError with the path and reason when it cannot.
    virtual void UpdateFile() = 0;

    // Integer text (decimal, "$"/"0x" hexadecimal); anything else gives the default.
    int32_t ReadInteger(const std::string& section, const std::string& key, int32_t def) const;
    void WriteInteger(const std::string& section, const std::string& key, int32_t value);
    int64_t ReadInt64(const std::string& section, const std::string& key, int64_t def) const;
    void WriteInt64(const std::string& section, const std::string& key, int64_t value);
    // Any integer other than 0 is True; written as "1"/"0".
    bool ReadBool(const std::string& section, const std::string& key, bool def) const;
    void WriteBool(const std::string& section, const std::string& key, bool value);
    // With the decimal separator of the current language.
    virtual double ReadFloat(const std::string& section, const std::string& key, double def) const;
    void WriteFloat(const std::string& section, const std::string& key, double value);

    // --- Operations every INI object has ---
    TGUID ReadGUID(const std::string& section, const std::string& key, const TGUID& def) const;
    void WriteGUID(const std::string& section, const std::string& key, const TGUID& value);
    char ReadAnsiChar(const std::string& section, const std::string& key, char def) const;
    void WriteAnsiChar(const std::string& section, const std::string& key, char value);
    uint64_t ReadUInt64(const std::string& section, const std::string& key, uint64_t def) const;
    void WriteUInt64(const std::string& section, const std::string& key, uint64_t value);

    // The value of the first listed section that exists and holds any of the listed keys.
    std::string ReadString(const std::vector<std::string>& sections, const std::vector<std::string>& keys,
                           const std::string& def) const;
    std::string ReadString(const std::vector<std::string>& sections, const std::string& key,
                           const std::string& def) const;
    std::string ReadString(const std::string& section, const std::vector<std::string>& keys,
                           const std::string& def) const;
    std::string ReadString(const std::string& section, std::initializer_list<std::string> keys,
                           const std::string& def) const {
        return ReadString(section, std::vector<std::string>(keys), def);
    }
    bool ValueExists(const std::vector<std::string>& sections, const std::vector<std::string>& keys) const;
    bool ValueExists(const std::string& section, std::initializer_list<std::string> keys) const {
        return ValueExists(std::vector<std::string>{section}, std::vector<std::string>(keys));
    }
    // True when every listed key exists in the section; an empty list is False.
    bool ValuesExists(const std::string& section, const std::vector<std::string>& keys) const;

    // --- File-level shortcuts; each opens and frees its own object ---
    static int32_t ReadInteger(const std::string& fileName, const std::string& section, const std::string& key,
                               int32_t def);
    static void WriteInteger(const std::string& fileName, const std::string& section, const std::string& key,
                             int32_t value);
    static std::vector<std::string> ReadSections(const std::string& fileName);
    static bool CheckSectionExists(const std::string& fileName, const std::string& section);
    static void DeleteSection(const std::string& fileName, const std::string& section);
    // An INI object without a file name from text (a byte-order mark is skipped).
    static std::unique_ptr<TMemIniFile> LoadFromMemoryStream(std::string_view bytes);

private:
    std::string FFileName;
};

class TMemIniFile : public TCustomIniFile {
public:
    // Loads the file when it exists and can be read; otherwise starts empty.
    explicit TMemIniFile(const std::string& fileName = {});
    ~TMemIniFile() override;

    std::string ReadString(const std::string& section, const std::string& key,
                           const std::string& def) const override;
    using TCustomIniFile::ReadString;
    void WriteString(const std::string& section, const std::string& key, const std::string& value) override;
    bool SectionExists(const std::string& section) const override;
    bool ValueExists(const std::string& section, const std::string& key) const override;
    using TCustomIniFile::ValueExists;
    std::vector<std::string> ReadSections() const override;
    std::vector<std::string> ReadSection(const std::string& section) const override;
    std::vector<std::string> ReadSectionValues(const std::string& section) const override;
    void EraseSection(const std::string& section) override;
    void DeleteKey(const std::string& section, const std::string& key) override;
    void UpdateFile() override;

    // Accepts "," and "." as the decimal separator whatever the language.
    double ReadFloat(const std::string& section, const std::string& key, double def) const override;

    void Clear();
    // The file as text, and the contents from text.
    std::string GetText() const;
    void SetText(std::string_view text);

    // The file's mode on every write (files that hold secrets use 0660, so a file once left
    // world-readable is closed on the next save). Without it a new file gets 0666 minus the
    // umask and an existing file keeps its mode.
    void SetFileMode(mode_t mode) {
        FFileMode = mode;
        FFileModeSet = true;
    }

private:
    struct TSection {
        std::string Name;
        std::vector<std::pair<std::string, std::string>> Values;
        std::unordered_map<std::string, size_t> Index;  // lower-case key -> position
    };
    const TSection* FindSection(const std::string& section) const;
    TSection& AddSection(const std::string& section);
    void ReindexSections();

    std::vector<TSection> FSections;
    std::unordered_map<std::string, size_t> FSectionIndex;  // lower-case name -> position
    mode_t FFileMode = 0666;
    bool FFileModeSet = false;
};

}  // namespace varno
