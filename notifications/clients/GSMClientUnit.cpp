/*
 * Sends SMS through a modem on a serial port with AT commands, and reads its signal level and
 * network registration. SendSMS joins the lines and, for each number, either encodes UCS2 PDUs or
 * prepares GSM 7-bit text, which goes in text mode or, when it holds extension characters, as
 * packed PDUs. Each exchange runs inside a TDialogue, which takes the exchange lock, opens the
 * port and turns the echo off before other commands. ReadResponse watches the termination event,
 * so shutdown can interrupt a wait. Failures travel as exceptions; SendSMS gathers them per number
 * and raises them together.
 */
#include "notifications/clients/GSMClientUnit.h"

// Has to stand before the include: pcre2.h uses it to map the generic pcre2_ names to the 8-bit
// functions.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>
#include <termios.h>

#include <chrono>
#include <climits>
#include <ctime>

#include "core/CharacterTablesUnit.h"
#include "core/IniFilesUnit.h"
#include "core/PathsUnit.h"
#include "core/StringsUnit.h"
#include "exchange/ExchangeLockUnit.h"
#include "exchange/serial/VarnoSerialUnit.h"
#include "notifications/clients/InProcessSignalUnit.h"

namespace varno {

// May be null, so users of the client test it before each use.
std::unique_ptr<TGSMClient> GGSMClient;

// Adds the English texts once; later or concurrent calls change nothing.
void RegisterGSMClientStrings() {
    static std::once_flag once;
    std::call_once(once, [] {
        TLanguageManager::GetInstance().AddEnglishResourceStrings({
            {&_RSUnknownResponse, "Unknown response from the modem!"},
            {&_RSCannotOpenCOMPort, "Failed to open com-port!"},
            {&_RSCannotSendCommand, "Failed to send command \"%s\" to the modem!"},
            {&_RSCannotReceiveResponse, "Failed to receive response from the modem!"},
            {&_RSCannotSetPDUMode, "Failed to set PDU mode!"},
            {&_RSCannotReceiveInput, "Failed to receive input mark (>)!"},
            {&_RSCannotSendPDU, "Failed to send PDU!"},
            {&_RSSendSMSTimeout, "SMS sending timeout!"},
            {&_RSCannotSendSMS, "Failed to send SMS!"},
            {&_RSSMSMaxLengthExceeded, "SMS maximum length exceeded!"},
            {&_RSQualityBad, "Bad signal level"},
            {&_RSQualityOK, "Acceptable signal level"},
            {&_RSQualityGood, "Good signal level"},
            {&_RSQualityExcellent, "Excellent signal level"},
            {&_RSQualityMissing, "No signal"},
            {&_RSRegistrationStatus0, "Not registered"},
            {&_RSRegistrationStatus1, "Registered"},
            {&_RSRegistrationStatus2, "Network search"},
            {&_RSRegistrationStatus3, "Registration rejected"},
            {&_RSRegistrationStatus4, "Unknown status"},
            {&_RSRegistrationStatus5, "In roaming"},
            {&_RSFailedToSendSMS, "One or more errors occured while sending SMS:"},
            {&_RSInvalidPhoneNumber, "Invalid phone number: \"%s\"!"},
        });
    });
}

namespace {

// Characters of the GSM 7-bit extension table, each sent as ESC and a second code. The euro
// literal is split in two because "e" is a hexadecimal digit and would otherwise be read as part
// of the \x escape.
const std::unordered_map<char32_t, std::string> kExtension = {
    {0x20AC, "\x1B" "e"}, {0x000C, "\x1B\n"}, {U'[', "\x1B<"}, {U'\\', "\x1B/"}, {U']', "\x1B>"},
    {U'^', "\x1B\x14"},   {U'{', "\x1B("},    {U'|', "\x1B@"}, {U'}', "\x1B)"},  {U'~', "\x1B="},
};

// Letters, digits and most ASCII signs pass, but not the backtick (0x60) or DEL (0x7F). Beyond
// ASCII only the currency, section and euro signs are kept.
bool IsGSM7Allowed(char32_t c) {
    return c == 0x0A || c == 0x0D || c == 0x1B || (c >= 0x20 && c <= 0x5F) || (c >= 0x61 && c <= 0x7E) ||
           c == 0xA4 || c == 0xA7 || c == 0x20AC;
}

const char kHex[] = "0123456789ABCDEF";

void AppendHexOctet(std::string& out, uint8_t v) {
    out += kHex[v >> 4];
    out += kHex[v & 15];
}

// UCS2 goes high octet first: U+0416 gives "0416".
void AppendUnits(std::string& out, std::u16string_view text) {
    for (char16_t u : text) {
        AppendHexOctet(out, uint8_t(u >> 8));
        AppendHexOctet(out, uint8_t(u & 0xFF));
    }
}

// Data coding scheme octets: the first selects the 7-bit default alphabet, the second 16-bit UCS2.
constexpr uint8_t CDCSGSM7 = 0x00;
constexpr uint8_t CDCSUCS2 = 0x08;

// SMSC "00", first octet, TP-MR, TP-DA, PID, DCS and VP.
std::string PDUHead(const std::string& number, uint8_t firstOctet, uint8_t reference, uint8_t dcs = CDCSUCS2) {
    // The plus sign only selects the number type below; it is not a digit and must not count in
    // the address length, which is in digits and not octets.
    std::string digits;
    for (char c : number)
        if (c != '+') digits += c;
    std::string out = "00";
    AppendHexOctet(out, firstOctet);
    AppendHexOctet(out, reference);
    AppendHexOctet(out, uint8_t(digits.size()));
    // International only with "+": a number stored without it is dialled as written, as a phone
    // would (unknown type, telephone numbering plan).
    out += !number.empty() && number.front() == '+' ? "91" : "81";
    // Digits go in swapped pairs, with "F" filling an odd end: "12345" has length 05 and becomes
    // "2143F5".
    for (size_t i = 0; i < digits.size(); i += 2) {
        out += i + 1 < digits.size() ? digits[i + 1] : 'F';
        out += digits[i];
    }
    out += "00";
    AppendHexOctet(out, dcs);
    // Relative validity period: 0x8F is 143, and (143 + 1) * 5 minutes is 12 hours. The first
    // octets used here, 0x11 and 0x51, both announce this one-octet form.
    out += "8F";
    return out;
}

bool IsHighSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }

// The concatenation header of part Sequence of Total.
std::string ConcatenationHeader(uint8_t reference, uint8_t total, uint8_t sequence) {
    // Five octets follow the first: element 00 (concatenation), its length 3, then reference,
    // total and sequence. The whole header is six octets, which both length calculations rely on.
    std::string out = "050003";
    AppendHexOctet(out, reference);
    AppendHexOctet(out, total);
    AppendHexOctet(out, sequence);
    return out;
}


std::mt19937& ReferenceSource() {
    // One engine per thread, seeded once, so drawing needs no lock.
    thread_local std::mt19937 engine{std::random_device{}()};
    return engine;
}

// Draws an int and narrows it, as the standard distribution is not defined for 8-bit types.
uint8_t DrawReference() { return uint8_t(std::uniform_int_distribution<int>(0, 255)(ReferenceSource())); }

// Hexadecimal octets of the user data: the header's octets, fill bits up to a septet boundary,
// then the septets, seven bits each, least significant bit first (3GPP TS 23.038).
std::string PackedUserData(const std::string& headerHex, std::string_view septets) {
    std::string out = headerHex;
    uint32_t bits = 0;
    int count = 0;
    // A six-octet header is 48 bits, and 48 % 7 is 6, so one fill bit brings it to 49 bits or
    // seven septets. An empty header needs none.
    const int fill = (7 - int(headerHex.size() / 2 * 8 % 7)) % 7;
    count += fill;
    for (const char septet : septets) {
        // Each septet is placed above the bits still waiting. For "hi" (0x68, 0x69) the buffer
        // becomes 0x34E8: E8 is written at once and 34 by the final flush. No more than 14 bits
        // are ever held, so 32 are enough.
        bits |= uint32_t(uint8_t(septet) & 0x7F) << count;
        count += 7;
        while (count >= 8) {
            AppendHexOctet(out, uint8_t(bits));
            bits >>= 8;
            count -= 8;
        }
    }
    if (count > 0) AppendHexOctet(out, uint8_t(bits));
    return out;
}

std::string LogTime() {
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    localtime_r(&now, &parts);
    char buf[32];
    std::strftime(buf, sizeof buf, "%H:%M:%S", &parts);
    return buf;
}

// Reads the decimal number in a named group of the pattern. The group must match digits only,
// because characters are turned into numbers unchecked. Use the value only when the result is
// true: no match leaves it untouched, while an overflow still writes to it.
bool MatchPair(const std::string& reply, const char* pattern, const char* group, int32_t& value) {
    int error = 0;
    PCRE2_SIZE offset = 0;
    pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern), PCRE2_ZERO_TERMINATED, 0, &error,
                                     &offset, nullptr);
    if (!code) return false;
    pcre2_match_data* data = pcre2_match_data_create_from_pattern(code, nullptr);
    bool ok = false;
    if (pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(reply.data()), reply.size(), 0, 0, data, nullptr) > 0) {
        const int n = pcre2_substring_number_from_name(code, reinterpret_cast<PCRE2_SPTR>(group));
        const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(data);
        // Group n occupies ovector entries 2n and 2n + 1, the start and end offsets in the reply.
        if (n > 0 && ov[2 * n] != PCRE2_UNSET) {
            int64_t v = 0;
            ok = true;
            for (PCRE2_SIZE i = ov[2 * n]; i < ov[2 * n + 1] && ok; ++i) {
                v = v * 10 + (reply[i] - '0');
                // Stopping at the first excess over INT32_MAX also keeps the 64-bit accumulator
                // from overflowing on a long run of digits.
                if (v > INT32_MAX) ok = false;
            }
            value = int32_t(v);
        }
    }
    pcre2_match_data_free(data);
    pcre2_code_free(code);
    return ok;
}

}  // namespace

const std::unordered_map<char32_t, std::string>& GGSM7ExtensionVector = kExtension;

// Characters outside the allowed set are dropped without a replacement, so transliteration has to
// come earlier.
std::string FilterGSM7Text(std::string_view text) {
    std::u32string kept;
    for (char32_t c : Utf8Decode(text))
        if (IsGSM7Allowed(c)) kept += c;
    return Utf8Encode(kept);
}

// "[a]" becomes ESC "<", "a", ESC ">": five characters from three. Run it once only, since a
// second pass would escape characters again.
std::string EscapeGSM7Extension(std::string_view text) {
    std::string out;
    for (char32_t c : Utf8Decode(text)) {
        const auto it = kExtension.find(c);
        if (it != kExtension.end())
            out += it->second;
        else
            AppendUtf8(out, c);
    }
    return out;
}

std::string PrepareGSM7Text(std::string_view text) {
    // Works from the inside out: normalise, transliterate, drop what is left outside the alphabet,
    // then escape. Escaping last also turns the euro sign into ASCII codes.
    const std::string prepared = EscapeGSM7Extension(FilterGSM7Text(TransliterateText(NormalizeText(text))));
    // Only ASCII, the currency and the section sign are left: one byte each.
    std::string bytes;
    // The result is one byte per character and no longer UTF-8: the section sign is the single
    // byte 0xA7. It must not be decoded as UTF-8 again.
    for (char32_t c : Utf8Decode(prepared))
        if (c < 0x100) bytes += char(uint8_t(c));
    return bytes;
}

// Works on bytes, so it suits both UTF-8 and prepared text: bytes from 0x80 up pass unchanged.
// Control characters other than line breaks go, among them Ctrl+Z and ESC, which would end or
// cancel the modem's text input.
std::string TextModeBody(std::string_view bytes) {
    std::string body;
    body.reserve(bytes.size());
    for (char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte == '\r')
            body += '\n';
        else if (byte == '\n' || (byte >= 0x20 && byte != 0x7F))
            body += c;
    }
    return body;
}

std::u16string Utf16Units(std::string_view text) {
    std::u16string out;
    for (char32_t c : Utf8Decode(text)) {
        // Values beyond Unicode cannot be written as a surrogate pair, so they become the
        // replacement character.
        if (c > 0x10FFFF) c = 0xFFFD;
        if (c >= 0x10000) {
            // U+1F600 leaves 0xF600 here: its upper ten bits give D83D and its lower ten DE00.
            c -= 0x10000;
            out += char16_t(0xD800 + (c >> 10));
            out += char16_t(0xDC00 + (c & 0x3FF));
        } else {
            out += char16_t(c);
        }
    }
    return out;
}

std::string BuildSinglePDU(const std::string& number, std::u16string_view text) {
    if (text.size() > SMSSingleLimit) throw EGSMException(LoadResString(_RSSMSMaxLengthExceeded));
    // 0x11 is a submit message with a relative validity period and no user data header.
    std::string out = PDUHead(number, 0x11, 0);
    // For UCS2 the length counts octets, two per UTF-16 unit.
    AppendHexOctet(out, uint8_t(2 * text.size()));
    AppendUnits(out, text);
    return out;
}

std::string BuildMultipartPDU(const std::string& number, std::u16string_view part, uint8_t partIndex,
                              uint8_t reference, uint8_t total, uint8_t sequence) {
    if (part.size() > SMSPartLimit) throw EGSMException(LoadResString(_RSSMSMaxLengthExceeded));
    // 0x51 is 0x11 with the bit that announces a user data header. Without it a phone would show
    // the concatenation header as text.
    std::string out = PDUHead(number, 0x51, partIndex);
    // The header's six octets count too: a full part of 67 units gives 2 * 67 + 6 = 140, the most
    // one message can carry.
    AppendHexOctet(out, uint8_t(2 * part.size() + 6));
    out += ConcatenationHeader(reference, total, sequence);
    AppendUnits(out, part);
    return out;
}

std::vector<std::string> SplitSMSText(const std::string& number, std::string_view text) {
    std::u16string units = Utf16Units(text);
    // Cuts fall between characters, so that a surrogate pair never ends up in two parts, as long
    // as that fits the part cap; a text that would then need more parts is cut at every 67th
    // unit, so that no more of it is dropped than the cap itself drops.
    const auto cut = [&units](size_t at, size_t limit, bool wholePairs) {
        size_t n = std::min(limit, units.size() - at);
        // Gives back a high surrogate whose partner would fall into the next part. The test n > 1
        // keeps the cut from becoming empty, which would stop the loop below from advancing.
        if (wholePairs && at + n < units.size() && n > 1 && IsHighSurrogate(units[at + n - 1])) --n;
        return n;
    };
    // Text beyond the part cap is dropped without an error. After this the units must not change,
    // as the parts are views into them.
    if (units.size() > SMSMaxParts * SMSPartLimit) units.resize(cut(0, SMSMaxParts * SMSPartLimit, true));
    if (units.size() <= SMSSingleLimit) return {BuildSinglePDU(number, units)};
    const auto split = [&units, &cut](bool wholePairs) {
        std::vector<std::u16string_view> parts;
        // Runs one part past the cap on purpose, so that the caller can see that whole pairs do
        // not fit and split again.
        for (size_t at = 0; at < units.size() && parts.size() <= SMSMaxParts;) {
            const size_t n = cut(at, SMSPartLimit, wholePairs);
            parts.push_back(std::u16string_view(units).substr(at, n));
            at += n;
        }
        return parts;
    };
    std::vector<std::u16string_view> parts = split(true);
    if (parts.size() > SMSMaxParts) parts = split(false);
    // One draw for the whole message: a phone joins parts by their common reference, while their
    // sequence numbers run from 1.
    const uint8_t reference = DrawReference();
    std::vector<std::string> pdus;
    for (size_t k = 0; k < parts.size(); ++k)
        pdus.push_back(BuildMultipartPDU(number, parts[k], uint8_t(k), reference, uint8_t(parts.size()), uint8_t(k + 1)));
    return pdus;
}

// Turns prepared bytes into GSM alphabet codes, one per byte. The result can hold zero bytes, as
// "@" has code 0, so it has to be handled by length and not as a C string.
std::string GSM7Septets(std::string_view prepared) {
    std::string out;
    bool escaped = false;
    for (const char byte : prepared) {
        const uint8_t c = uint8_t(byte);
        // After ESC comes a code of the extension table, already as it is to be sent.
        if (escaped) {
            // Copied without mapping: the "@" after ESC stands for "|" and must stay 0x40 instead
            // of becoming 0.
            out += char(c & 0x7F);
            escaped = false;
            continue;
        }
        escaped = c == 0x1B;
        switch (c) {
            case '@': out += '\x00'; break;
            case '$': out += '\x02'; break;
            case '_': out += '\x11'; break;
            case 0xA4: out += '\x24'; break;  // currency sign
            case 0xA7: out += '\x5F'; break;  // section sign
            // The remaining allowed characters have the same code in ASCII and in the GSM
            // alphabet.
            default: out += char(c & 0x7F); break;
        }
    }
    return out;
}

std::vector<std::string> SplitGSM7Text(const std::string& number, std::string_view septets) {
    if (septets.size() <= SMSGSM7SingleLimit) {
        std::string pdu = PDUHead(number, 0x11, 0, CDCSGSM7);
        // For 7-bit data the length counts septets, not the packed octets.
        AppendHexOctet(pdu, uint8_t(septets.size()));
        return {pdu + PackedUserData({}, septets)};
    }
    std::vector<std::string_view> parts;
    // Septets left over when the part cap is reached are not sent, and no error is raised.
    for (size_t at = 0; at < septets.size() && parts.size() < SMSMaxParts;) {
        size_t n = std::min(SMSGSM7PartLimit, septets.size() - at);
        // An escape and its code stay in one part.
        if (at + n < septets.size() && septets[at + n - 1] == '\x1B') --n;
        parts.push_back(septets.substr(at, n));
        at += n;
    }
    const uint8_t reference = DrawReference();
    std::vector<std::string> pdus;
    for (size_t k = 0; k < parts.size(); ++k) {
        std::string pdu = PDUHead(number, 0x51, uint8_t(k), CDCSGSM7);
        // The six header octets take seven septets, fill bit included.
        AppendHexOctet(pdu, uint8_t(parts[k].size() + 7));
        pdus.push_back(pdu + PackedUserData(ConcatenationHeader(reference, uint8_t(parts.size()), uint8_t(k + 1)),
                                            parts[k]));
    }
    return pdus;
}

// Accepts one optional leading "+" and at least one digit. PDUHead and the quoted number in text
// mode put the characters straight into the command, so anything else has to be stopped before
// them.
bool IsValidSMSNumber(std::string_view number) {
    if (!number.empty() && number.front() == '+') number.remove_prefix(1);
    if (number.empty()) return false;
    for (char c : number)
        if (c < '0' || c > '9') return false;
    return true;
}

// A plain substring search, so "+CMS ERROR" ends a reply as well, and ">" ends it when the modem
// asks for the message body.
bool IsReplyComplete(std::string_view reply) {
    return reply.find("OK") != reply.npos || reply.find("ERROR") != reply.npos || reply.find('>') != reply.npos;
}

bool MatchSignalReply(const std::string& reply, int32_t& rssi) {
    // "+CSQ: 17,0" gives 17; the second number must be there but is not used.
    return MatchPair(reply, "\\+CSQ: (?<rssi>\\d+),(?<errors>\\d+)", "rssi", rssi);
}

bool MatchRegistrationReply(const std::string& reply, int32_t& status) {
    // In "+CREG: 0,1" the first number is the reporting mode and the second, 1, is the status
    // returned.
    return MatchPair(reply, "\\+CREG: (?<mode>\\d+),(?<status>\\d+)", "status", status);
}

void SignalLevelOf(int32_t rssi, int32_t& dbm, std::string& quality) {
    // By the AT command standard 99 means not known or not detectable, so it must not go through
    // the formula.
    if (rssi == 99) {
        dbm = INT32_MIN;
        quality = LoadResString(_RSQualityMissing);
        return;
    }
    dbm = int32_t(int64_t(rssi) * 2 - 113 > INT32_MAX ? INT32_MAX : rssi * 2 - 113);
    // The steps fall at readings 20, 15 and 10: 20 * 2 - 113 is -73, still excellent, while 17
    // gives -79, good. From -49 dBm up, a reading of 32 or more, the quality text is empty.
    if (dbm >= -49)
        quality.clear();
    else if (dbm >= -73)
        quality = LoadResString(_RSQualityExcellent);
    else if (dbm >= -83)
        quality = LoadResString(_RSQualityGood);
    else if (dbm >= -93)
        quality = LoadResString(_RSQualityOK);
    else
        quality = LoadResString(_RSQualityBad);
}

// --- Event -----------------------------------------------------------------------------------

void TGSMEvent::Set() {
    {
        // The flag changes under the lock so that a waiter cannot miss it between its check and
        // its sleep. Waiters are woken after the lock is released and so do not block on it at
        // once.
        std::lock_guard lock(FLock);
        FSet = true;
    }
    FChanged.notify_all();
}

bool TGSMEvent::IsSet() const {
    std::lock_guard lock(FLock);
    return FSet;
}

bool TGSMEvent::WaitFor(int64_t ms) const {
    std::unique_lock lock(FLock);
    // The predicate returns true at once when the event is already set and ignores spurious
    // wake-ups; false means the time ran out.
    return FChanged.wait_for(lock, std::chrono::milliseconds(ms), [this] { return FSet; });
}

// --- Client ----------------------------------------------------------------------------------

namespace {
const char kSection[] = "GSMClient";
}

TGSMClient::~TGSMClient() { Terminate(); }

std::string TGSMClient::GSMClientConfigFile() {
    const std::string folder = TPaths::ConfigFolder();
    // Created on demand, so that both loading and saving can run on a first start.
    if (!ForceDirectories(folder)) RaiseLastOSError("Cannot create folder", folder);
    return JoinPath(folder, "gsmclient.ini");
}

void TGSMClient::LoadGSMClient() {
    TMemIniFile ini(GSMClientConfigFile());
    // The present values serve as defaults, so a missing key leaves the port and the speed as they
    // are.
    COMport = ini.ReadString(kSection, "COMPort", COMport);
    COMSpeed = uint32_t(ini.ReadInteger(kSection, "COMSpeed", int32_t(COMSpeed)));
    // A missing key means UCS2. A stored number is not checked against the known encodings;
    // SendSMS passes over every number when it is neither of the two.
    PDUDataEncoding = ini.ValueExists(kSection, "PDUDataEncoding")
                          ? TPDUDataEncoding(uint8_t(ini.ReadInteger(kSection, "PDUDataEncoding", 0) & 0xFF))
                          : TPDUDataEncoding::pdeUCS2;
    LoadRecipientsLists(ini, "SMSRecipientsList", SMSRecipientsLists);
}

void TGSMClient::SaveGSMClient() const {
    TMemIniFile ini(GSMClientConfigFile());
    // The file is rebuilt from nothing, so recipient lists that were deleted do not stay in it.
    // Keys this method does not write are lost.
    ini.Clear();
    ini.WriteString(kSection, "COMPort", COMport);
    ini.WriteInteger(kSection, "COMSpeed", int32_t(COMSpeed));
    ini.WriteInteger(kSection, "PDUDataEncoding", int32_t(PDUDataEncoding));
    SaveRecipientsLists(ini, "SMSRecipientsList", SMSRecipientsLists);
    // The in-memory file reaches the disk only here.
    ini.UpdateFile();
}

// CollectNumbers holds the client's lock while it reads the list found here.
TSMSRecipients* TGSMClient::FindSMSRecipients(const TGUID& guid) const {
    return FindRecipientsList(SMSRecipientsLists, guid);
}

// Channel lock, port, flush and "ATE0"; the port is closed and the lock released on every path.
class TGSMClient::TDialogue {
public:
    TDialogue(TGSMClient& client, std::vector<std::string>* log) : FGuard(client.COMport) {
        bool opened;
        {
            // The monitor covers only the reading of the settings and the opening; the long talk
            // with the modem goes on under the exchange lock alone.
            std::lock_guard lock(client.FMonitor);
            opened = OpenSerialPort(client.COMport, client.COMSpeed, FFd);
        }
        if (!opened) throw Exception(LoadResString(_RSCannotOpenCOMPort));
        ::tcflush(int(FFd), TCIOFLUSH);
        // Echo has to be off, because a command or message body sent back by the modem could
        // contain "OK" or ">" and end a reply too early. The content of the answer is not
        // examined.
        if (!client.WriteCommand(FFd, "ATE0", log))
            throw EGSMException(Format(LoadResString(_RSCannotSendCommand), "ATE0"));
        std::string reply;
        if (!client.ReadResponse(FFd, 20, reply, log))
            throw EGSMException(LoadResString(_RSCannotReceiveResponse));
    }
    ~TDialogue() { CloseSerialPort(FFd); }
    int64_t Fd() const { return FFd; }

private:
    // Declared first, so it is taken before the port is opened and released after the destructor's
    // body has closed it.
    TExchangeLockGuard FGuard;
    int64_t FFd = -1;
};

bool TGSMClient::WriteCommand(int64_t fd, const std::string& command, std::vector<std::string>* log) {
    if (log) log->push_back(Format("[%s] >> %s", LogTime(), command));
    LogExchangeCOM(">>", command);
    return WriteSerialPortData(fd, command + "\r\n");
}

// Collects chunks until the reply looks complete. The steps are 50 ms waits without data: 20 of
// them allow about one second of silence, and each chunk starts the count again. The result is
// true for any text received, complete or not, so callers must check the content.
bool TGSMClient::ReadResponse(int64_t fd, int steps, std::string& reply, std::vector<std::string>* log) {
    reply.clear();
    bool complete = false;
    for (int quiet = 0; !complete && quiet < steps;) {
        ++quiet;
        // The wait doubles as the polling pause, and termination breaks it off at once.
        if (TerminatedEvent.WaitFor(50)) return false;
        std::string chunk;
        if (ReadSerialPortData(fd, chunk)) {
            LogExchangeCOM("<<", chunk);
            quiet = 0;
            reply += chunk;
            // A modem that never stops talking is no modem: the reply counts as not received.
            if (reply.size() > MaxReplySize) {
                reply.clear();
                break;
            }
            complete = IsReplyComplete(reply);
        }
    }
    if (log) log->push_back(Format("[%s] << %s", LogTime(), reply));
    return !reply.empty();
}

// An "ERROR" from the modem is returned like any other reply; only a failed write or silence
// raises here.
std::string TGSMClient::Exchange(int64_t fd, const std::string& command, int steps,
                                 std::vector<std::string>* log) {
    if (!WriteCommand(fd, command, log)) throw EGSMException(Format(LoadResString(_RSCannotSendCommand), command));
    std::string reply;
    if (!ReadResponse(fd, steps, reply, log)) throw EGSMException(LoadResString(_RSCannotReceiveResponse));
    return reply;
}

// Serves both PDU mode (0) and text mode (1), which must be set before the AT+CMGS command that
// depends on it.
void TGSMClient::SetMode(int64_t fd, const char* command, std::vector<std::string>* log) {
    const std::string reply = Exchange(fd, command, 20, log);
    if (reply.find("OK") == reply.npos) throw EGSMException(LoadResString(_RSCannotSetPDUMode));
}

void TGSMClient::SendBody(int64_t fd, const std::string& command, const std::string& body,
                          std::vector<std::string>* log) {
    // Up to four attempts, but only when the modem answered without confirming the message. A
    // failed write, a missing prompt or silence raises at once.
    for (int attempt = 0; attempt < 4; ++attempt) {
        // Termination ends the sending quietly, so a normal return does not prove that the message
        // went out.
        if (TerminatedEvent.IsSet()) return;
        if (!WriteCommand(fd, command, log))
            throw EGSMException(Format(LoadResString(_RSCannotSendCommand), command));
        std::string reply;
        // The modem accepts the body only after its ">" prompt, for which 100 steps allow about
        // five seconds of silence.
        if (!ReadResponse(fd, 100, reply, log) || reply.find('>') == reply.npos)
            throw EGSMException(LoadResString(_RSCannotReceiveInput));
        // Ctrl+Z (0x1A) ends the body and makes the modem send it.
        if (!WriteCommand(fd, body + '\x1A', log)) throw EGSMException(LoadResString(_RSCannotSendPDU));
        // The network may be slow to confirm, hence 600 steps, about thirty seconds of silence.
        if (!ReadResponse(fd, 600, reply, log)) throw EGSMException(LoadResString(_RSSendSMSTimeout));
        // Only "+CMGS" reports a message sent: a bare "OK" follows a message the modem dropped.
        if (reply.find("+CMGS:") != reply.npos && reply.find("OK") != reply.npos) return;
    }
    throw EGSMException(LoadResString(_RSCannotSendSMS));
}

void TGSMClient::SendPDU(const std::vector<std::string>& pdus, std::vector<std::string>* log) {
    // One dialogue spans all parts, so the port is opened once and other users of the exchange
    // lock cannot come between them.
    TDialogue dialogue(*this, log);
    SetMode(dialogue.Fd(), "AT+CMGF=0", log);
    for (const std::string& pdu : pdus) {
        if (TerminatedEvent.IsSet()) return;
        // The command wants the length in octets without the leading SMSC octet: a PDU of 40
        // hexadecimal characters is 20 octets and is announced as 19.
        SendBody(dialogue.Fd(), Format("AT+CMGS=%d", int(pdu.size() / 2 - 1)), pdu, log);
    }
}

void TGSMClient::SendText(const std::string& number, const std::string& text, std::vector<std::string>* log) {
    // Control characters of the text itself never reach the modem; only the escapes of the
    // extension table that the preparation writes decide between text mode and PDUs.
    const std::string prepared = PrepareGSM7Text(TextModeBody(text));
    // ESC ends the modem's text input and cancels the message: a text with escapes of the
    // extension table goes as 7-bit PDUs, which carry them.
    if (prepared.find('\x1B') != prepared.npos) return SendPDU(SplitGSM7Text(number, GSM7Septets(prepared)), log);
    // Opened only after the PDU branch has returned, as SendPDU opens a dialogue of its own on the
    // same port.
    TDialogue dialogue(*this, log);
    SetMode(dialogue.Fd(), "AT+CMGF=1", log);
    // Filtered again, now as bytes, so that the body holds only line breaks and printable
    // characters before SendBody adds its end mark.
    SendBody(dialogue.Fd(), "AT+CMGS=\"" + number + "\"", TextModeBody(prepared), log);
}

void TGSMClient::ReadSignalLevel(int32_t& dbm, std::string& quality, std::vector<std::string>* log) {
    TDialogue dialogue(*this, log);
    const std::string reply = Exchange(dialogue.Fd(), "AT+CSQ", 60, log);
    int32_t rssi = 0;
    // An "ERROR" reply ends up here, as it does not match the pattern.
    if (!MatchSignalReply(reply, rssi)) throw EGSMException(LoadResString(_RSUnknownResponse));
    SignalLevelOf(rssi, dbm, quality);
}

void TGSMClient::ReadRegistrationStatus(int32_t& status, std::string& description, std::vector<std::string>* log) {
    TDialogue dialogue(*this, log);
    const std::string reply = Exchange(dialogue.Fd(), "AT+CREG?", 60, log);
    if (!MatchRegistrationReply(reply, status)) throw EGSMException(LoadResString(_RSUnknownResponse));
    static constexpr const TResourceString* kTexts[] = {&_RSRegistrationStatus0, &_RSRegistrationStatus1,
                                                        &_RSRegistrationStatus2, &_RSRegistrationStatus3,
                                                        &_RSRegistrationStatus4, &_RSRegistrationStatus5};
    // Has to come before the table is indexed. The caller's status already holds the number by
    // then, even when this raises.
    if (status < 0 || status > 5) throw EGSMException(LoadResString(_RSUnknownResponse));
    description = LoadResString(*kTexts[status]);
}

void TGSMClient::SendSMS(const std::vector<std::string>& numbers, const std::vector<std::string>& text,
                         std::vector<std::string>* log) {
    // Lives until the method returns or raises, so the signal covers the sending to all numbers.
    const TInProcessSignal inProcess(NotificationInProcessCallback);
    std::string joined;
    for (size_t i = 0; i < text.size(); ++i) {
        std::string line = text[i];
        // Reduces CRLF inside a line to one LF; TextModeBody would otherwise turn the CR into a
        // second line break.
        for (size_t p; (p = line.find("\r\n")) != line.npos;) line.replace(p, 2, "\n");
        if (i) joined += '\n';
        joined += line;
    }
    std::vector<std::string> errors;
    for (const std::string& number : numbers) {
        // Each number has its own try block, so a wrong number or a failed send does not keep the
        // message from the others.
        try {
            if (PDUDataEncoding != TPDUDataEncoding::pdeUCS2 && PDUDataEncoding != TPDUDataEncoding::pdeGSM7)
                continue;
            if (!IsValidSMSNumber(number)) throw EGSMException(Format(LoadResString(_RSInvalidPhoneNumber), number));
            // The text is encoded anew for each number, because every PDU carries the recipient's
            // address.
            if (PDUDataEncoding == TPDUDataEncoding::pdeUCS2)
                SendPDU(SplitSMSText(number, joined), log);
            else
                SendText(number, joined, log);
        } catch (const std::exception& e) {
            errors.push_back(Format("%s: %s", number, e.what()));
        }
    }
    // Raised only after all numbers were tried, with one line for each that failed. The exception
    // therefore does not mean that nobody received the message, and sending to the whole list
    // again would repeat it for some.
    if (!errors.empty()) {
        std::string message = LoadResString(_RSFailedToSendSMS) + "\n";
        for (const auto& line : errors) message += line + "\n";
        throw EGSMException(message);
    }
}

}  // namespace varno
