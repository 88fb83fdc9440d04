// The packets a radio modem receives from its wireless clients, one object per packet: time,
// radio address, battery, signal and the measured values, with the texts the client lists show.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>

#include "core/LanguageManagerUnit.h"
#include "model/DevicesUnit.h"

namespace varno {

RESOURCESTRING(_RSUnknownCommonName, "Неизвестный прибор");
RESOURCESTRING(_RSDAFO3M4CommonName, "ДАФО-3 М 4");
RESOURCESTRING(_RSDAFO3M41CommonName, "ДАФО-3 М 4-1");
RESOURCESTRING(_RSZEB2CommonName, "ЗЕБ-2");

// English texts of the unit; safe to call more than once.
void RegisterClientDataStrings();

// Float values: negative infinity = not measured, NaN = measured but invalid.
inline constexpr float CClientValueNotMeasured = -std::numeric_limits<float>::infinity();

// Packets are filled once by the modem's driver and then only read, from any thread; they are
// shared (never copied) between the modem's buffer, the client terminal's cache and the lists.
struct TClientData {
    TClientData() = default;
    virtual ~TClientData() = default;

    int64_t Timestamp = 0;  // reception, Unix ms UTC
    int32_t Address = 0;    // radio address
    uint32_t Battery = 0;   // percent
    int32_t Signal = 0;     // dBm

    virtual std::string FormatMeasures() const = 0;
    // Class functions: the instrument's common name and the device class that stands for it.
    virtual std::string CommonName() const { return _RSUnknownCommonName(); }
    virtual const char* DeviceClassName() const { return nullptr; }
    // The registered device class of DeviceClassName; nullptr when none.
    TDeviceClass DeviceClass() const;
    // A copy, for holders that need their own (a packet a source only lends).
    virtual std::shared_ptr<TClientData> Clone() const = 0;

    // Reception time of day, with the day, month or date when not today.
    std::string FormatDateTime() const;
    std::string FormatBattery() const;
    std::string FormatSignal() const;
};

// Client data of the BUV-4-L radio protocol: climate values.
struct TBUV4LClientData : TClientData {
    float Temperature = CClientValueNotMeasured;
    float Humidity = CClientValueNotMeasured;
    float Pressure = CClientValueNotMeasured;

    std::string FormatMeasures() const override;
    std::shared_ptr<TClientData> Clone() const override { return std::make_shared<TBUV4LClientData>(*this); }
};

// Radio protocol versions 1 and 2.
struct TBUV4LV1V2ClientData : TBUV4LClientData {
    uint8_t Errors = 0;
    uint16_t KillTimer = 0;
    std::shared_ptr<TClientData> Clone() const override { return std::make_shared<TBUV4LV1V2ClientData>(*this); }
};

struct TBUV4LV1V2ClientDataDAFO3M4 : TBUV4LV1V2ClientData {
    std::string CommonName() const override { return _RSDAFO3M4CommonName(); }
    const char* DeviceClassName() const override { return "TDeviceDAFO3M4"; }
    std::shared_ptr<TClientData> Clone() const override { return std::make_shared<TBUV4LV1V2ClientDataDAFO3M4>(*this); }
};

struct TBUV4LV1V2ClientDataDAFO3M41 : TBUV4LV1V2ClientData {
    std::string CommonName() const override { return _RSDAFO3M41CommonName(); }
    const char* DeviceClassName() const override { return "TDeviceDAFO3M41"; }
    std::shared_ptr<TClientData> Clone() const override { return std::make_shared<TBUV4LV1V2ClientDataDAFO3M41>(*this); }
};

// Radio protocol version 3.
struct TBUV4LV3ClientData : TBUV4LClientData {
    uint16_t Configs = 0;
    uint16_t Errors = 0;
    // Bit 15 of Configs.
    bool IsTestPacket() const { return (Configs >> 15) & 1u; }
    std::shared_ptr<TClientData> Clone() const override { return std::make_shared<TBUV4LV3ClientData>(*this); }
};

struct TBUV4LV3ClientDataDAFO3M4 : TBUV4LV3ClientData {
    std::string CommonName() const override { return _RSDAFO3M4CommonName(); }
    const char* DeviceClassName() const override { return "TDeviceDAFO3M4"; }
    std::shared_ptr<TClientData> Clone() const override { return std::make_shared<TBUV4LV3ClientDataDAFO3M4>(*this); }
};

struct TBUV4LV3ClientDataDAFO3M41 : TBUV4LV3ClientData {
    std::string CommonName() const override { return _RSDAFO3M41CommonName(); }
    const char* DeviceClassName() const override { return "TDeviceDAFO3M41"; }
    std::shared_ptr<TClientData> Clone() const override { return std::make_shared<TBUV4LV3ClientDataDAFO3M41>(*this); }
};

struct TBUV4LV3ClientDataZEB2 : TBUV4LV3ClientData {
    float CH4 = CClientValueNotMeasured;
    float O2 = CClientValueNotMeasured;
    float CO2 = CClientValueNotMeasured;
    float CO = CClientValueNotMeasured;
    float NH3 = CClientValueNotMeasured;
    float H2S = CClientValueNotMeasured;
    float NO2 = CClientValueNotMeasured;
    float SO2 = CClientValueNotMeasured;

    std::string FormatMeasures() const override;
    std::string CommonName() const override { return _RSZEB2CommonName(); }
    const char* DeviceClassName() const override { return "TDeviceZEB2"; }
    std::shared_ptr<TClientData> Clone() const override { return std::make_shared<TBUV4LV3ClientDataZEB2>(*this); }
};

// Orders by Timestamp, by Address (negative, 0, positive).
int CompareClientDataTimestamp(const TClientData& a, const TClientData& b);
int CompareClientDataAddress(const TClientData& a, const TClientData& b);

}  // namespace varno
