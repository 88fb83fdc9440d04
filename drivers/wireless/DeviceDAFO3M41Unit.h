// The DAFO-3 M 4-1 and M 4-Д-1, successors of the DAFO-3 M 4 that send by LoRa to a radio modem
// or push JSON over Wi-Fi. Over USB firmware 2 and 3 lay out the configuration word, period and
// status word differently; the Wi-Fi command edits the instrument's settings block.
#pragma once

#include <cstdint>
#include <string>

#include "drivers/wireless/DeviceDAFO3M4Unit.h"

namespace varno {

class ICommunicationTerminalVarnoPassiveJSON;
struct TVarnoPassiveJSONDeviceData;

RESOURCESTRING(_RSNameDAFO3M41, "ДАФО-3 М 4-1");
RESOURCESTRING(_RSNameDAFO3M4D1, "ДАФО-3 М 4-Д-1");
RESOURCESTRING(_RSDAFO3M41DescriptionGeneric, "представляющий собой портативный прибор в чёрном пластиковом корпусе.");
RESOURCESTRING(_RSDAFO3M41DescriptionWireless, "С возможностью передачи данных по радиоканалу (LoRa или Wi-Fi).");
RESOURCESTRING(_RSDAFO3M41DescriptionPressure, "С возможностью измерения атмосферного давления.");
RESOURCESTRING(_RSConfigureWiFi, "Конфигурация Wi-Fi");
RESOURCESTRING(_RSDAFO3M41ConnectionError, "Ошибка связи с прибором!");
RESOURCESTRING(_RSInvalidDeviceType, "В подключенном приборе нет функции передачи данных по Wi-Fi!");
RESOURCESTRING(_RSWiFiConfigurationWritten, "Конфигурация записана");

// The configuration word before it was read.
inline constexpr uint32_t CConfigWordUnknown = 0xFFFFFFFF;
// Bits 0-3 of the configuration word of an instrument with the Wi-Fi transmitter.
inline constexpr uint32_t CWiFiTransmitter = 13;

class TDeviceDAFO3M41 : public TDeviceDAFO3M4 {
public:
    void CreateDeviceControlPopupMenu() override;
    bool ReadDevice() override;
    void DeviceControlPopupMenuPopup() override;
    int32_t MinimalPollPeriod(const std::string& terminalClass = {}) const override;
    bool InitializeDevice() override;
    bool GetWritePeriod(int32_t& period) override;
    bool SetWritePeriod(int32_t period) override;
    bool ResetStatistic() override;

    // The Wi-Fi command: read, edit and write back the settings block; raises its texts.
    void ConfigureWiFiMenuItemOnClick();

    // I:0x1800 as last read; CConfigWordUnknown until then. Not saved.
    uint32_t FConfigWord = CConfigWordUnknown;

    TDeviceDAFO3M41();
protected:
    const TBUV4LClientData* AcceptClientData(const TClientData& packet) const override;
    bool InitializeFromConfigurationWord() override;
    bool ReadDirect() override;

private:
    ICommunicationTerminalVarnoPassiveJSON& GetCommunicationTerminalVarnoPassiveJSON() const;
    bool InitializeFromPushedJSON();
    bool ReadPushedJSON();
    // The period register of the firmware; false for a firmware without one.
    bool PeriodAddress(uint32_t& address);

    TMenuItem* FConfigureWiFiMenuItem = nullptr;
};

// The accepted packet classes of the M 4-1 (modem firmware 1-2 and 3); nullptr otherwise.
const TBUV4LClientData* AsDAFO3M41ClientData(const TClientData& packet);
// The values of a pushed record onto Device's parameters (a key that is no number of the right
// kind counts as missing); returns the record's time, UTC ms.
int64_t ApplyPushedJSON(TDevice& device, const TVarnoPassiveJSONDeviceData& record);
// The (column, SQL literal) pairs of a pushed record: our own number formatting or our own
// texts, whatever the record holds.
TFieldDataArray PushedJSONRow(const TDevice& device, const TVarnoPassiveJSONDeviceData& record);
// One downloaded row (data source 1) of a pushed record.
void WritePushedJSONRow(TDevice& device, const TVarnoPassiveJSONDeviceData& record);
// The record's time: its "timestamp" (local seconds) when that is a positive integer up to the
// year 9999, else the reception time; UTC ms.
int64_t PushedJSONTime(const TVarnoPassiveJSONDeviceData& record);

// Registers the class and the English texts of the unit; safe to call more than once.
void RegisterDeviceDAFO3M41Classes();

}  // namespace varno
