// A named group of parameters of one device: owns them, saves and loads them as indexed
// sections of the device file and combines its state with theirs and its device's.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/GUIDUnit.h"
#include "core/IniFilesUnit.h"
#include "core/LanguageManagerUnit.h"
#include "model/ModelInterfacesUnit.h"
#include "model/ParameterUnit.h"

namespace varno {

class TDevice;
class TMeasuredParameter;
class TCalculatedParameter;

RESOURCESTRING(_RSChannel, "Канал");
RESOURCESTRING(_RSChannelOne, "Канал 1");
RESOURCESTRING(_RSChannelTwo, "Канал 2");

void RegisterChannelStrings();

class TChannel : public IGUIDAble {
public:
    explicit TChannel(TDevice* owner);
    TChannel(TDevice* owner, const TGUID& guid);
    TChannel(TDevice* owner, uint32_t id);
    ~TChannel() override;
    TChannel(const TChannel&) = delete;
    TChannel& operator=(const TChannel&) = delete;

    // Virtual constructor: a new channel of the same class owned by Owner.
    virtual std::unique_ptr<TChannel> NewInstance(TDevice* owner) const;

    TGUID GetGUID() const override { return FGUID; }
    const TGUID& GUID() const { return FGUID; }
    // Only to part an object from another that holds the same GUID; the caller moves its columns.
    void ChangeGUID(const TGUID& guid) { FGUID = guid; }
    TDevice* Owner() const { return FOwner; }

    std::string Name;
    bool Active = true;
    bool Dormant = false;
    bool Error = false;
    std::string ErrorString;
    std::string WarningString;
    std::vector<std::unique_ptr<TParameter>> Parameters;
    std::vector<IVisualDelegate*> VisualDelegates;

    bool IsActive() const;
    bool IsError() const;
    bool AreAllMeasuredParametersInError() const;
    std::string GetErrorAndWarningString() const;
    std::string ErrorAndWarningString() const { return GetErrorAndWarningString(); }
    std::vector<TMeasuredParameter*> GetMeasuredParameters() const;
    std::vector<TCalculatedParameter*> GetCalculatedParameters() const;
    std::vector<TMeasuredParameter*> MeasuredParameters() const { return GetMeasuredParameters(); }
    std::vector<TCalculatedParameter*> CalculatedParameters() const { return GetCalculatedParameters(); }
    int GetIndex() const;
    int Index() const { return GetIndex(); }

    void Panic(const std::string& text);
    void DropErrors();
    void DropWarnings();
    void DropThresholds();

    void SynchronizedAttachVisualDelegates();
    void SynchronizedUpdateVisualDelegates();
    void SynchronizedRemoveForeverVisualDelegates();

    std::string GetFullPath() const;
    std::string GetShortPath() const;
    std::string GetOPCName() const;
    std::string FullPath() const { return GetFullPath(); }
    std::string ShortPath() const { return GetShortPath(); }
    std::string OPCName() const { return GetOPCName(); }

    std::string GetCommentFieldName() const;
    std::string CommentFieldName() const { return GetCommentFieldName(); }
    std::pair<std::string, std::string> CommentFieldData(const std::string& text) const;
    // Adds its column to the owner device's table (the store's AddChannelColumn).
    void AddColumn();
    void DropColumns();

    void DeleteUsersConfigFiles() const;

    void SaveChannel(TCustomIniFile& ini, const std::string& section) const;
    // Raises EConvertError on a "GUID" that is no GUID; parameters of unknown classes are skipped.
    void LoadChannel(const TCustomIniFile& ini, const std::string& section);
    virtual void Assign(const TChannel& source);

private:
    // Runs Method in the main thread and waits for it.
    static void Synchronized(const std::function<void()>& method);
    TGUID FGUID;
    TDevice* FOwner;
};

}  // namespace varno
