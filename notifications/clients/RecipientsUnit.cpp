/*
 * Turns recipient lists into INI sections and back, and copies one list's content into another.
 * The base class handles the GUID and the name; each derived method calls it first and then treats
 * its own elements. Elements are stored under keys numbered from 0, and loading counts up until a
 * key is missing, so saving has to number them without gaps.
 */
#include "notifications/clients/RecipientsUnit.h"

#include <typeinfo>

#include "core/StringsUnit.h"

namespace varno {

namespace {

std::string Key(const char* name, size_t i) {
    return name + std::to_string(i);
}

void SaveStrings(TCustomIniFile& ini, const std::string& section, const char* key,
                 const std::vector<std::string>& values) {
    // Two addresses become "Email0" and "Email1"; the count itself is not stored.
    for (size_t i = 0; i < values.size(); ++i) ini.WriteString(section, Key(key, i), values[i]);
}

std::vector<std::string> LoadStrings(const TCustomIniFile& ini, const std::string& section, const char* key) {
    std::vector<std::string> values;
    // The first gap ends the list: with "Email0", "Email1" and "Email3" present, two values are
    // returned.
    for (size_t i = 0; ini.ValueExists(section, Key(key, i)); ++i)
        values.push_back(ini.ReadString(section, Key(key, i), {}));
    return values;
}

void SaveChats(TCustomIniFile& ini, const std::string& section, const std::vector<TMessengerChat>& chats) {
    for (size_t i = 0; i < chats.size(); ++i) {
        ini.WriteString(section, Key("ChatID", i), chats[i].ChatID);
        // Written for an empty comment too, under the same index as its ChatID.
        ini.WriteString(section, Key("Comment", i), chats[i].Comment);
    }
}

std::vector<TMessengerChat> LoadChats(const TCustomIniFile& ini, const std::string& section) {
    std::vector<TMessengerChat> chats;
    // ChatID alone decides whether an entry exists; a chat without a Comment key loads with an
    // empty note.
    for (size_t i = 0; ini.ValueExists(section, Key("ChatID", i)); ++i)
        chats.push_back({ini.ReadString(section, Key("ChatID", i), {}), ini.ReadString(section, Key("Comment", i), {})});
    return chats;
}

std::string CountDescription(const std::string& name, size_t count) {
    return Format("%s (%d)", name, int(count));
}

}  // namespace

// A new list can be referred to at once; loading a section with a stored GUID replaces this one.
TRecipients::TRecipients() : FGUID(TGUID::Create()) {}

void TRecipients::SaveRecipients(TCustomIniFile& ini, const std::string& section) const {
    // Clears elements of an earlier, longer list: after going from three addresses to two, a
    // leftover "Email2" would be read back as a third.
    ini.EraseSection(section);
    ini.WriteGUID(section, "GUID", FGUID);
    ini.WriteString(section, "Name", Name);
}

void TRecipients::LoadRecipients(const TCustomIniFile& ini, const std::string& section) {
    FGUID = ini.ReadGUID(section, "GUID", FGUID);
    Name = ini.ReadString(section, "Name", Name);
}

void TRecipients::Assign(const TRecipients& source) {
    // Rules refer to a list by GUID, so the target keeps its own and stays the same list for them.
    Name = source.Name;
}

std::string TMessengerChat::Description() const {
    return Comment.empty() ? ChatID : Format("%s [%s]", Comment, ChatID);
}

// --- E-mail ------------------------------------------------------------------------------------

std::string TEmailRecipients::Description() const {
    return CountDescription(Name, Emails.size());
}

void TEmailRecipients::SaveRecipients(TCustomIniFile& ini, const std::string& section) const {
    // Has to come before the elements, because the base method erases the section.
    TRecipients::SaveRecipients(ini, section);
    SaveStrings(ini, section, "Email", Emails);
}

void TEmailRecipients::LoadRecipients(const TCustomIniFile& ini, const std::string& section) {
    TRecipients::LoadRecipients(ini, section);
    Emails = LoadStrings(ini, section, "Email");
}

void TEmailRecipients::Assign(const TRecipients& source) {
    TRecipients::Assign(source);
    // A source of another kind gives its name only, and the addresses here stay as they were.
    if (auto* same = dynamic_cast<const TEmailRecipients*>(&source)) Emails = same->Emails;
}

// --- SMS ---------------------------------------------------------------------------------------

std::string TSMSRecipients::Description() const {
    return CountDescription(Name, Numbers.size());
}

void TSMSRecipients::SaveRecipients(TCustomIniFile& ini, const std::string& section) const {
    TRecipients::SaveRecipients(ini, section);
    SaveStrings(ini, section, "Number", Numbers);
}

void TSMSRecipients::LoadRecipients(const TCustomIniFile& ini, const std::string& section) {
    TRecipients::LoadRecipients(ini, section);
    Numbers = LoadStrings(ini, section, "Number");
}

void TSMSRecipients::Assign(const TRecipients& source) {
    TRecipients::Assign(source);
    if (auto* same = dynamic_cast<const TSMSRecipients*>(&source)) Numbers = same->Numbers;
}

// --- Telegram and Viber -----------------------------------------------------------------------

std::string TChatRecipients::Description() const {
    return CountDescription(Name, Chats.size());
}

void TChatRecipients::SaveRecipients(TCustomIniFile& ini, const std::string& section) const {
    TRecipients::SaveRecipients(ini, section);
    SaveChats(ini, section, Chats);
}

void TChatRecipients::LoadRecipients(const TCustomIniFile& ini, const std::string& section) {
    TRecipients::LoadRecipients(ini, section);
    Chats = LoadChats(ini, section);
}

// Compares the exact dynamic types: both messengers inherit this method, and a cast to
// TChatRecipients would accept either of them.
void TChatRecipients::Assign(const TRecipients& source) {
    TRecipients::Assign(source);
    // A Telegram chat identifier means nothing to Viber and the other way round.
    if (typeid(source) == typeid(*this)) Chats = static_cast<const TChatRecipients&>(source).Chats;
}

}  // namespace varno
