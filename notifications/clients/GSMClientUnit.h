// The GSM modem client: SMS through a modem on a serial port by AT commands, in text mode (GSM
// 7-bit text; a text with escapes of the extension table as 7-bit PDUs) or PDU mode (UCS2 PDUs,
// split into concatenated parts). One instance, GGSMClient,
// per program; it also keeps the SMS recipient lists.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/ExceptionsUnit.h"
#include "core/LanguageManagerUnit.h"
#include "notifications/clients/RecipientsUnit.h"

namespace varno {

RESOURCESTRING(_RSUnknownResponse, "Неизвестный ответ от модема!");
RESOURCESTRING(_RSCannotOpenCOMPort, "Не удалось открыть com-порт!");
RESOURCESTRING(_RSCannotSendCommand, "Не удалось отправить модему команду \"%s\"!");
RESOURCESTRING(_RSCannotReceiveResponse, "Модем не отвечает на команду!");
RESOURCESTRING(_RSCannotSetPDUMode, "Не удалось перевести модем в PDU-режим!");
RESOURCESTRING(_RSCannotReceiveInput, "Модем не перешёл в режим ввода!");
RESOURCESTRING(_RSCannotSendPDU, "Не удалось передать модему СМС!");
RESOURCESTRING(_RSSendSMSTimeout, "Таймаут отправки СМС!");
RESOURCESTRING(_RSCannotSendSMS, "Не удалось отправить СМС!");
RESOURCESTRING(_RSSMSMaxLengthExceeded, "Превышен максимальный размер СМС!");
RESOURCESTRING(_RSQualityBad, "Плохой сигнал");
RESOURCESTRING(_RSQualityOK, "Приемлемый сигнал");
RESOURCESTRING(_RSQualityGood, "Хороший сигнал");
RESOURCESTRING(_RSQualityExcellent, "Отличный сигнал");
RESOURCESTRING(_RSQualityMissing, "Сигнал отсутствует");
RESOURCESTRING(_RSRegistrationStatus0, "Не зарегистрирован в сети");
RESOURCESTRING(_RSRegistrationStatus1, "Зарегистрирован в сети");
RESOURCESTRING(_RSRegistrationStatus2, "Поиск сети");
RESOURCESTRING(_RSRegistrationStatus3, "Регистрация отклонена");
RESOURCESTRING(_RSRegistrationStatus4, "Состояние неизвестно");
RESOURCESTRING(_RSRegistrationStatus5, "В роуминге");
RESOURCESTRING(_RSFailedToSendSMS, "Во время отправки СМС произошла одна или несколько ошибок:");
RESOURCESTRING(_RSInvalidPhoneNumber, "Неверный номер телефона: \"%s\"!");

void RegisterGSMClientStrings();

class EGSMException : public Exception {
public:
    using Exception::Exception;
};

// --- Text preparation and PDUs ---------------------------------------------------------------

// The ten characters of the GSM 7-bit extension table, each to ESC and its code there.
extern const std::unordered_map<char32_t, std::string>& GGSM7ExtensionVector;

std::string FilterGSM7Text(std::string_view text);
std::string EscapeGSM7Extension(std::string_view text);
// Normalized, transliterated, filtered, escaped; as the 8-bit bytes written to the modem.
std::string PrepareGSM7Text(std::string_view text);
// A text-mode message body as it may go to the modem: there ESC ends the message unsent, Ctrl-Z
// sends it and CR ends a command, so no control character but LF stays (CR becomes LF).
std::string TextModeBody(std::string_view bytes);

// UTF-16 units of UTF-8 text; a code point outside Unicode becomes U+FFFD.
std::u16string Utf16Units(std::string_view text);

inline constexpr size_t SMSSingleLimit = 70;
inline constexpr size_t SMSPartLimit = 67;
inline constexpr size_t SMSMaxParts = 255;

std::string BuildSinglePDU(const std::string& number, std::u16string_view text);
std::string BuildMultipartPDU(const std::string& number, std::u16string_view part, uint8_t partIndex,
                              uint8_t reference, uint8_t total, uint8_t sequence);
std::vector<std::string> SplitSMSText(const std::string& number, std::string_view text);
// Septets of the 7-bit default alphabet: one message, or parts of a concatenated one.
inline constexpr size_t SMSGSM7SingleLimit = 160;
inline constexpr size_t SMSGSM7PartLimit = 153;
// PrepareGSM7Text's bytes as codes of the GSM 7-bit default alphabet, one septet a byte.
std::string GSM7Septets(std::string_view prepared);
// 7-bit PDUs (DCS 00) of the septets, split like SplitSMSText and never inside an escape.
std::vector<std::string> SplitGSM7Text(const std::string& number, std::string_view septets);

// An optional leading "+" and at least one digit, nothing else: anything more could end the AT
// command early or break the address.
bool IsValidSMSNumber(std::string_view number);

// --- Reply parsing ---------------------------------------------------------------------------
bool IsReplyComplete(std::string_view reply);
// The first "+CSQ: <rssi>,<errors>" / "+CREG: <mode>,<status>"; false without a match or when the
// number does not fit 32 bits.
bool MatchSignalReply(const std::string& reply, int32_t& rssi);
bool MatchRegistrationReply(const std::string& reply, int32_t& status);
// dBm and quality text of an rssi.
void SignalLevelOf(int32_t rssi, int32_t& dbm, std::string& quality);

// A manual-reset event that every modem wait watches.
class TGSMEvent {
public:
    void Set();
    bool IsSet() const;
    // True when the event is set (at once or within the time).
    bool WaitFor(int64_t ms) const;

private:
    mutable std::mutex FLock;
    mutable std::condition_variable FChanged;
    bool FSet = false;
};

class TGSMClient {
public:
    enum class TPDUDataEncoding : uint8_t { pdeGSM7 = 0, pdeUCS2 = 1 };

    TGSMClient() = default;
    ~TGSMClient();
    TGSMClient(const TGSMClient&) = delete;
    TGSMClient& operator=(const TGSMClient&) = delete;

    static std::string GSMClientConfigFile();
    void LoadGSMClient();
    void SaveGSMClient() const;
    TSMSRecipients* FindSMSRecipients(const TGUID& guid) const;
    // The client's monitor: held while the settings or the lists are read or replaced.
    std::unique_lock<std::mutex> Lock() const { return std::unique_lock(FMonitor); }

    void ReadSignalLevel(int32_t& dbm, std::string& quality, std::vector<std::string>* log = nullptr);
    void ReadRegistrationStatus(int32_t& status, std::string& description, std::vector<std::string>* log = nullptr);
    // Sends the lines, joined by line feeds, to every number; EGSMException lists the numbers that
    // failed.
    void SendSMS(const std::vector<std::string>& numbers, const std::vector<std::string>& text,
                 std::vector<std::string>* log = nullptr);

    // Ends every wait within one 50 ms step; the destructor does it too.
    void Terminate() { TerminatedEvent.Set(); }

    std::string COMport;
    uint32_t COMSpeed = 0;
    TPDUDataEncoding PDUDataEncoding = TPDUDataEncoding::pdeGSM7;
    std::vector<std::unique_ptr<TSMSRecipients>> SMSRecipientsLists;
    TGSMEvent TerminatedEvent;
    std::function<void(bool)> NotificationInProcessCallback;

    // The longest reply taken from the modem; a modem that sends more fails the read.
    static constexpr size_t MaxReplySize = 64 * 1024;

private:
    class TDialogue;
    bool WriteCommand(int64_t fd, const std::string& command, std::vector<std::string>* log);
    bool ReadResponse(int64_t fd, int steps, std::string& reply, std::vector<std::string>* log);
    void SendPDU(const std::vector<std::string>& pdus, std::vector<std::string>* log);
    void SendText(const std::string& number, const std::string& text, std::vector<std::string>* log);
    // Up to four attempts of "command, >, body + Ctrl-Z, OK"; false when terminated.
    void SendBody(int64_t fd, const std::string& command, const std::string& body, std::vector<std::string>* log);
    void SetMode(int64_t fd, const char* command, std::vector<std::string>* log);
    // The reply to a command within Steps reads; raises when it cannot be sent or none comes.
    std::string Exchange(int64_t fd, const std::string& command, int steps, std::vector<std::string>* log);

    mutable std::mutex FMonitor;
};

extern std::unique_ptr<TGSMClient> GGSMClient;

}  // namespace varno
