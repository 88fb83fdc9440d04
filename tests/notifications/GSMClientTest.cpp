// The SMS encoder on byte tables, and the GSM client against a simulated modem on a pty pair.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <set>
#include <thread>

#include "core/LanguageManagerUnit.h"
#include "exchange/ExchangeLockUnit.h"
#include "notifications/clients/GSMClientUnit.h"
#include "tests/sim/GSMModemSimulator.h"
#include "tests/sim/SocatPair.h"
#include "tests/support/TempFolder.h"

using namespace varno;
using namespace std::chrono_literals;
using test::TModemBehaviour;

namespace {

// Checks SMS sending from the bytes up. The encoder tests compare message units (PDUs) with hex
// strings written out, including how long texts are split into parts. The client tests then send
// through a pair of linked pseudo terminals to a simulated modem, which records the command lines
// and message bodies it receives and can be told to fail, stay silent or answer slowly. English
// texts are selected first in both groups, because errors are compared word for word.
const std::string kNumber = "+79001234567";
// The 14 octets that precede the length of the user data, for kNumber and 16-bit text. 0B is the
// count of 11 digits, which follow swapped in pairs: 79 becomes 97, and the odd last 7 is filled
// up to F7.
const std::string kHead = "0011000B919700214365F700088F";

std::string Hex(uint8_t v) {
    const char* h = "0123456789ABCDEF";
    return std::string{h[v >> 4], h[v & 15]};
}

// TP-UDL and the user data's length agree: the UDL is the octets after it.
void ExpectLengthsAgree(const std::string& pdu) {
    // A failed ASSERT leaves this helper only, and the calling test goes on. It keeps the substr
    // calls below within the string.
    ASSERT_GE(pdu.size(), 2 * 12u);
    const size_t daDigits = size_t(std::stoul(pdu.substr(6, 2), nullptr, 16));
    // Four octets come before the number's type octet and three between the digits and the length.
    // An odd count is rounded up to a whole octet: 11 digits take 6, so the length stands at
    // character 2 * (4 + 1 + 6 + 3) = 28.
    const size_t udlAt = 2 * (4 + 1 + (daDigits + 1) / 2 + 3);
    // Holds for 16-bit text, where the length counts octets: "Hi" has 04 and eight hex characters
    // after it. In 7-bit messages it counts septets, so this helper does not fit them.
    const size_t udl = size_t(std::stoul(pdu.substr(udlAt, 2), nullptr, 16));
    EXPECT_EQ(pdu.size() - udlAt - 2, 2 * udl) << pdu.substr(0, 60);
}

class GSMEncodingTest : public ::testing::Test {
protected:
    // Registers the client's strings before English is selected; the expected error messages below
    // are the English ones.
    void SetUp() override {
        RegisterGSMClientStrings();
        TLanguageManager::GetInstance().SetEnglishLanguage();
    }
};

}  // namespace

TEST_F(GSMEncodingTest, SinglePDUs) {
    // The length is in octets of UTF-16: "Hi" is two units and gives 04, and the emoji is a
    // surrogate pair and gives 04 as well. Ten digits need no F at the end, while eleven do. The
    // type octet is 91 with a plus sign and 81 without.
    struct TCase {
        std::string Number, Text, Expected;
    } cases[] = {
        {kNumber, "Hi", kHead + "0400480069"},
        {kNumber, "", kHead + "00"},
        {"+7900123456", "A", "0011000A91970021436500088F020041"},
        {"1", "Я", "0011000181F100088F02042F"},  // without "+": not an international number
        {"89001234567", "A", "0011000B819800214365F700088F020041"},
        {kNumber, "😀", kHead + "04D83DDE00"},
    };
    for (const auto& c : cases) {
        const auto pdus = SplitSMSText(c.Number, c.Text);
        ASSERT_EQ(pdus.size(), 1u) << c.Text;
        EXPECT_EQ(pdus[0], c.Expected) << c.Text;
        ExpectLengthsAgree(pdus[0]);
    }
    // The whole message is 38 hex characters, 19 octets; the first octet is not counted in the
    // length announced to the modem, which leaves the 18 seen in AT+CMGS=18 further down.
    EXPECT_EQ(SplitSMSText(kNumber, "Hi")[0].size() / 2 - 1, 18u);
}

TEST_F(GSMEncodingTest, SeventyUnitsFitOneMessage) {
    const auto pdus = SplitSMSText(kNumber, std::string(70, 'A'));
    ASSERT_EQ(pdus.size(), 1u);
    // 70 units of two octets are 140, hex 8C, the most that one message holds.
    EXPECT_EQ(pdus[0].substr(0, kHead.size() + 2), kHead + "8C");
    std::string data;
    for (int i = 0; i < 70; ++i) data += "0041";
    EXPECT_EQ(pdus[0].substr(kHead.size() + 2), data);
}

TEST_F(GSMEncodingTest, SeventyOneUnitsGiveTwoPartsWithOneReference) {
    const auto pdus = SplitSMSText(kNumber, std::string(71, 'A'));
    ASSERT_EQ(pdus.size(), 2u);
    // The reference follows 28 characters of head, 2 of length and 6 of part header. It is read
    // from the first part because its value is not fixed here; what counts is that the second part
    // repeats it.
    const std::string ref = pdus[0].substr(36, 2);
    // The part header takes 6 octets, leaving room for 67 units: 6 + 134 = 140, hex 8C. The other
    // 4 units give 6 + 8 = 14, hex 0E, in the second part.
    EXPECT_EQ(pdus[0].substr(0, 38), "0051000B919700214365F700088F8C050003" + ref);
    // Number of parts, then the number of this part, counted from 1. The octet at character 4, on
    // the other hand, counts from 0, so it is 00 in the first part and 01 in the second.
    EXPECT_EQ(pdus[0].substr(38, 4), "0201");
    EXPECT_EQ(pdus[0].size(), 42u + 67 * 4);
    EXPECT_EQ(pdus[1].substr(0, 42), "0051010B919700214365F700088F0E050003" + ref + "0202");
    EXPECT_EQ(pdus[1].substr(42), "0041004100410041");
    for (const auto& p : pdus) ExpectLengthsAgree(p);
}

TEST_F(GSMEncodingTest, LongTextsAreCutAt255Parts) {
    // 20000 units would need 299 parts of 67, but part numbers are single octets, so the text is
    // cut to 255 * 67 = 17085 units.
    const auto pdus = SplitSMSText(kNumber, std::string(20000, 'A'));
    ASSERT_EQ(pdus.size(), 255u);
    EXPECT_EQ(pdus[254].substr(38, 4), "FFFF");
    EXPECT_EQ(pdus[254].substr(4, 2), "FE");
    for (const auto& p : pdus) ExpectLengthsAgree(p);
    // 20 000 emoji are 40 000 units, cut to 17 084 (no half pair at the end). In whole pairs they
    // would need 259 parts: cut at every 67th unit instead, all of them go in 255 parts.
    std::string emoji;
    for (int i = 0; i < 20000; ++i) emoji += "😀";
    const auto parts = SplitSMSText(kNumber, emoji);
    ASSERT_EQ(parts.size(), 255u);
    // Parts may begin or end in the middle of a pair here, so they are joined and compared as one
    // string rather than one by one.
    std::string sent;
    for (size_t k = 0; k < parts.size(); ++k) {
        ExpectLengthsAgree(parts[k]);
        // 254 parts of 67 units carry 17018; the last one takes the remaining 66 of 17084.
        EXPECT_EQ(parts[k].size(), 42u + (k < 254 ? 67 : 66) * 4) << k;
        sent += parts[k].substr(42);
    }
    std::string whole;
    for (int i = 0; i < 17084 / 2; ++i) whole += "D83DDE00";
    EXPECT_EQ(sent, whole);
    // Within the cap pairs stay whole: 8 000 emoji in parts of 66 units.
    const auto fitting = SplitSMSText(kNumber, emoji.substr(0, 8000 * 4));
    // 16000 units in parts of 66 make 242 full parts and a shorter one.
    ASSERT_EQ(fitting.size(), 243u);
    for (const auto& p : fitting) EXPECT_EQ(p.substr(p.size() - 8), "D83DDE00");
    // A pair that would straddle the 67th unit moves whole into the next part.
    const auto straddling = SplitSMSText(kNumber, std::string(66, 'A') + "😀" + "BBBB");
    // 66 letters, a pair and 4 letters are 72 units, over the 70 of a single message. The first
    // part stops at 66 although it has room for one more unit.
    ASSERT_EQ(straddling.size(), 2u);
    EXPECT_EQ(straddling[0].size(), 42u + 66 * 4);
    EXPECT_EQ(straddling[1].substr(42), "D83DDE000042004200420042");
    // A lone surrogate and control characters are carried as units.
    const auto odd = SplitSMSText(kNumber, std::string("\xED\xA0\x80\x01\x1B\x7F", 6));
    ASSERT_EQ(odd.size(), 1u);
    ExpectLengthsAgree(odd[0]);
}

TEST_F(GSMEncodingTest, BuildersRefuseOverlongTexts) {
    // The builders do not split or shorten: one unit above 70, or above 67 behind a part header,
    // is refused. Splitting is the work of SplitSMSText.
    EXPECT_THROW(BuildSinglePDU(kNumber, std::u16string(71, u'A')), EGSMException);
    EXPECT_THROW(BuildMultipartPDU(kNumber, std::u16string(68, u'A'), 0, 1, 2, 1), EGSMException);
    try {
        BuildSinglePDU(kNumber, std::u16string(71, u'A'));
    } catch (const EGSMException& e) {
        EXPECT_STREQ(e.what(), "SMS maximum length exceeded!");
    }
}

TEST_F(GSMEncodingTest, GSM7Preparation) {
    // Cyrillic is transliterated, and characters of the extension table become ESC and a code.
    // What has no counterpart, such as the tab, the backtick or the accented letter, is dropped
    // without a replacement, while CR and LF stay. One literal is split after \x1B because the
    // letter e would otherwise be read as part of the hex escape.
    struct TCase {
        std::string Text, Expected;
    } cases[] = {
        {"Щука {x}²", "Schuka \x1B(x\x1B)2"},
        {"Объём", "Obem"},
        {"€[\\]^|~", "\x1B" "e\x1B<\x1B/\x1B>\x1B\x14\x1B@\x1B="},
        {"a`b\tc\nd\re\f", "abc\nd\re"},
        {"é α ¤§", "  \xA4\xA7"},
    };
    for (const auto& c : cases) EXPECT_EQ(PrepareGSM7Text(c.Text), c.Expected) << c.Text;
    EXPECT_EQ(GGSM7ExtensionVector.size(), 10u);
}

TEST_F(GSMEncodingTest, SevenBitPDUsCarryTheExtensionTable) {
    // "[1]": ESC "<" "1" ESC ">", five septets in five octets.
    const std::string septets = GSM7Septets(PrepareGSM7Text("[1]"));
    EXPECT_EQ(septets, "\x1B<1\x1B>");
    // The septets are packed from the low bit up. 1B fills seven bits and takes the low bit of 3C,
    // which is 0, so the first octet is 1B; the remaining 1E with the two low bits of 31 gives 5E.
    // Five septets are 35 bits, hence five octets.
    EXPECT_EQ(SplitGSM7Text(kNumber, septets),
              std::vector<std::string>{"0011000B919700214365F700008F05" "1B5E6CE303"});
    EXPECT_EQ(SplitGSM7Text(kNumber, GSM7Septets("Hello")), std::vector<std::string>{"0011000B919700214365F700008F05C8329BFD06"});
    // The characters whose codes differ from ASCII.
    EXPECT_EQ(GSM7Septets(std::string("@$_\xA4\xA7\n", 6)), std::string("\x00\x02\x11\x24\x5F\n", 6));

    // 160 septets fit one message; more are sent in parts of at most 153 behind a header and
    // one fill bit; an escape pair at the cut moves whole into the next part (152 and 9 here).
    EXPECT_EQ(SplitGSM7Text(kNumber, std::string(160, 'A')).size(), 1u);
    // 161 septets, one too many for a single message. A cut after 153 would fall between ESC and
    // "<", which would lose the character, so the first part ends at 152.
    const auto two = SplitGSM7Text(kNumber, std::string(152, 'A') + "\x1B<" + std::string(7, 'A'));
    ASSERT_EQ(two.size(), 2u);
    const std::string ref = two[0].substr(36, 2);
    EXPECT_EQ(two[0].substr(0, 36), "0051000B919700214365F700008F9F050003");  // 7 + 152 septets
    EXPECT_EQ(two[0].substr(38, 4), "0201");
    // The header's 48 bits and the fill bit count as 7 septets, so 9 of text give 16, hex 10. With
    // the fill bit lowest, ESC 1B shifted by one gives 36, and "<" 3C with the low bit of the
    // first "A" on top gives BC, as checked below.
    EXPECT_EQ(two[1].substr(0, 42), "0051010B919700214365F700008F10050003" + ref + "0202");  // 7 + 9
    // One fill bit, then ESC "<" and seven "A": the septets start at bit 49.
    EXPECT_EQ(two[1].substr(42, 4), "36BC");
    EXPECT_EQ(two[0].size(), 42u + 2 * 134);  // 152 septets are 133 octets, with the fill 134
}

TEST_F(GSMEncodingTest, NumbersAndReplies) {
    // Digits with at most one plus sign, at the front. Blanks, dashes, quotes and line ends are
    // refused, so a number cannot break out of the quoted argument of a command.
    for (const char* good : {"+79001234567", "112", "0"}) EXPECT_TRUE(IsValidSMSNumber(good)) << good;
    for (const char* bad : {"", "+", "+7 900", "+7-900", "79\"\r\nATD", "++7", "7+9"})
        EXPECT_FALSE(IsValidSMSNumber(bad)) << bad;
    int32_t v = 0;
    EXPECT_TRUE(MatchSignalReply("\r\n+CSQ: 17,99\r\nOK", v));
    EXPECT_EQ(v, 17);
    // Both a value too large for 32 bits and an empty field count as no match, rather than as some
    // number.
    EXPECT_FALSE(MatchSignalReply("+CSQ: 99999999999,0", v));
    EXPECT_FALSE(MatchSignalReply("+CSQ: ,0", v));
    // The status is the second field of this reply, whereas the signal level above is the first.
    EXPECT_TRUE(MatchRegistrationReply("+CREG: 0,5", v));
    EXPECT_EQ(v, 5);
    // The prompt for the message body comes without a line end and still counts as a complete
    // reply. A result line with nothing after it does not, because the final status is yet to
    // come.
    EXPECT_TRUE(IsReplyComplete("\r\n> "));
    EXPECT_FALSE(IsReplyComplete("+CMGS: 1\r\n"));
}

// --- Against the simulated modem ---------------------------------------------------------------

class GSMClientTest : public GSMEncodingTest {
protected:
    void SetUp() override {
        GSMEncodingTest::SetUp();
        // The order is fixed: the terminals must exist before the modem opens one end and the
        // client is given the other.
        FPair = std::make_unique<test::TSocatPair>(FFolder.Path());
        // A fatal failure here skips the test body, but TearDown still runs, which is why it
        // checks FModem before use.
        ASSERT_TRUE(FPair->Ok());
        FModem = std::make_unique<test::TGSMModemSimulator>(FPair->PortB());
        ASSERT_TRUE(FModem->Start());
        FClient = std::make_unique<TGSMClient>();
        FClient->COMport = FPair->PortA();
        FClient->COMSpeed = 115200;
        FClient->PDUDataEncoding = TGSMClient::TPDUDataEncoding::pdeUCS2;
    }
    void TearDown() override {
        // The client goes first, while the modem at the other end is still running.
        FClient.reset();
        if (FModem) FModem->Stop();
    }
    // Returns the error text, or an empty string when the sending raised nothing, so a test can
    // compare either outcome. It makes no test assertions itself, and one test calls it from a
    // second thread.
    std::string SendError(const std::vector<std::string>& numbers, const std::vector<std::string>& text) {
        try {
            FClient->SendSMS(numbers, text);
        } catch (const EGSMException& e) {
            return e.what();
        }
        return {};
    }
    // The collected error for exactly one failed number; the numbers that were sent do not appear
    // in it.
    static std::string Failure(const std::string& number, const std::string& message) {
        return "One or more errors occured while sending SMS:\n" + number + ": " + message + "\n";
    }

    // Members are destroyed in reverse order, so the folder outlasts the terminal pair created in
    // it.
    test::TTempFolder FFolder;
    std::unique_ptr<test::TSocatPair> FPair;
    std::unique_ptr<test::TGSMModemSimulator> FModem;
    std::unique_ptr<TGSMClient> FClient;
};

TEST_F(GSMClientTest, SendsAPDUAndLogsTheExchange) {
    std::vector<std::string> log;
    std::vector<bool> calls;
    FClient->NotificationInProcessCallback = [&](bool b) { calls.push_back(b); };
    FClient->SendSMS({kNumber}, {"Hi"}, &log);
    EXPECT_EQ(FModem->Lines(), (std::vector<std::string>{"ATE0", "AT+CMGF=0", "AT+CMGS=18"}));
    EXPECT_EQ(FModem->Bodies(), (std::vector<std::string>{kHead + "0400480069"}));
    // The callback is called twice for the whole sending, on entry and on exit, and not once per
    // command.
    EXPECT_EQ(calls, (std::vector<bool>{true, false}));
    // Three commands and one message body, each followed by its reply.
    ASSERT_EQ(log.size(), 8u);
    EXPECT_NE(log[0].find("] >> ATE0"), std::string::npos);
    EXPECT_NE(log[1].find("] << "), std::string::npos);
    EXPECT_EQ(log[0].front(), '[');
}

TEST_F(GSMClientTest, SendsInTextModeWithTheNumberQuoted) {
    FClient->PDUDataEncoding = TGSMClient::TPDUDataEncoding::pdeGSM7;
    // After transliteration nothing from the extension table is left, so text mode can be used;
    // the next test shows the case where it cannot.
    FClient->SendSMS({kNumber}, {"Щука (x)²"});
    EXPECT_EQ(FModem->Lines(), (std::vector<std::string>{"ATE0", "AT+CMGF=1", "AT+CMGS=\"+79001234567\""}));
    EXPECT_EQ(FModem->Bodies(), (std::vector<std::string>{"Schuka (x)2"}));
}

TEST_F(GSMClientTest, AnEconomicalTextWithExtensionCharactersArrivesWhole) {
    // In text mode the modem would take the ESC of "[" as the end of the input.
    FClient->PDUDataEncoding = TGSMClient::TPDUDataEncoding::pdeGSM7;
    FClient->SendSMS({kNumber}, {"[1]"});
    // The mode changes to 0, and the length is again one less than the octets of the message: 15
    // up to the length octet and 5 of text make 20, so 19 is announced.
    EXPECT_EQ(FModem->Lines(), (std::vector<std::string>{"ATE0", "AT+CMGF=0", "AT+CMGS=19"}));
    EXPECT_EQ(FModem->Bodies(), std::vector<std::string>{"0011000B919700214365F700008F05" "1B5E6CE303"});
}

// A name made to end the message and type commands of its own (call forwarding, a message to
// another number) stays text inside the one message to the configured number.
TEST_F(GSMClientTest, ControlCharactersInATextModeMessageCannotRunCommands) {
    FClient->PDUDataEncoding = TGSMClient::TPDUDataEncoding::pdeGSM7;
    const std::string name = "Boiler\x1B\rAT+CCFC=0,3,\"+79990000000\"\rAT+CMGS=\"+79990000000\"\rpaid\x1A\x7F\r\n";
    FClient->SendSMS({kNumber}, {"Alarm: " + name, "end"});
    EXPECT_EQ(FModem->Lines(), (std::vector<std::string>{"ATE0", "AT+CMGF=1", "AT+CMGS=\"+79001234567\""}));
    ASSERT_EQ(FModem->Bodies().size(), 1u);
    // An ESC reaching the modem during the body would cancel the message; none does.
    EXPECT_EQ(FModem->Cancelled(), 0);
    const std::string body = FModem->Bodies()[0];
    // ESC, 1A and 7F are gone, and CR as well as CR LF have become LF. The name ends in a line end
    // and the lines are joined by another, hence the two before "end".
    EXPECT_EQ(body, "Alarm: Boiler\nAT+CCFC=0,3,\"+79990000000\"\nAT+CMGS=\"+79990000000\"\npaid\n\nend");
}

TEST_F(GSMClientTest, AMessageTheModemDropsIsAFailedDelivery) {
    FModem->SetBehaviour("BODY", TModemBehaviour::Cancel);
    // Both encodings are tried because a dropped message has to count as a failure in PDU mode and
    // in text mode alike.
    for (auto encoding : {TGSMClient::TPDUDataEncoding::pdeUCS2, TGSMClient::TPDUDataEncoding::pdeGSM7}) {
        FClient->PDUDataEncoding = encoding;
        EXPECT_EQ(SendError({kNumber}, {"Hi"}), Failure(kNumber, "Failed to send SMS!"));
    }
}

TEST_F(GSMClientTest, LinesAreJoinedAndBadNumbersNeverReachTheModem) {
    // The refused number is reported, yet the one after it is still served. The text is A, B and C
    // with LF between them: five units, ten octets, hex 0A.
    EXPECT_EQ(SendError({"+7\"\r\nATD1", "+79001234567"}, {"A\r\nB", "C"}),
              Failure("+7\"\r\nATD1", "Invalid phone number: \"+7\"\r\nATD1\"!"));
    EXPECT_EQ(FModem->Bodies(), (std::vector<std::string>{kHead + "0A0041000A0042000A0043"}));
    for (const auto& line : FModem->Lines()) EXPECT_EQ(line.find("ATD"), std::string::npos);
    // An unknown encoding skips every number; no numbers open no dialogue.
    FClient->PDUDataEncoding = TGSMClient::TPDUDataEncoding(7);
    EXPECT_EQ(SendError({kNumber}, {"x"}), "");
    EXPECT_EQ(SendError({}, {"x"}), "");
    // Three lines are those of the one message sent at the start, so neither the refused number
    // nor the two calls above sent a command.
    EXPECT_EQ(FModem->Lines().size(), 3u);
}

TEST_F(GSMClientTest, SignalLevels) {
    // The level is 2 * rssi - 113 dBm: 20 gives -73 and 9 gives -95. The pairs 20 and 19, 10 and 9
    // sit on both sides of a quality limit. 99 means no signal and gives the lowest integer
    // instead of the formula's value.
    struct TCase {
        int Rssi;
        int32_t Dbm;
        std::string Quality;
    } cases[] = {{20, -73, "Excellent signal level"}, {19, -75, "Good signal level"},
                 {10, -93, "Acceptable signal level"}, {9, -95, "Bad signal level"},
                 {99, INT32_MIN, "No signal"},         {32, -49, ""}};
    for (const auto& c : cases) {
        FModem->SetSignal(c.Rssi);
        int32_t dbm = 0;
        // Starts non-empty so that the case of 32 shows the text being cleared and not merely left
        // alone.
        std::string quality = "x";
        FClient->ReadSignalLevel(dbm, quality);
        EXPECT_EQ(dbm, c.Dbm) << c.Rssi;
        EXPECT_EQ(quality, c.Quality) << c.Rssi;
    }
}

TEST_F(GSMClientTest, RegistrationStatus) {
    int32_t status = 0;
    std::string text;
    FModem->SetRegistration(5);
    FClient->ReadRegistrationStatus(status, text);
    EXPECT_EQ(text, "In roaming");
    FModem->SetRegistration(6);
    try {
        FClient->ReadRegistrationStatus(status, text);
        ADD_FAILURE();
    } catch (const EGSMException& e) {
        EXPECT_STREQ(e.what(), "Unknown response from the modem!");
    }
    // The status is stored before the exception is raised, so a caller can still see the number
    // the modem gave.
    EXPECT_EQ(status, 6);
}

TEST_F(GSMClientTest, SilenceAfterEchoOffFailsAfterOneSecond) {
    FModem->SetBehaviour("ATE0", TModemBehaviour::Silent);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(SendError({kNumber}, {"Hi"}), Failure(kNumber, "Failed to receive response from the modem!"));
    const auto took = std::chrono::steady_clock::now() - start;
    // The lower limit is slightly under the second to allow for timing; the upper one shows that
    // the wait is not repeated many times.
    EXPECT_GE(took, 950ms);
    EXPECT_LT(took, 3s);
}

TEST_F(GSMClientTest, ModeAndBodyFailures) {
    FModem->SetBehaviour("AT+CMGF=0", TModemBehaviour::Error);
    EXPECT_EQ(SendError({kNumber}, {"Hi"}), Failure(kNumber, "Failed to set PDU mode!"));
    FModem->SetBehaviour("AT+CMGF=0", TModemBehaviour::Answer);
    FModem->SetBehaviour("BODY", TModemBehaviour::Error);
    EXPECT_EQ(SendError({kNumber}, {"Hi"}), Failure(kNumber, "Failed to send SMS!"));
    int announced = 0;
    for (const auto& line : FModem->Lines()) announced += line.rfind("AT+CMGS", 0) == 0;
    // The first sending failed at the mode command and announced nothing, so these four are
    // attempts at the second one: a refused body is sent again before the number is given up.
    EXPECT_EQ(announced, 4);
    EXPECT_EQ(FModem->Bodies().size(), 4u);
}

TEST_F(GSMClientTest, ATricklingReplyKeepsTheWaitGoing) {
    // 26 bytes, 80 ms apart: 2 s in all, longer than the 1 s of quiet the mode reply may take.
    FModem->SetTrickleMs(80);
    FModem->SetBehaviour("AT+CMGF=0", TModemBehaviour::Trickle);
    // Both replies trickle, so the total goes beyond 3 s. Every byte restarts the wait for quiet,
    // and a single limit on the whole reply would have ended it early.
    FModem->SetBehaviour("ATE0", TModemBehaviour::Trickle);
    const auto start = std::chrono::steady_clock::now();
    FClient->SendSMS({kNumber}, {"Hi"});
    EXPECT_GE(std::chrono::steady_clock::now() - start, 3s);
    EXPECT_EQ(FModem->Bodies().size(), 1u);
}

TEST_F(GSMClientTest, AFloodingModemIsCutOff) {
    FModem->SetBehaviour("ATE0", TModemBehaviour::Flood);
    // The wait is restarted by incoming bytes, so an endless stream needs a limit of its own; it
    // ends with the same error as silence.
    EXPECT_EQ(SendError({kNumber}, {"Hi"}), Failure(kNumber, "Failed to receive response from the modem!"));
}

TEST_F(GSMClientTest, TerminatingEndsAWaitForTheBody) {
    // The reply to the body is held back for 5 s, far longer than the 150 ms allowed below, so a
    // quick end can only come from Terminate.
    FModem->SetBodyDelayMs(5000);
    std::string error;
    std::thread sender([&] { error = SendError({kNumber}, {"Hi"}); });
    // Waits up to 2 s for the body to arrive, so that Terminate meets the client waiting for the
    // modem's answer and not at an earlier step.
    for (int i = 0; i < 200 && FModem->Bodies().empty(); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(FModem->Bodies().size(), 1u);
    const auto start = std::chrono::steady_clock::now();
    FClient->Terminate();
    sender.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 150ms);
    // Read after join, since the other thread writes this string.
    EXPECT_EQ(error, Failure(kNumber, "SMS sending timeout!"));
}

TEST_F(GSMClientTest, WaitsForTheChannelLockOfAnotherProcess) {
    // Tells the parent when the child holds the lock; without it the client could get there first
    // and the test would measure nothing.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child leaves through _exit, so the copies of the fixture's objects it got from fork are
    // not destroyed there and do not disturb the parent's modem and terminals. The alarm ends it
    // if it gets stuck.
    if (child == 0) {
        ::alarm(10);
        TSynchronizationObject lock = AcquireExchangeLock(FPair->PortA());
        // Written only once the lock is held, which lets the parent start its clock.
        ssize_t w = ::write(ready[1], "x", 1);
        (void)w;
        ::usleep(600 * 1000);
        ReleaseExchangeLock(lock);
        ::_exit(0);
    }
    char c;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    const auto start = std::chrono::steady_clock::now();
    FClient->SendSMS({kNumber}, {"Hi"});
    // The child holds the lock for 600 ms from about the moment the clock starts; 400 leaves room
    // for a parent that is scheduled late.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 400ms);
    EXPECT_EQ(FModem->Bodies().size(), 1u);
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(ready[0]);
    ::close(ready[1]);
}

TEST_F(GSMClientTest, SettingsFileRoundTrip) {
    test::TPortableFolder folder;
    {
        TGSMClient fresh;
        fresh.LoadGSMClient();
        // Nothing has been saved in the new folder yet, so this is the default encoding. The other
        // one is saved below, to tell a loaded value from the default.
        EXPECT_EQ(fresh.PDUDataEncoding, TGSMClient::TPDUDataEncoding::pdeUCS2);
        fresh.COMport = "/dev/ttyUSB3";
        fresh.COMSpeed = 9600;
        fresh.PDUDataEncoding = TGSMClient::TPDUDataEncoding::pdeGSM7;
        fresh.SMSRecipientsLists.push_back(std::make_unique<TSMSRecipients>());
        fresh.SMSRecipientsLists.back()->Numbers = {"+79001234567"};
        fresh.SaveGSMClient();
    }
    // A second object, so the values checked can come only from the settings file.
    TGSMClient loaded;
    loaded.LoadGSMClient();
    EXPECT_EQ(loaded.COMport, "/dev/ttyUSB3");
    EXPECT_EQ(loaded.COMSpeed, 9600u);
    EXPECT_EQ(loaded.PDUDataEncoding, TGSMClient::TPDUDataEncoding::pdeGSM7);
    ASSERT_EQ(loaded.SMSRecipientsLists.size(), 1u);
    EXPECT_NE(loaded.FindSMSRecipients(loaded.SMSRecipientsLists[0]->GUID()), nullptr);
}
