/*
 * Reads and writes ini settings through an in-memory copy of the file. The typed methods of
 * TCustomIniFile convert to and from text and leave storage to ReadString and WriteString.
 * TMemIniFile keeps sections and keys in file order, each list with an index from the case-folded
 * name to its position, and that index has to follow every removal. The constructor loads the
 * file; changes stay in memory until UpdateFile replaces it on disk.
 */
#include "core/IniFilesUnit.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "core/ExceptionsUnit.h"
#include "core/FormatSettingsUnit.h"
#include "core/StringsUnit.h"

namespace varno {

namespace {
// Gives the form under which names are indexed, so "Port" and "PORT" are one key. Plain ASCII is
// folded here directly; a single byte of 0x80 or above sends the whole name to LowerCase.
std::string FoldKey(std::string_view s) {
    bool ascii = true;
    for (char c : s)
        if (static_cast<unsigned char>(c) >= 0x80) {
            ascii = false;
            break;
        }
    if (!ascii) return LowerCase(s);
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = char(c + 32);
    return out;
}
}  // namespace

// --- TCustomIniFile ------------------------------------------------------------------------

int32_t TCustomIniFile::ReadInteger(const std::string& section, const std::string& key, int32_t def) const {
    return StrToIntDef(ReadString(section, key, ""), def);
}

void TCustomIniFile::WriteInteger(const std::string& section, const std::string& key, int32_t value) {
    WriteString(section, key, std::to_string(value));
}

int64_t TCustomIniFile::ReadInt64(const std::string& section, const std::string& key, int64_t def) const {
    return StrToInt64Def(ReadString(section, key, ""), def);
}

void TCustomIniFile::WriteInt64(const std::string& section, const std::string& key, int64_t value) {
    WriteString(section, key, std::to_string(value));
}

bool TCustomIniFile::ReadBool(const std::string& section, const std::string& key, bool def) const {
    // Goes through the integer form: "2" counts as true, while a word such as "true" is no number
    // and gives the default.
    return ReadInteger(section, key, def ? 1 : 0) != 0;
}

void TCustomIniFile::WriteBool(const std::string& section, const std::string& key, bool value) {
    WriteString(section, key, value ? "1" : "0");
}

double TCustomIniFile::ReadFloat(const std::string& section, const std::string& key, double def) const {
    double v;
    // Parses with the separator of the current language; TMemIniFile has its own version that
    // accepts both point and comma.
    return TryStrToFloat(ReadString(section, key, ""), v, DecimalSeparator()) ? v : def;
}

void TCustomIniFile::WriteFloat(const std::string& section, const std::string& key, double value) {
    WriteString(section, key, FloatToStr(value, DecimalSeparator()));
}

TGUID TCustomIniFile::ReadGUID(const std::string& section, const std::string& key, const TGUID& def) const {
    const std::string text = ReadString(section, key, "");
    if (text.empty()) return def;
    TGUID g;
    // Malformed text gives the default instead of raising EConvertError.
    return TryStringToGUID(text, g) ? g : def;
}

void TCustomIniFile::WriteGUID(const std::string& section, const std::string& key, const TGUID& value) {
    WriteString(section, key, value.ToString());
}

char TCustomIniFile::ReadAnsiChar(const std::string& section, const std::string& key, char def) const {
    const std::string text = ReadString(section, key, "");
    // Takes just the first byte of the stored text.
    return text.empty() ? def : text[0];
}

void TCustomIniFile::WriteAnsiChar(const std::string& section, const std::string& key, char value) {
    WriteString(section, key, std::string(1, value));
}

uint64_t TCustomIniFile::ReadUInt64(const std::string& section, const std::string& key, uint64_t def) const {
    uint64_t v;
    // The default travels as text, so a missing key parses back to it; text that does not parse
    // gives it directly.
    return TryStrToUInt64(ReadString(section, key, std::to_string(def)), v) ? v : def;
}

void TCustomIniFile::WriteUInt64(const std::string& section, const std::string& key, uint64_t value) {
    WriteString(section, key, std::to_string(value));
}

std::string TCustomIniFile::ReadString(const std::vector<std::string>& sections, const std::vector<std::string>& keys,
                                       const std::string& def) const {
    // Sections come first in the search order: for sections A, B and keys x, y it tries A.x, A.y,
    // B.x, B.y. The first key that exists wins, even if its value is empty.
    for (const std::string& section : sections) {
        if (!SectionExists(section)) continue;
        for (const std::string& key : keys)
            if (ValueExists(section, key)) return ReadString(section, key, def);
    }
    return def;
}

std::string TCustomIniFile::ReadString(const std::vector<std::string>& sections, const std::string& key,
                                       const std::string& def) const {
    // The explicit vector selects the overload that does the search; passing the key itself would
    // call this method again.
    return ReadString(sections, std::vector<std::string>{key}, def);
}

std::string TCustomIniFile::ReadString(const std::string& section, const std::vector<std::string>& keys,
                                       const std::string& def) const {
    return ReadString(std::vector<std::string>{section}, keys, def);
}

// True as soon as one key exists in one of the sections; ValuesExists, by contrast, wants all its
// keys in a single section.
bool TCustomIniFile::ValueExists(const std::vector<std::string>& sections, const std::vector<std::string>& keys) const {
    for (const std::string& section : sections) {
        if (!SectionExists(section)) continue;
        for (const std::string& key : keys)
            if (ValueExists(section, key)) return true;
    }
    return false;
}

bool TCustomIniFile::ValuesExists(const std::string& section, const std::vector<std::string>& keys) const {
    // Without this check an empty list would pass the loop and count as found.
    if (keys.empty()) return false;
    for (const std::string& key : keys)
        if (!ValueExists(section, key)) return false;
    return true;
}

int32_t TCustomIniFile::ReadInteger(const std::string& fileName, const std::string& section, const std::string& key,
                                    int32_t def) {
    // Parses the whole file for one value; to read several, keep one TMemIniFile.
    TMemIniFile ini(fileName);
    return ini.ReadInteger(section, key, def);
}

void TCustomIniFile::WriteInteger(const std::string& fileName, const std::string& section, const std::string& key,
                                  int32_t value) {
    TMemIniFile ini(fileName);
    ini.WriteInteger(section, key, value);
    // Without this the change would vanish with the local object. The file is rewritten from the
    // parsed contents, so comment lines and keys outside a section are not carried over.
    ini.UpdateFile();
}

std::vector<std::string> TCustomIniFile::ReadSections(const std::string& fileName) {
    TMemIniFile ini(fileName);
    return ini.ReadSections();
}

bool TCustomIniFile::CheckSectionExists(const std::string& fileName, const std::string& section) {
    TMemIniFile ini(fileName);
    return ini.SectionExists(section);
}

void TCustomIniFile::DeleteSection(const std::string& fileName, const std::string& section) {
    TMemIniFile ini(fileName);
    ini.EraseSection(section);
    // Runs even if the section was not there, so the file is rewritten, or created, in that case
    // too.
    ini.UpdateFile();
}

std::unique_ptr<TMemIniFile> TCustomIniFile::LoadFromMemoryStream(std::string_view bytes) {
    auto ini = std::make_unique<TMemIniFile>();
    ini->SetText(bytes);
    return ini;
}

// --- TMemIniFile ---------------------------------------------------------------------------

TMemIniFile::TMemIniFile(const std::string& fileName) : TCustomIniFile(fileName) {
    if (fileName.empty()) return;
    std::ifstream in(fileName, std::ios::binary);
    // A file that cannot be opened counts as empty and raises no error, so a first run starts on
    // defaults and UpdateFile creates the file.
    if (!in) return;
    std::ostringstream buffer;
    buffer << in.rdbuf();
    SetText(buffer.str());
}

TMemIniFile::~TMemIniFile() = default;

// The pointer is good only until sections are added or removed.
const TMemIniFile::TSection* TMemIniFile::FindSection(const std::string& section) const {
    const auto it = FSectionIndex.find(FoldKey(section));
    return it == FSectionIndex.end() ? nullptr : &FSections[it->second];
}

namespace {
// A key, value or section name never breaks its line: that would let a text add keys or
// sections of its own choosing when the file is read back.
std::string OneLine(const std::string& text) {
    if (text.find_first_of("\r\n") == std::string::npos) return text;
    std::string line = text;
    for (char& c : line)
        if (c == '\r' || c == '\n') c = ' ';
    return line;
}
}  // namespace

// Returns the section of that name, creating it at the end if there is none. Hold the reference
// only until the next change to the list of sections.
TMemIniFile::TSection& TMemIniFile::AddSection(const std::string& name) {
    const std::string section = OneLine(name);
    // Folded after line breaks are replaced, so the index key equals the one ReindexSections
    // derives from the stored name.
    const std::string folded = FoldKey(section);
    const auto it = FSectionIndex.find(folded);
    if (it != FSectionIndex.end()) return FSections[it->second];
    FSections.push_back(TSection{section, {}, {}});
    FSectionIndex.emplace(folded, FSections.size() - 1);
    return FSections.back();
}

void TMemIniFile::ReindexSections() {
    FSectionIndex.clear();
    for (size_t i = 0; i < FSections.size(); ++i) FSectionIndex.emplace(FoldKey(FSections[i].Name), i);
}

std::string TMemIniFile::ReadString(const std::string& section, const std::string& key,
                                    const std::string& def) const {
    const TSection* s = FindSection(section);
    if (!s) return def;
    const auto it = s->Index.find(FoldKey(key));
    // An existing key with an empty value returns that empty value, not the default.
    return it == s->Index.end() ? def : s->Values[it->second].second;
}

// Creates the section when needed. An existing key keeps its place and its original spelling and
// only its value changes; a new key goes to the end of the section.
void TMemIniFile::WriteString(const std::string& section, const std::string& name, const std::string& value) {
    TSection& s = AddSection(section);
    const std::string key = OneLine(name);
    const std::string folded = FoldKey(key);
    const auto it = s.Index.find(folded);
    if (it != s.Index.end()) {
        s.Values[it->second].second = OneLine(value);
        return;
    }
    s.Values.emplace_back(key, OneLine(value));
    s.Index.emplace(folded, s.Values.size() - 1);
}

bool TMemIniFile::SectionExists(const std::string& section) const { return FindSection(section) != nullptr; }

bool TMemIniFile::ValueExists(const std::string& section, const std::string& key) const {
    const TSection* s = FindSection(section);
    return s && s->Index.count(FoldKey(key)) > 0;
}

std::vector<std::string> TMemIniFile::ReadSections() const {
    std::vector<std::string> out;
    out.reserve(FSections.size());
    for (const TSection& s : FSections) out.push_back(s.Name);
    return out;
}

std::vector<std::string> TMemIniFile::ReadSection(const std::string& section) const {
    std::vector<std::string> out;
    if (const TSection* s = FindSection(section))
        for (const auto& [k, v] : s->Values) out.push_back(k);
    return out;
}

std::vector<std::string> TMemIniFile::ReadSectionValues(const std::string& section) const {
    std::vector<std::string> out;
    if (const TSection* s = FindSection(section))
        for (const auto& [k, v] : s->Values) out.push_back(k + "=" + v);
    return out;
}

void TMemIniFile::EraseSection(const std::string& section) {
    const auto it = FSectionIndex.find(FoldKey(section));
    if (it == FSectionIndex.end()) return;
    FSections.erase(FSections.begin() + static_cast<ptrdiff_t>(it->second));
    // Sections behind the erased one moved down by one, so their stored positions are out of date.
    ReindexSections();
}

// Removes the key but leaves its section, even when that is now empty: GetText still writes the
// heading.
void TMemIniFile::DeleteKey(const std::string& section, const std::string& key) {
    const auto sit = FSectionIndex.find(FoldKey(section));
    if (sit == FSectionIndex.end()) return;
    TSection& s = FSections[sit->second];
    const auto it = s.Index.find(FoldKey(key));
    if (it == s.Index.end()) return;
    s.Values.erase(s.Values.begin() + static_cast<ptrdiff_t>(it->second));
    // The remaining keys have shifted, so the index is rebuilt from their new positions.
    s.Index.clear();
    for (size_t i = 0; i < s.Values.size(); ++i) s.Index.emplace(FoldKey(s.Values[i].first), i);
}

// Does not depend on the current language, so a number saved under one language reads the same
// under another. "1,234.5" turns into "1.234.5", which is no number, and gives the default.
double TMemIniFile::ReadFloat(const std::string& section, const std::string& key, double def) const {
    std::string text = ReadString(section, key, "");
    // "21.5" and "21,5" read alike; a thousands separator becomes a second point and fails.
    for (char& c : text)
        if (c == ',') c = '.';
    double v;
    return TryStrToFloat(text, v, '.') ? v : def;
}

void TMemIniFile::Clear() {
    FSections.clear();
    FSectionIndex.clear();
}

std::string TMemIniFile::GetText() const {
    std::string out;
    for (size_t i = 0; i < FSections.size(); ++i) {
        const TSection& s = FSections[i];
        out += '[';
        out += s.Name;
        out += "]\n";
        for (const auto& [k, v] : s.Values) {
            out += k;
            out += '=';
            out += v;
            out += '\n';
        }
        // A blank line separates sections, with none after the last; SetText skips it on reading.
        if (i + 1 < FSections.size()) out += '\n';
    }
    return out;
}

// Replaces the whole contents with the parsed text; nothing from before the call remains.
void TMemIniFile::SetText(std::string_view text) {
    Clear();
    // A UTF-8 byte order mark would hide the '[' of the first heading, and the keys below it would
    // be dropped as belonging to no section.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    TSection* current = nullptr;
    size_t start = 0;
    // The last line needs no line break: its end is the text's size, which moves start one past it
    // and ends the loop.
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        const std::string line = Trim(text.substr(start, end - start));
        start = end + 1;
        if (line.empty() || line[0] == ';') continue;
        // A section name never holds '=' (the program names its sections itself), so "[a=b]" is
        // the key "[a" with the value "b]", as it was written.
        if (line.front() == '[' && line.back() == ']' && line.size() >= 2 && line.find('=') == std::string::npos) {
            // A heading that occurs twice returns the section already there, so the keys of both
            // blocks are merged. The pointer is renewed at each heading, as adding a section may
            // move the others.
            current = &AddSection(Trim(std::string_view(line).substr(1, line.size() - 2)));
            continue;
        }
        // Lines before the first heading belong to no section and are dropped.
        if (!current) continue;
        // Only the first '=' splits the line: "a=b=c" is the key "a" with the value "b=c".
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;  // a line without a name carries no value
        const std::string key = Trim(std::string_view(line).substr(0, eq));
        const std::string value = Trim(std::string_view(line).substr(eq + 1));
        const std::string folded = FoldKey(key);
        if (current->Index.count(folded)) continue;  // the first of duplicate keys wins
        current->Values.emplace_back(key, value);
        current->Index.emplace(folded, current->Values.size() - 1);
    }
}

// Replaces the file with the current contents, or raises EFileError and leaves the old file in
// place. Without a file name it does nothing.
void TMemIniFile::UpdateFile() {
    const std::string& path = FileName();
    if (path.empty()) return;
    const std::string text = GetText();
    // Written beside the file and renamed over it, so a failed write never leaves half a file.
    const std::string temp = path + ".tmp" + std::to_string(::getpid());
    struct stat st {};
    // Looked up beforehand because the rename puts a new file in place of the old one, whose
    // permissions would otherwise be lost.
    const bool exists = ::stat(path.c_str(), &st) == 0;
    // Clears a leftover temporary file of the same name and refuses to follow a symbolic link
    // there.
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, FFileMode);
    if (fd < 0) RaiseLastOSError("Cannot create file", path);
    // A mode set explicitly wins, then the mode of the existing file; fchmod applies it in full,
    // as the umask has already reduced the mode given to open. A new file without a set mode keeps
    // that reduced one.
    if (FFileModeSet) ::fchmod(fd, FFileMode);
    else if (exists) ::fchmod(fd, st.st_mode & 07777);
    size_t written = 0;
    while (written < text.size()) {
        // A write may take only part of the data, so the loop goes on from what was accepted.
        const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0) {
            // Interrupted by a signal before anything was written: simply try again.
            if (errno == EINTR) continue;
            // close and unlink may change errno, and RaiseLastOSError builds its message from it,
            // so the code is saved here and put back before the call.
            const int saved = errno;
            ::close(fd);
            ::unlink(temp.c_str());
            errno = saved;
            RaiseLastOSError("Cannot write file", path);
        }
        written += static_cast<size_t>(n);
    }
    // Some write errors are reported only at close, so this is checked before the old file is
    // replaced.
    if (::close(fd) != 0) {
        const int saved = errno;
        ::unlink(temp.c_str());
        errno = saved;
        RaiseLastOSError("Cannot write file", path);
    }
    // The temporary file lies in the same directory, so the rename swaps it in as one step: a
    // reader opens either the old contents or the new.
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        const int saved = errno;
        ::unlink(temp.c_str());
        errno = saved;
        RaiseLastOSError("Cannot write file", path);
    }
}

}  // namespace varno
