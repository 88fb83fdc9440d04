// The remote device reading a device of "another copy" in the same process: a TCP server object
// with a served device, and a mosquitto broker holding the device's published document.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <sstream>
#include <limits>

#include "core/ExceptionsUnit.h"
#include "core/IniFilesUnit.h"
#include "model/DeviceJSONUnit.h"
#include "services/MQTTExporterUnit.h"
#include "tests/storage/JournalTestSupport.h"
#include "tests/mqtt/MQTTTestSupport.h"
#include "tests/remote/RemoteTestSupport.h"

namespace varno::test {
namespace {

using namespace std::chrono_literals;

// Polls a remote device against a source device in the same process and checks what is copied:
// structure, values, errors and dormancy. The source is read through the fixture's TCP server,
// through a scripted server where the exact request or answer matters, or as a document retained
// on a mosquitto broker. The first successful poll builds the local channels and parameters and
// sets Initialized; later polls fill in values and only warn when the structure differs, until the
// structure command brings it up to date. Elements are matched by a short id such as 0xA11, which
// is the first field (D1) of the GUID on both sides.
const char* const CStructureChanged = "The structure of the remote device has changed!";
// Goes to the ErrorString of the single parameter, while the text above goes to the device's
// WarningString. Neither makes the poll fail.
const char* const CDataNotFound = "Data for this element was not found on the remote device!";

TMeasuredParameter* Local(const TDevice& device, uint32_t id) {
    return TDeviceKivRemote::FindMeasuredParameterByID(device, id);
}
// NaN stands for a parameter that is missing or of another class. It compares unequal to any
// number, so the value checks fail instead of dereferencing null.
double DoubleValue(const TDevice& device, uint32_t id) {
    auto* parameter = dynamic_cast<TMeasuredDoubleParameter*>(Local(device, id));
    return parameter ? parameter->Value : std::nan("");
}
// Integers have no NaN, so the smallest int64 marks a missing or differently typed parameter; no
// test expects that value.
int64_t IntegerValue(const TDevice& device, uint32_t id) {
    auto* parameter = dynamic_cast<TMeasuredIntegerParameter*>(Local(device, id));
    return parameter ? parameter->Value : std::numeric_limits<int64_t>::min();
}
bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }
// Opened in binary mode so that line ends arrive as they are stored; the caller accepts both \n
// and \r\n.
std::string ReadFileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Adds nothing to the fixture it derives from; it gives the TCP tests a suite name and the
// parameterized suites below a common base.
class DeviceKivRemoteTest : public TRemoteCopyTest {};

TEST_F(DeviceKivRemoteTest, FirstPollBuildsTheStructureUnderTheRemoteIdsAndCopiesTheValues) {
    auto remote = NewTCPRemote();
    Poll(*remote);
    ASSERT_FALSE(remote->Error) << remote->ErrorString;
    EXPECT_EQ(remote->ErrorString, "");
    EXPECT_EQ(remote->WarningString, "");
    EXPECT_TRUE(remote->Initialized());

    ASSERT_EQ(remote->Channels.size(), 2u);
    EXPECT_EQ(remote->Channels[0]->GUID().D1, 0xC0A1u);
    EXPECT_EQ(remote->Channels[1]->GUID().D1, 0xC0B2u);
    // Only the first GUID field is taken over from the source. The whole GUID differs, so the copy
    // and its source remain distinct elements even within one process.
    EXPECT_NE(remote->Channels[0]->GUID(), StringToGUID(CChannelA));
    EXPECT_EQ(remote->Channels[0]->Name, "Вход");
    // Indexed by channel, then by parameter. The loops use the same indexes on the local lists, so
    // the order of the elements is checked along with their ids.
    const uint32_t ids[2][3] = {{0xA11, 0xA12, 0xA13}, {0xB21, 0xB22, 0xB23}};
    for (int c = 0; c < 2; ++c) {
        // A fatal check, since the inner loop indexes three parameters without testing the bounds.
        ASSERT_EQ(remote->Channels[c]->Parameters.size(), 3u);
        for (int p = 0; p < 3; ++p) {
            const TParameter& parameter = *remote->Channels[c]->Parameters[p];
            EXPECT_EQ(parameter.GUID().D1, ids[c][p]);
            EXPECT_NE(parameter.GUID(), SourceParameter(ids[c][p])->GUID());
            EXPECT_EQ(parameter.Name, SourceParameter(ids[c][p])->Name);
        }
    }
    auto* temperature = dynamic_cast<TMeasuredDoubleParameter*>(Local(*remote, 0xA11));
    ASSERT_NE(temperature, nullptr);
    EXPECT_EQ(temperature->Symbol, "T");
    EXPECT_EQ(temperature->Units, "°C");
    EXPECT_EQ(temperature->Description, "Температура воды");
    EXPECT_EQ(temperature->Decimal, 1);
    EXPECT_NE(dynamic_cast<TMeasuredIntegerParameter*>(Local(*remote, 0xA12)), nullptr);
    EXPECT_EQ(dynamic_cast<TMeasuredDoubleParameter*>(Local(*remote, 0xB23))->Decimal, 3);

    EXPECT_DOUBLE_EQ(DoubleValue(*remote, 0xA11), 21.5);
    EXPECT_EQ(IntegerValue(*remote, 0xA12), 42);
    EXPECT_DOUBLE_EQ(DoubleValue(*remote, 0xA13), 101.25);
    EXPECT_DOUBLE_EQ(DoubleValue(*remote, 0xB21), 55.5);
    EXPECT_EQ(IntegerValue(*remote, 0xB22), -7);
    EXPECT_DOUBLE_EQ(DoubleValue(*remote, 0xB23), 0.125);

    // The file says so, and the stored row holds the remote values.
    TMemIniFile ini(remote->ConfigFile());
    // The test has not saved the device itself, so the flag in the file shows that the first poll
    // wrote it.
    EXPECT_TRUE(ini.ReadBool("KivRemote", "Initialized", false));
    const std::string text = ReadFileText(remote->ConfigFile());
    EXPECT_TRUE(Contains(text, "[KivRemote]\nInitialized=1") || Contains(text, "[KivRemote]\r\nInitialized=1")) << text;
    // Writes the current values out before the rows are read back. The row lists them as text in
    // channel and parameter order, the six values checked above.
    remote->Store().WriteToDatabaseRealTime();
    const auto rows = StoredValueRows(*remote, remote->Parameters());
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].Values, (std::vector<std::string>{"21.5", "42", "101.25", "55.5", "-7", "0.125"}));
}

TEST_F(DeviceKivRemoteTest, LaterPollsAskForTheValuesDocument) {
    TScriptedLineServer server;
    // The device document travels inside an envelope: success tells whether the request worked and
    // data holds the document itself.
    const std::string answer = Line("{\"success\":true,\"data\":" + FullJSON(*FSource) + "}");
    server.Script({{0, answer}});
    auto remote = NewTCPRemote();
    // The remote is created for the fixture's server and then pointed at the scripted one, which
    // records the requests.
    static_cast<TCommunicationTerminalKivEthernet&>(*remote->CommunicationTerminal).Port = server.Port();
    Poll(*remote);
    ASSERT_FALSE(remote->Error) << remote->ErrorString;
    // The second answer is scripted only after the first poll, so each poll meets the document
    // type it is expected to ask for.
    server.Script({{0, Line("{\"success\":true,\"data\":" + ValuesJSON(*FSource) + "}")}});
    Poll(*remote);
    EXPECT_FALSE(remote->Error) << remote->ErrorString;
    const auto requests = server.Requests();
    // One request per poll: the full document while the device is not initialized, then the values
    // document.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0], "{\"request\":\"data\",\"device\":\"12345678\",\"type\":\"full\"}\r\n");
    EXPECT_EQ(requests[1], "{\"request\":\"data\",\"device\":\"12345678\",\"type\":\"values\"}\r\n");
    EXPECT_EQ(IntegerValue(*remote, 0xB22), -7);
}

TEST_F(DeviceKivRemoteTest, ReloadedDeviceKeepsItsStructureAndState) {
    auto remote = NewTCPRemote();
    Poll(*remote);
    ASSERT_TRUE(remote->Initialized());
    // Loads a second device from the file of the first, which is still alive, so the structure and
    // the flag can only come from the file.
    auto loaded = TDevice::LoadDevice(remote->ConfigFile());
    auto* copy = dynamic_cast<TDeviceKivRemote*>(loaded.get());
    ASSERT_NE(copy, nullptr);
    EXPECT_TRUE(copy->Initialized());
    // Two channels of three parameters each.
    EXPECT_EQ(copy->Parameters().size(), 6u);
    EXPECT_NE(TDeviceKivRemote::FindChannelByID(*copy, 0xC0B2), nullptr);
    auto* terminal = dynamic_cast<TCommunicationTerminalKivEthernet*>(copy->CommunicationTerminal.get());
    ASSERT_NE(terminal, nullptr);
    EXPECT_EQ(terminal->Port, FServer->Port());

    auto assigned = TDevice::Create<TDeviceKivRemote>();
    EXPECT_FALSE(assigned->Initialized());
    // Initialized is part of the copied state: the new device has never polled and still counts as
    // initialized afterwards.
    assigned->Assign(*copy);
    EXPECT_TRUE(assigned->Initialized());
}

// One row of the failure table: Arrange alters the source, TechNumber is the number the remote
// asks for, and Error is the text expected on the remote device.
struct TFailureCase {
    const char* Name;
    std::function<void(TServedDevice&)> Arrange;
    const char* TechNumber;
    const char* Error;
};
// Without this googletest would print the parameter as raw bytes. It must stay in the namespace of
// the struct, because it is found by argument-dependent lookup.
void PrintTo(const TFailureCase& c, std::ostream* os) { *os << c.Name; }

class DeviceKivRemoteFailureTest : public DeviceKivRemoteTest, public ::testing::WithParamInterface<TFailureCase> {};

TEST_P(DeviceKivRemoteFailureTest, PollFailsWithTheText) {
    // Runs before the remote exists, so the failure already meets the first poll, with no earlier
    // values or structure in place.
    GetParam().Arrange(*FSource);
    auto remote = NewTCPRemote(GetParam().TechNumber);
    Poll(*remote);
    EXPECT_TRUE(remote->Error);
    EXPECT_EQ(remote->ErrorString, GetParam().Error);
}

INSTANTIATE_TEST_SUITE_P(
    Table, DeviceKivRemoteFailureTest,
    ::testing::Values(
        TFailureCase{"UnknownDevice", [](auto&) {}, "99999999", "Device not found!"},
        TFailureCase{"Stopped", [](auto& d) { d.Polled = false; }, CSourceTechNumber, "Remote device is stopped!"},
        TFailureCase{"Inactive", [](auto& d) { d.Active = false; }, CSourceTechNumber, "Remote device is inactive!"},
        TFailureCase{"RemoteError",
                     [](auto& d) {
                         // Both fields are set because the text is what travels: the source's own
                         // message must appear unchanged on the remote device, whereas the rows
                         // above yield fixed texts.
                         d.Error = true;
                         d.ErrorString = "Sensor failure!";
                     },
                     CSourceTechNumber, "Sensor failure!"}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST_F(DeviceKivRemoteTest, UnreachableCopyIsAConnectionError) {
    auto remote = NewTCPRemote();
    // Nothing listens on this port, so the connection itself fails and no answer is ever parsed.
    static_cast<TCommunicationTerminalKivEthernet&>(*remote->CommunicationTerminal).Port = FreeLoopbackPort();
    Poll(*remote);
    EXPECT_TRUE(remote->Error);
    EXPECT_EQ(remote->ErrorString, "Error connecting to remote computer!");
    EXPECT_FALSE(remote->Initialized());
}

// One row of the answer table: the raw line sent back to the first request and the text the device
// must then show.
struct TAnswerCase {
    const char* Name;
    const char* Answer;
    const char* Error;
};
void PrintTo(const TAnswerCase& c, std::ostream* os) { *os << c.Name; }

class DeviceKivRemoteAnswerTest : public DeviceKivRemoteTest, public ::testing::WithParamInterface<TAnswerCase> {};

TEST_P(DeviceKivRemoteAnswerTest, BrokenAnswersFailThePoll) {
    TScriptedLineServer server;
    server.Script({{0, Line(GetParam().Answer)}});
    auto remote = NewTCPRemote();
    static_cast<TCommunicationTerminalKivEthernet&>(*remote->CommunicationTerminal).Port = server.Port();
    Poll(*remote);
    EXPECT_TRUE(remote->Error);
    EXPECT_EQ(remote->ErrorString, GetParam().Error);
    // A rejected answer must not count as the first successful poll, so the device stays
    // uninitialized.
    EXPECT_FALSE(remote->Initialized());
}

// Well-formed JSON of the wrong shape is reported like text that is no JSON at all: an array at
// the top, no success field, a failure without an error text, or data that is a number. Only a
// failure that brings its own error text is passed on word for word.
INSTANTIATE_TEST_SUITE_P(
    Table, DeviceKivRemoteAnswerTest,
    ::testing::Values(TAnswerCase{"NotJSON", "hello", "Invalid JSON!"},
                      TAnswerCase{"TopLevelArray", "[{\"success\":true}]", "Invalid JSON!"},
                      TAnswerCase{"NoSuccess", "{\"data\":{}}", "Invalid JSON!"},
                      TAnswerCase{"FailureWithoutError", "{\"success\":false}", "Invalid JSON!"},
                      TAnswerCase{"DataNotObject", "{\"success\":true,\"data\":5}", "Invalid JSON!"},
                      TAnswerCase{"ServerError", "{\"success\":false,\"error\":\"Device access not allowed!\"}",
                                  "Device access not allowed!"}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST_F(DeviceKivRemoteTest, ParameterRemovedOnTheRemoteIsNotFoundAndTheStructureChanged) {
    auto remote = NewTCPRemote();
    Poll(*remote);
    ASSERT_TRUE(remote->Initialized());
    {
        // The server may read this device while the test edits it, so the edit is made under the
        // device lock. The block releases the lock before Poll has the same device read again.
        TDeviceLock lock(*FSource);
        auto& parameters = FSource->Channels[0]->Parameters;
        // Index 2 of the first channel is parameter 0xA13.
        parameters.erase(parameters.begin() + 2);
    }
    Poll(*remote);
    EXPECT_FALSE(remote->Error) << remote->ErrorString;
    TMeasuredParameter* removed = Local(*remote, 0xA13);
    // The local parameter is not deleted when its source disappears. It stays and carries the
    // error, while the device only gets a warning and its neighbours keep their values.
    ASSERT_NE(removed, nullptr);
    EXPECT_TRUE(removed->Error);
    EXPECT_EQ(removed->ErrorString, CDataNotFound);
    EXPECT_EQ(remote->WarningString, CStructureChanged);
    EXPECT_FALSE(Local(*remote, 0xA11)->Error);
    EXPECT_DOUBLE_EQ(DoubleValue(*remote, 0xA11), 21.5);
}

TEST_F(DeviceKivRemoteTest, ChannelAddedOnTheRemoteWarnsUntilTheStructureCommand) {
    auto remote = NewTCPRemote();
    Poll(*remote);
    {
        TDeviceLock lock(*FSource);
        // The first GUID fields give the ids the remote will see: 0xC0C3 for the channel and 0xC31
        // for its parameter.
        auto* added = FSource->AddChannel("Новый", StringToGUID("{0000C0C3-0000-4000-8000-0000000000B3}"));
        FSource->AddInteger(added, "Счётчик", StringToGUID("{00000C31-0000-4000-8000-000000000007}"));
    }
    Poll(*remote);
    EXPECT_FALSE(remote->Error);
    EXPECT_EQ(remote->WarningString, CStructureChanged);
    // The poll notices the new channel but does not add it; that is left to the command below.
    EXPECT_EQ(remote->Channels.size(), 2u);

    remote->SynchronizeStructureMenuItemClick();
    ASSERT_EQ(remote->Channels.size(), 3u);
    EXPECT_EQ(remote->Channels[2]->Name, "Новый");
    EXPECT_NE(dynamic_cast<TMeasuredIntegerParameter*>(Local(*remote, 0xC31)), nullptr);
    EXPECT_EQ(FInteraction.Messages(), (std::vector<std::string>{"Device structure successfully synchronized"}));
    // Journal entries pass through a queue, so the test waits for it before reading the texts.
    ASSERT_TRUE(JournalSettled());
    // Set only by an entry that contains both the fixed wording and the name of the remote device;
    // either one alone is not enough.
    bool journalled = false;
    for (const auto& text : JournalTexts())
        journalled |= Contains(text, "were synchronized with its remote prototype") && Contains(text, "Удалённый котёл");
    EXPECT_TRUE(journalled);

    // The structures match again, so this poll clears the warning and the new parameter receives
    // its value without an error.
    Poll(*remote);
    EXPECT_EQ(remote->WarningString, "");
    EXPECT_FALSE(Local(*remote, 0xC31)->Error);
}

TEST_F(DeviceKivRemoteTest, StructureCommandFailuresRaiseTheirTexts) {
    // An unknown number, which a poll reports as "Device not found!", comes out of the structure
    // command as "Invalid JSON!".
    auto remote = NewTCPRemote("99999999");
    EXPECT_THROW(
        {
            try {
                remote->SynchronizeStructureMenuItemClick();
            } catch (const Exception& e) {
                EXPECT_STREQ(e.what(), "Invalid JSON!");
                // Rethrown after its text has been checked, because the surrounding EXPECT_THROW
                // must still see the exception and its type.
                throw;
            }
        },
        Exception);
    static_cast<TCommunicationTerminalKivEthernet&>(*remote->CommunicationTerminal).Port = FreeLoopbackPort();
    try {
        remote->SynchronizeStructureMenuItemClick();
        // Reached only when the command returns normally, which would otherwise let the test pass
        // unnoticed.
        ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "Error connecting to remote computer!");
    }
    // The success message belongs to a finished synchronization; both failures above must leave
    // the user without it.
    EXPECT_TRUE(FInteraction.Messages().empty());
}

TEST_F(DeviceKivRemoteTest, InactiveAndDormantRemoteElementsAreDormantHere) {
    auto remote = NewTCPRemote();
    Poll(*remote);
    {
        TDeviceLock lock(*FSource);
        // Two different causes on the source, an inactive parameter and a dormant channel, both
        // end as Dormant on the remote. They are set after the first poll, so they have to arrive
        // with the values document.
        SourceParameter(0xA12)->Active = false;
        FSource->Channels[1]->Dormant = true;
    }
    Poll(*remote);
    EXPECT_FALSE(remote->Error);
    TMeasuredParameter* counter = Local(*remote, 0xA12);
    EXPECT_TRUE(counter->Dormant);
    // The inactive parameter says why it is dormant. The channel, already dormant at its source,
    // passes the state on without a text.
    EXPECT_EQ(counter->WarningString, "Remote parameter is inactive!");
    EXPECT_TRUE(remote->Channels[1]->Dormant);
    EXPECT_EQ(remote->Channels[1]->WarningString, "");
    EXPECT_FALSE(remote->Channels[0]->Dormant);
}

TEST_F(DeviceKivRemoteTest, MissingValueIsAnInvalidValue) {
    auto remote = NewTCPRemote();
    Poll(*remote);
    // JSON has no NaN, so this reading cannot arrive as a number. The fault stays with the one
    // parameter; the device and the next parameter remain free of errors.
    static_cast<TMeasuredDoubleParameter*>(SourceParameter(0xA11))->Value = std::nan("");
    Poll(*remote);
    EXPECT_FALSE(remote->Error);
    EXPECT_TRUE(Local(*remote, 0xA11)->Error);
    EXPECT_EQ(Local(*remote, 0xA11)->ErrorString, "Invalid value!");
    EXPECT_FALSE(Local(*remote, 0xA12)->Error);
}

TEST_F(DeviceKivRemoteTest, SynchronizeStructureTakesKnownTypesOnly) {
    auto remote = NewTCPRemote();
    // Text that is no JSON, and JSON that is no object, are refused by return value, and the
    // device stays uninitialized.
    EXPECT_FALSE(remote->SynchronizeStructure("not json"));
    EXPECT_FALSE(remote->SynchronizeStructure("[1,2]"));
    EXPECT_FALSE(remote->Initialized());
    // Of the five parameters only ids 1 and 4 survive: the others have an unknown type, no type or
    // no id. Of the five channel entries only id 7 survives: -1 is negative, 4294967296 is one
    // more than a 32-bit id can hold, one entry is a string and one has no id. Bad entries are
    // skipped without failing the call.
    ASSERT_TRUE(remote->SynchronizeStructure(
        R"({"channels":[{"id":7,"parameters":[
            {"id":1,"type":"integer","name":"N","units":"шт"},
            {"id":2,"type":"text","name":"S"},
            {"id":3,"name":"untyped"},
            {"id":4,"type":"double","decimal":2147483647},
            {"type":"double","name":"no id"}]},
          {"id":-1,"name":"bad id"}, {"id":4294967296}, "channel", {"name":"no id"}]})"));
    EXPECT_TRUE(remote->Initialized());
    ASSERT_EQ(remote->Channels.size(), 1u);
    // The channel came without a name and gets one made from its position.
    EXPECT_EQ(remote->Channels[0]->Name, "Channel 1");
    ASSERT_EQ(remote->Channels[0]->Parameters.size(), 2u);
    auto* integer = dynamic_cast<TMeasuredIntegerParameter*>(Local(*remote, 1));
    ASSERT_NE(integer, nullptr);
    EXPECT_EQ(integer->Units, "шт");
    auto* decimal = dynamic_cast<TMeasuredDoubleParameter*>(Local(*remote, 4));
    ASSERT_NE(decimal, nullptr);
    // The document asked for 2147483647 decimals; the value is limited before it is stored.
    EXPECT_LE(decimal->Decimal, 15);

    // An existing parameter keeps its class and is renamed; nothing is removed.
    ASSERT_TRUE(remote->SynchronizeStructure(R"({"channels":[{"id":7,"name":"Seven","parameters":[
        {"id":1,"type":"double","name":"Renamed"}]}]})"));
    EXPECT_EQ(remote->Channels[0]->Name, "Seven");
    EXPECT_NE(dynamic_cast<TMeasuredIntegerParameter*>(Local(*remote, 1)), nullptr);
    EXPECT_EQ(Local(*remote, 1)->Name, "Renamed");
    // Parameter 4 is absent from the second document and is still there.
    EXPECT_EQ(remote->Channels[0]->Parameters.size(), 2u);
}

// A peer's names with line breaks must not add lines to the device file: the reloaded device
// has the same sections and keys, with the names cleaned of control characters.
TEST_F(DeviceKivRemoteTest, NamesWithLineBreaksCannotInjectIntoTheDeviceFile) {
    auto remote = NewTCPRemote();
    ASSERT_TRUE(remote->SynchronizeStructure(R"({"channels":[{"id":7,"name":"Boiler","parameters":[
        {"id":1,"type":"double","name":"T","symbol":"t","units":"C","description":"d"}]}]})"));
    // Sections with their keys but without values: the values are meant to change, the set of
    // lines is not.
    std::vector<std::pair<std::string, std::vector<std::string>>> before;
    {
        // A separate block, so this reader of the file is gone before the second synchronization.
        TMemIniFile ini(remote->ConfigFile());
        for (const auto& section : ini.ReadSections()) before.emplace_back(section, ini.ReadSection(section));
    }
    // The same channel and parameter ids as before, so this is a pure renaming. The texts imitate
    // keys and section headers of the device file, after \n, after \r\n and after a lone \r.
    ASSERT_TRUE(remote->SynchronizeStructure(R"({"channels":[{"id":7,
        "name":"Boiler\nActive=0\n[Channel1]\nFormula=1\r\n",
        "parameters":[{"id":1,"type":"double","name":"T\n[Parameter9]","symbol":"t\rActive=0",
                       "units":"C\u0000\u001b","description":"d\nActive=0"}]}]})"));
    auto loaded = TDevice::LoadDevice(remote->ConfigFile());
    TMemIniFile ini(remote->ConfigFile());
    std::vector<std::pair<std::string, std::vector<std::string>>> after;
    for (const auto& section : ini.ReadSections()) after.emplace_back(section, ini.ReadSection(section));
    EXPECT_EQ(after, before);
    ASSERT_EQ(loaded->Channels.size(), 1u);
    // If the line break in the name had reached the file, the text after it would have been read
    // as the key Active=0 and switched the channel off.
    EXPECT_TRUE(loaded->Channels[0]->Active);
    // A line break inside the name becomes a space and the one at its end disappears, so the name
    // remains a single line.
    EXPECT_EQ(loaded->Channels[0]->Name, "Boiler Active=0 [Channel1] Formula=1");
    const TParameter* parameter = TDeviceKivRemote::FindMeasuredParameterByID(*loaded, 1);
    ASSERT_NE(parameter, nullptr);
    EXPECT_EQ(parameter->Name, "T [Parameter9]");
    EXPECT_EQ(parameter->Symbol, "t Active=0");
    EXPECT_EQ(parameter->Description, "d Active=0");
}

TEST_F(DeviceKivRemoteTest, ClassRecordMenusAndInterfaces) {
    auto remote = NewTCPRemote();
    const TDeviceType type = TDeviceKivRemote::ClassDeviceType();
    EXPECT_EQ(type.Identifier, StringToGUID("{18D6A374-A751-461E-BC65-E6E8472578C5}"));
    EXPECT_EQ(type.CommunicationTerminals,
              (std::vector<std::string>{"TCommunicationTerminalKivEthernet", "TCommunicationTerminalKivMQTT"}));
    // The class must be registered under this identifier to be found by it.
    EXPECT_NE(FindDeviceClass(type.Identifier), nullptr);
    EXPECT_TRUE(remote->IsFixed());
    const auto aliases = remote->DeviceAliases();
    ASSERT_EQ(aliases.size(), 1u);

    ASSERT_NE(remote->SynchronizeStructureMenuItem(), nullptr);
    EXPECT_EQ(remote->SynchronizeStructureMenuItem()->Caption, "Synchronize device structure");
    EXPECT_EQ(remote->SynchronizeStructureMenuItem()->ImageIndex, 8);
    EXPECT_EQ(remote->SynchronizeStatisticMenuItem()->Caption, "Synchronize statistics");
    EXPECT_EQ(remote->SynchronizeStatisticMenuItem()->ImageIndex, 7);
    remote->DeviceControlPopupMenu->Popup();
    EXPECT_TRUE(remote->SynchronizeStatisticMenuItem()->Visible);
    // The terminal is replaced on the living device, so Popup is called once more before
    // visibility is read. Statistics are offered with the Ethernet terminal only, the structure
    // command with both kinds.
    remote->CommunicationTerminal = std::make_shared<TCommunicationTerminalKivMQTT>();
    remote->DeviceControlPopupMenu->Popup();
    EXPECT_FALSE(remote->SynchronizeStatisticMenuItem()->Visible);
    EXPECT_TRUE(remote->SynchronizeStructureMenuItem()->Visible);

    EXPECT_NO_THROW(remote->CommunicationTerminalKivMQTT());
    try {
        // The typed accessors throw when the device holds the other kind of terminal instead of
        // returning null, so a caller needs no check of its own.
        remote->CommunicationTerminalKivEthernet();
        ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "Invalid communication interface!");
    }
    // A plain base terminal is neither of the two supported kinds, so reading must fail with an
    // exception.
    remote->CommunicationTerminal = std::make_shared<TCommunicationTerminal>();
    EXPECT_THROW(remote->ReadDevice(), Exception);
}

// --- Export back to the broker ------------------------------------------------------------------

struct TExportCase {
    const char* Name;
    const char* Host;
    uint16_t Port;
    // The expected answer: false only if both host and port equal those of the exporter.
    bool Allowed;
};
void PrintTo(const TExportCase& c, std::ostream* os) { *os << c.Name; }

class DeviceKivRemoteExportTest : public DeviceKivRemoteTest, public ::testing::WithParamInterface<TExportCase> {};

TEST_P(DeviceKivRemoteExportTest, ADeviceReadFromTheExportersBrokerIsNotPublishedBack) {
    GMQTTExporter = std::make_unique<TMQTTExporter>();
    // Nothing is polled or published here, only settings are compared, so no broker has to exist
    // at this address.
    GMQTTExporter->Host = "10.0.0.9";
    GMQTTExporter->Port = 1883;
    auto terminal = std::make_shared<TCommunicationTerminalKivMQTT>();
    terminal->Host = GetParam().Host;
    terminal->Port = GetParam().Port;
    auto remote = NewRemote(terminal);
    EXPECT_EQ(remote->MQTTDataExportAllowed(), GetParam().Allowed);
    GMQTTExporter.reset();
    // Without an exporter the answer is true for every row, also for the one with the same broker.
    // The reset above also leaves no global exporter behind for later tests.
    EXPECT_TRUE(remote->MQTTDataExportAllowed());
}

// A different port on the same host is another broker, and so is a different host text with the
// same port.
INSTANTIATE_TEST_SUITE_P(Table, DeviceKivRemoteExportTest,
                         ::testing::Values(TExportCase{"SameBroker", "10.0.0.9", 1883, false},
                                           TExportCase{"OtherPort", "10.0.0.9", 1884, true},
                                           TExportCase{"OtherHost", "10.0.0.8", 1883, true},
                                           TExportCase{"HostTextDiffers", "broker", 1883, true}),
                         [](const auto& info) { return std::string(info.param.Name); });

// --- Through a broker --------------------------------------------------------------------------

class DeviceKivRemoteMQTTTest : public TRemoteCopyTest {
protected:
    static void SetUpTestSuite() {
        // A fatal failure only leaves this function, so broker stays null; SetUp then has to stop
        // the individual tests.
        ASSERT_TRUE(TMosquittoBroker::Installed()) << "mosquitto is needed: apt-get install mosquitto mosquitto-clients";
        broker = std::make_unique<TMosquittoBroker>();
    }
    static void TearDownTestSuite() { broker.reset(); }
    void SetUp() override {
        TRemoteCopyTest::SetUp();
        // A fatal failure in SetUp makes googletest skip the test body, which would otherwise
        // dereference the null broker.
        if (!broker) GTEST_FAIL() << "no broker";
        static int counter = 0;
        // The broker is shared by the suite and keeps retained documents, so every test needs its
        // own topic. The running counter separates the tests; the time is added to it.
        FTechNumber = "M" + std::to_string(++counter) + "-" + std::to_string(SteadyNowMs());
    }
    // What the other copy's exporter would leave on the broker.
    bool PublishRetained(const std::string& document) {
        // Retained (-r), because the remote subscribes only after the publication. With quality of
        // service 1 the program waits for the broker's acknowledgement, so exit code 0 means that
        // the document has arrived there.
        return RunProgram({"mosquitto_pub", "-h", "127.0.0.1", "-p", std::to_string(broker->PlainPort()), "-r", "-q",
                           "1", "-t", "VARNO/" + FTechNumber + "/full", "-m", document},
                          5000)
                   .ExitCode == 0;
    }
    std::unique_ptr<TDeviceKivRemote> NewMQTTRemote(uint16_t port) {
        auto terminal = std::make_shared<TCommunicationTerminalKivMQTT>();
        terminal->Host = "127.0.0.1";
        terminal->Port = port;
        terminal->TechNumber = FTechNumber;
        // Limits how long a poll waits for the first document when none comes.
        terminal->FirstDocumentTimeout = 2000ms;
        return NewRemote(terminal);
    }

    static inline std::unique_ptr<TMosquittoBroker> broker;
    std::string FTechNumber;
};

TEST_F(DeviceKivRemoteMQTTTest, PublishedDocumentIsReadAsTheDevicesValues) {
    ASSERT_TRUE(PublishRetained(FullJSON(*FSource)));
    auto remote = NewMQTTRemote(broker->PlainPort());
    // Polling over MQTT is bracketed by OnStartPoll and OnEndPoll in these tests, which the TCP
    // tests do without.
    remote->OnStartPoll();
    Poll(*remote);
    remote->OnEndPoll();
    ASSERT_FALSE(remote->Error) << remote->ErrorString;
    EXPECT_TRUE(remote->Initialized());
    // A fixed time in milliseconds carried by the document, not the moment at which it was
    // received.
    EXPECT_EQ(remote->CurrentDataTimestamp(), 1'765'700'000'000);
    EXPECT_EQ(remote->Parameters().size(), 6u);
    EXPECT_DOUBLE_EQ(DoubleValue(*remote, 0xA11), 21.5);
    EXPECT_EQ(IntegerValue(*remote, 0xB22), -7);
    // Newer than a poll period: the poll cycle warns that the data is old.
    EXPECT_TRUE(Contains(remote->WarningString, "Data from")) << remote->WarningString;
}

TEST_F(DeviceKivRemoteMQTTTest, DocumentWithoutTimestampIsRefused) {
    FSource->Polled = false;
    // A poll with Polled switched off leaves the source without a time for its data, so the
    // document published next has no timestamp.
    FSource->Poll(0);
    ASSERT_TRUE(PublishRetained(FullJSON(*FSource)));
    auto remote = NewMQTTRemote(broker->PlainPort());
    remote->OnStartPoll();
    Poll(*remote);
    remote->OnEndPoll();
    EXPECT_TRUE(remote->Error);
    EXPECT_EQ(remote->ErrorString, "Timestamp not found!");
    // The document does contain the structure, but it is refused as a whole and nothing is built
    // from it.
    EXPECT_FALSE(remote->Initialized());
}

TEST_F(DeviceKivRemoteMQTTTest, NoBrokerIsAReceiveErrorAndTheClientsErrorIsJournalled) {
    auto remote = NewMQTTRemote(FreeLoopbackPort());
    // No document can come from a port without a broker, so the wait is cut from 2000 ms to 300
    // ms.
    static_cast<TCommunicationTerminalKivMQTT&>(*remote->CommunicationTerminal).FirstDocumentTimeout = 300ms;
    remote->OnStartPoll();
    Poll(*remote);
    EXPECT_TRUE(remote->Error);
    EXPECT_EQ(remote->ErrorString, "Error receiving data from MQTT broker!");
    // The client's own error reaches the journal separately from the poll's error and possibly
    // later, so the main-thread queue is pumped for up to 5 s. OnEndPoll follows only afterwards,
    // so polling is not ended while the entry is awaited.
    const bool journalled = PumpUntil(
        [&] {
            for (const auto& text : JournalTexts())
                if (Contains(text, "An error occurred in MQTT client")) return true;
            return false;
        },
        5000);
    remote->OnEndPoll();
    EXPECT_TRUE(journalled);
}

TEST_F(DeviceKivRemoteMQTTTest, StructureCommandReadsTheRetainedDocument) {
    ASSERT_TRUE(PublishRetained(FullJSON(*FSource)));
    auto remote = NewMQTTRemote(broker->PlainPort());
    // Called without OnStartPoll: the command has to fetch the retained document on its own,
    // outside of polling.
    remote->SynchronizeStructureMenuItemClick();
    EXPECT_TRUE(remote->Initialized());
    EXPECT_EQ(remote->Parameters().size(), 6u);
    EXPECT_EQ(FInteraction.Messages(), (std::vector<std::string>{"Device structure successfully synchronized"}));
}

}  // namespace
}  // namespace varno::test
