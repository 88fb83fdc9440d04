// Shared pieces of the instrument-device tests: an in-memory instrument-protocol terminal, a
// scripted user, a small driver built on the instrument device base, and a language guard.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/FormatSettingsUnit.h"
#include "core/LanguageManagerUnit.h"
#include "exchange/CommunicationTerminalVarnoUnit.h"
#include "model/DeviceVarnoProtocolUnit.h"
#include "model/DevicesUnit.h"
#include "model/ModelStartupUnit.h"
#include "model/VarnoDeviceUnit.h"
#include "model/VarnoDoubleParameterUnit.h"
#include "model/VarnoIntegerParameterUnit.h"
#include "core/UserInteractionUnit.h"

namespace varno::test {

// An instrument whose memory is a map; reads of listed addresses fail as a dead link would.
class TMemoryTerminal : public TCommunicationTerminalVarno {
public:
    // The key joins area letter and byte address, so address 0 in two areas means two separate
    // cells. A cell never set reads as 0.
    std::map<std::pair<char, uint32_t>, uint8_t> Memory;
    // Compared with the start address of a read, whatever the area. With 2 listed, a 4-byte read
    // from 0 still succeeds; with 4 listed, the battery read of the test driver fails.
    std::set<uint32_t> FailingAddresses;
    std::string Identification = "ИВТМ-7 М 5-Д 12345678 r1.05";
    bool IdentificationFails = false;
    // Entries are in call order and include failed requests, since each is logged before the
    // outcome is decided. A read of 4 bytes from area R at address 0 appears as "RR0:4", a write
    // there as "WR0:4".
    std::vector<std::string> Requests;

    // Stores one byte per consecutive address, overwriting earlier contents, and leaves no trace
    // in Requests, so preparing a test does not disturb the log it checks.
    void SetMemory(char area, uint32_t address, const std::vector<uint8_t>& bytes) {
        for (size_t i = 0; i < bytes.size(); ++i) Memory[{area, uint32_t(address + i)}] = bytes[i];
    }
    bool Read(char area, uint32_t address, uint8_t* buffer, uint16_t count) override {
        Requests.push_back(std::string("R") + area + std::to_string(address) + ":" + std::to_string(count));
        // On this path the caller's buffer keeps its old contents.
        if (FailingAddresses.count(address)) return false;
        for (uint16_t i = 0; i < count; ++i) {
            // Uses find rather than the index operator, so that reading an unset address does not
            // add a cell to Memory.
            auto it = Memory.find({area, uint32_t(address + i)});
            buffer[i] = it == Memory.end() ? 0 : it->second;
        }
        return true;
    }
    // Writes take no notice of FailingAddresses: they succeed, and later reads of the same area
    // see the new bytes.
    bool Write(char area, uint32_t address, const uint8_t* buffer, uint16_t count) override {
        Requests.push_back(std::string("W") + area + std::to_string(address) + ":" + std::to_string(count));
        for (uint16_t i = 0; i < count; ++i) Memory[{area, uint32_t(address + i)}] = buffer[i];
        return true;
    }
    bool IDRead(TRawByteString& id) override {
        Requests.push_back("ID");
        // Cleared before the failure check, so a failed identification leaves the caller with an
        // empty id instead of an earlier one.
        id = {};
        if (IdentificationFails) return false;
        id.Bytes = Identification;
        return true;
    }
};

// A progress display of a scripted user: it records what it was told and shows a cancel
// button the test presses. Tasks update it from their worker threads.
struct TProgressLog {
    // Guards the texts, captions, maximums and Live, which worker threads and the test both touch.
    // Cancelled is atomic and is read without it.
    std::mutex Lock;
    std::vector<std::string> Texts;  // first text, then every update
    std::vector<std::string> Captions;
    std::vector<float> Maximums;
    int Live = 0;  // displays not yet freed
    std::atomic<bool> Cancelled{false};

    // Returns a copy made under the lock, so the test can walk through it while a worker is still
    // appending.
    std::vector<std::string> TextsCopy() {
        std::lock_guard guard(Lock);
        return Texts;
    }
};

class TScriptedProgress : public IProgress {
public:
    explicit TScriptedProgress(std::shared_ptr<TProgressLog> log) : FLog(std::move(log)) {}
    // Live is raised in CreateProgress, not in the constructor, so a display built directly would
    // bring the count one too low. The shared log stays valid here even if the scripted user is
    // already gone.
    ~TScriptedProgress() override {
        std::lock_guard guard(FLog->Lock);
        --FLog->Live;
    }
    // The numeric position is dropped; both kinds of update leave their text in the same list.
    void UpdateProgress(const std::string& text, float) override { Add(text); }
    void UpdateIndicator(const std::string& text) override { Add(text); }
    bool Cancelled() const override { return FLog->Cancelled; }

private:
    void Add(const std::string& text) {
        std::lock_guard guard(FLog->Lock);
        FLog->Texts.push_back(text);
    }
    std::shared_ptr<TProgressLog> FLog;
};

// Answers inputs from a script and records what it was shown and asked.
class TScriptedUser : public IUserInteraction {
public:
    struct TGrid {
        std::string Caption;
        std::vector<std::string> Columns;
        std::vector<std::vector<std::string>> Rows;
    };

    std::deque<std::pair<bool, std::string>> Inputs;  // (accepted, text)
    std::deque<bool> ConfirmAnswers;                  // answered first, then ConfirmAnswer
    bool ConfirmAnswer = true;
    std::deque<int> GridChoices;  // the row chosen; -1 or none left: cancel
    std::vector<std::string> Messages;
    std::vector<std::string> Confirmations;
    std::vector<std::string> Offered;  // the text each input box started with
    std::vector<TGrid> Grids;
    std::shared_ptr<TProgressLog> Progress = std::make_shared<TProgressLog>();

    // The cancel button of every progress display, present and future.
    void CancelProgress() { Progress->Cancelled = true; }

    void ShowMessage(const std::string& text) override { Messages.push_back(text); }
    // With ConfirmAnswers holding one false and ConfirmAnswer true, the first question is refused
    // and later ones are accepted.
    bool Confirm(const std::string& text) override {
        Confirmations.push_back(text);
        if (ConfirmAnswers.empty()) return ConfirmAnswer;
        const bool answer = ConfirmAnswers.front();
        ConfirmAnswers.pop_front();
        return answer;
    }
    bool InputQuery(const std::string&, const std::string&, std::string& value) override {
        // Recorded before the script is consulted, so a box that ends up cancelled is logged too.
        Offered.push_back(value);
        if (Inputs.empty()) return false;
        // Copies the entry, because pop_front destroys the original before the text is used.
        auto [accepted, text] = Inputs.front();
        Inputs.pop_front();
        // On a refusal the scripted text is ignored and the caller's value stays as it was.
        if (accepted) value = text;
        return accepted;
    }
    std::unique_ptr<IProgress> CreateProgress(const std::string& caption, const std::string& text, bool,
                                              float maximum) override {
        std::lock_guard guard(Progress->Lock);
        Progress->Texts.push_back(text);
        Progress->Captions.push_back(caption);
        Progress->Maximums.push_back(maximum);
        ++Progress->Live;
        return std::make_unique<TScriptedProgress>(Progress);
    }
    bool InputDateTimePeriod(const std::string&, const std::string&, int64_t&, int64_t&) override {
        return false;
    }
    bool SelectStringGridRow(const std::string& caption, const std::vector<std::string>& columns,
                             const std::vector<std::vector<std::string>>& rows, int& index) override {
        Grids.push_back({caption, columns, rows});
        if (GridChoices.empty()) return false;
        const int choice = GridChoices.front();
        GridChoices.pop_front();
        // A negative entry is used up like any other, and index is left untouched. Other choices
        // are not compared with the number of rows, so the script must name an existing one.
        if (choice < 0) return false;
        index = choice;
        return true;
    }
};

// A driver with one temperature read from R:0 (4-byte float) and one battery level from R:4
// (1 byte), built on the first successful poll; its memory operations are played by the test.
class TTestVarnoDevice : public TVarnoDevice {
public:
    static TDeviceType ClassDeviceType() {
        TDeviceType type;
        type.Identifier = StringToGUID("{4F6C2B1A-0D3E-4A5B-8C7D-9E0F1A2B3C4D}");
        type.CommunicationTerminals = {"TCommunicationTerminalVarnoCOM"};
        return type;
    }
    std::vector<TDeviceAlias> DeviceAliases() const override { return {}; }
    TDeviceType DeviceType() const override { return ClassDeviceType(); }

    void CreateDeviceControlPopupMenu() override {
        TVarnoDevice::CreateDeviceControlPopupMenu();
        AddDeviceControlMenuItems();
    }

    bool InitializeDevice() override {
        uint8_t probe[4];
        // The bytes are discarded; only success matters. Probing before the channel is added means
        // a failed attempt leaves Channels unchanged, and a later retry does not produce a
        // duplicate.
        if (!GetCommunicationTerminalVarno().Read('R', 0, probe, 4)) return false;
        Channels.push_back(std::make_unique<TChannel>(this));
        // Channels owns the object; this pointer stays valid even if the vector reallocates.
        TChannel* channel = Channels.back().get();
        channel->Name = "Channel";
        auto* t = TVarnoDoubleParameter::CreateParameter(channel, TDoubleParameterType::dptTemperatureCelsiusOne);
        t->InitializeParameter('R', 0, 4, true);
        auto* b = TVarnoIntegerParameter::CreateParameter(channel, TIntegerParameterType::iptBatteryPercent);
        // The float occupies addresses 0 to 3, so the battery byte follows directly at 4.
        b->InitializeParameter('R', 4, 1, false);
        return TVarnoDevice::InitializeDevice();
    }

    bool ReadDevice() override {
        if (!TVarnoDevice::ReadDevice()) return false;
        // Counts only polls that the base class reports as successful.
        ++ValueReads;
        return true;
    }

    bool GetWritePeriod(int32_t& period) override {
        Calls.push_back("GetWritePeriod");
        // Filled in even when PeriodReadable is false, so only the returned value tells a caller
        // whether the read worked.
        period = Period;
        return PeriodReadable;
    }
    bool SetWritePeriod(int32_t period) override {
        Calls.push_back("SetWritePeriod " + std::to_string(period));
        // Kept, so a following GetWritePeriod reports the new period.
        Period = period;
        return true;
    }
    bool SynchronizeDateTime() override {
        // Logged even when ClockSettable makes the operation fail, so Calls shows attempts, not
        // successes.
        Calls.push_back("SynchronizeDateTime");
        return ClockSettable;
    }
    bool ResetStatistic() override {
        Calls.push_back("ResetStatistic");
        return true;
    }

    // These accessors let a test reach menu items held in fields inherited from the base class.
    // The two "Store" accessors return the "Manual" fields.
    TMenuItem* RestoreItem() const { return FRestoreStatisticMenuItem; }
    TMenuItem* DownloadItem() const { return FDownloadStatisticMenuItem; }
    TMenuItem* DownloadStoreItem() const { return FDownloadManualStatisticMenuItem; }
    TMenuItem* SetPeriodItem() const { return FSetWritePeriodMenuItem; }
    TMenuItem* ClockItem() const { return FSynchronizeDateTimeMenuItem; }
    TMenuItem* ResetItem() const { return FResetStatisticMenuItem; }
    TMenuItem* ResetStoreItem() const { return FResetManualStatisticMenuItem; }

    int32_t Period = 10000;
    bool PeriodReadable = true;
    bool ClockSettable = true;
    int ValueReads = 0;
    std::vector<std::string> Calls;
};

// Registers what the suites need once; switches language and number format and puts both back.
class TVarnoTest : public ::testing::Test {
protected:
    void SetUp() override {
        RegisterAll();
        FSavedSettings = FormatSettings();
        // The language is remembered only as English or not, which is the form SetLanguage takes
        // back in TearDown.
        FSavedEnglish = TLanguageManager::GetInstance().Language() == TLanguageManager::TLanguage::English;
    }
    void TearDown() override {
        // This and the next line clear process-wide hooks, so the next test does not inherit a
        // user or handler belonging to a finished one.
        SetUserInteraction(nullptr);
        ApplicationException() = nullptr;
        TLanguageManager::GetInstance().SetLanguage(FSavedEnglish);
        // Set after the language, as in UseEnglish, so the explicit format is the one that stands
        // whatever the language switch does.
        SetFormatSettings(FSavedSettings);
    }
    static void RegisterAll() {
        // SetUp runs before each test, but this flag is shared by all suites in the process, so
        // the registrations are not repeated.
        static std::once_flag once;
        std::call_once(once, [] {
            RegisterModelUnits();
            RegisterCommunicationTerminalVarnoClasses();
            RegisterVarnoDeviceStrings();
            RegisterDeviceVarnoProtocolClasses();
            RegisterDeviceClass(MakeDeviceClass<TTestVarnoDevice>("TTestVarnoDevice"));
        });
    }
    // Called by a test that needs English texts and numbers; TearDown undoes both changes.
    static void UseEnglish() {
        TLanguageManager::GetInstance().SetEnglishLanguage();
        SetFormatSettings(EnglishFormatSettings());
    }

private:
    TFormatSettings FSavedSettings;
    bool FSavedEnglish = false;
};

}  // namespace varno::test
