// Named recipient lists that the messaging clients own and rules refer to by GUID: e-mail
// addresses, phone numbers, Telegram chats and Viber receivers, each list one INI section.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/GUIDUnit.h"
#include "core/IniFilesUnit.h"

namespace varno {

class TRecipients {
public:
    // A new GUID, an empty name and no elements.
    TRecipients();
    virtual ~TRecipients() = default;
    TRecipients(const TRecipients&) = delete;
    TRecipients& operator=(const TRecipients&) = delete;

    // "<name> (<number of elements>)".
    virtual std::string Description() const = 0;
    // Erases the section, then writes "GUID", "Name" and the elements numbered from 0.
    virtual void SaveRecipients(TCustomIniFile& ini, const std::string& section) const;
    // Missing "GUID" and "Name" keep the current values; the elements are read anew up to the
    // first missing index.
    virtual void LoadRecipients(const TCustomIniFile& ini, const std::string& section);
    // Copies the name, and the elements when Source is of the same kind; never the GUID.
    virtual void Assign(const TRecipients& source);

    const TGUID& GUID() const { return FGUID; }
    std::string Name;

private:
    TGUID FGUID;
};

using TRecipientsClass = std::unique_ptr<TRecipients> (*)();

class TEmailRecipients : public TRecipients {
public:
    static std::unique_ptr<TRecipients> Create() { return std::make_unique<TEmailRecipients>(); }
    std::string Description() const override;
    void SaveRecipients(TCustomIniFile& ini, const std::string& section) const override;
    void LoadRecipients(const TCustomIniFile& ini, const std::string& section) override;
    void Assign(const TRecipients& source) override;

    std::vector<std::string> Emails;
};

class TSMSRecipients : public TRecipients {
public:
    static std::unique_ptr<TRecipients> Create() { return std::make_unique<TSMSRecipients>(); }
    std::string Description() const override;
    void SaveRecipients(TCustomIniFile& ini, const std::string& section) const override;
    void LoadRecipients(const TCustomIniFile& ini, const std::string& section) override;
    void Assign(const TRecipients& source) override;

    std::vector<std::string> Numbers;
};

// A messenger chat or receiver: its identifier and the user's note.
struct TMessengerChat {
    std::string ChatID;
    std::string Comment;
    // "<comment> [<id>]", or the id alone without a comment.
    std::string Description() const;
    bool operator==(const TMessengerChat&) const = default;
};

// The chats of a messenger; Telegram and Viber keep the same keys ("ChatID%d", "Comment%d").
class TChatRecipients : public TRecipients {
public:
    std::string Description() const override;
    void SaveRecipients(TCustomIniFile& ini, const std::string& section) const override;
    void LoadRecipients(const TCustomIniFile& ini, const std::string& section) override;
    // Copies the chats only from a list of the same messenger.
    void Assign(const TRecipients& source) override;

    std::vector<TMessengerChat> Chats;
};

class TTelegramRecipients : public TChatRecipients {
public:
    using TTelegramChat = TMessengerChat;
    static std::unique_ptr<TRecipients> Create() { return std::make_unique<TTelegramRecipients>(); }
};

class TViberRecipients : public TChatRecipients {
public:
    using TViberChat = TMessengerChat;
    static std::unique_ptr<TRecipients> Create() { return std::make_unique<TViberRecipients>(); }
};

// A client's loader: appends one list per section "<prefix>0", "<prefix>1", ... up to the first
// missing one. A list whose loading fails is appended all the same and the failure passes on.
template <typename T>
void LoadRecipientsLists(const TCustomIniFile& ini, const std::string& sectionPrefix,
                         std::vector<std::unique_ptr<T>>& lists) {
    for (int i = 0;; ++i) {
        const std::string section = sectionPrefix + std::to_string(i);
        if (!ini.SectionExists(section)) return;
        lists.push_back(std::make_unique<T>());
        lists.back()->LoadRecipients(ini, section);
    }
}

// A client's saver: each list into "<prefix><index>", in list order.
template <typename T>
void SaveRecipientsLists(TCustomIniFile& ini, const std::string& sectionPrefix,
                         const std::vector<std::unique_ptr<T>>& lists) {
    for (size_t i = 0; i < lists.size(); ++i) lists[i]->SaveRecipients(ini, sectionPrefix + std::to_string(i));
}

// The list with this GUID, or nullptr; the caller holds the client's lock.
template <typename T>
T* FindRecipientsList(const std::vector<std::unique_ptr<T>>& lists, const TGUID& guid) {
    for (const auto& list : lists)
        if (list->GUID() == guid) return list.get();
    return nullptr;
}

}  // namespace varno
