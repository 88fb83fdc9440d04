// Settings kept as named fields of a parameter section: a settings part lists its fields once,
// as (key, field) pairs in the order its keys stand in the file, and the writer and the reader
// here save and load them by the field's type.
#pragma once

#include <cstdint>
#include <string>

#include "core/IniFilesUnit.h"

namespace varno {

struct TSettingWriter {
    TCustomIniFile& Ini;
    const std::string& Section;

    void operator()(const char* key, bool value) const { Ini.WriteBool(Section, key, value); }
    void operator()(const char* key, uint8_t value) const { Ini.WriteInteger(Section, key, value); }
    void operator()(const char* key, uint16_t value) const { Ini.WriteInteger(Section, key, value); }
    void operator()(const char* key, int32_t value) const { Ini.WriteInteger(Section, key, value); }
    void operator()(const char* key, const std::string& value) const { Ini.WriteString(Section, key, value); }
    // A NUL letter is an empty text rather than a NUL byte in a text file.
    void operator()(const char* key, char value) const {
        if (value == 0)
            Ini.WriteString(Section, key, "");
        else
            Ini.WriteAnsiChar(Section, key, value);
    }
};

// A key that is missing or unreadable keeps the field's current value.
struct TSettingReader {
    const TCustomIniFile& Ini;
    const std::string& Section;

    void operator()(const char* key, bool& value) const { value = Ini.ReadBool(Section, key, value); }
    void operator()(const char* key, uint8_t& value) const {
        value = static_cast<uint8_t>(Ini.ReadInteger(Section, key, value));
    }
    void operator()(const char* key, uint16_t& value) const {
        value = static_cast<uint16_t>(Ini.ReadInteger(Section, key, value));
    }
    void operator()(const char* key, int32_t& value) const { value = Ini.ReadInteger(Section, key, value); }
    void operator()(const char* key, std::string& value) const { value = Ini.ReadString(Section, key, value); }
    void operator()(const char* key, char& value) const { value = Ini.ReadAnsiChar(Section, key, value); }
};

}  // namespace varno
