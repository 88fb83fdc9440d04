// The e-mail client against real SMTP peers on loopback: aiosmtpd plain, with STARTTLS, with
// implicit TLS and login, and a raw-socket peer that fails in the ways servers fail.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <nlohmann/json.hpp>

#include "core/PathsUnit.h"
#include "notifications/clients/SMTPClientUnit.h"
#include "tests/sim/SMTPPeers.h"
#include "tests/support/TempFolder.h"

namespace varno::test {
namespace {

using json = nlohmann::json;

// Sends mail through the client to peers on loopback and checks both ends: what the client raises
// and reports, and what the peer received. The server process returns its mails as JSON with the
// bodies in hex, so they can be compared byte for byte; the fault peer reports its sessions,
// messages and commands instead. A peer is started first, because TClientForPeer needs its port,
// and an attempted transfer is expected to call back with true and then false, delivered or not.
// TLS modes, faults and logins are tables run by parameterized tests. The last tests use no
// network and check how the settings are saved and loaded.
std::string FromHex(const std::string& hex) {
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out += char(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

json Mail(const TSMTPServerProcess& server) {
    return json::parse(server.MailJSON());
}

// Headers come as name and value pairs; the first one with exactly this spelling wins. A missing
// header gives an empty string, which is why comparing with "" below means that the header is
// absent.
std::string Header(const json& message, const std::string& name) {
    for (const auto& h : message["headers"])
        if (h[0] == name) return h[1];
    return {};
}

// A client for the peer, recording its callback calls.
struct TClientForPeer {
    TSMTPClient Client;
    std::vector<bool> Calls;
    explicit TClientForPeer(uint16_t port, TIdUseTLS tls = TIdUseTLS::utNoTLSSupport) {
        Client.Server = "127.0.0.1";
        Client.Port = port;
        Client.IdUseTLS = tls;
        // A display name with an address: the envelope takes only the address, while the From
        // header carries both.
        Client.Email = "Котельная <boiler@plant.test>";
        // The callback holds this object's address, so a TClientForPeer must stay where it was
        // created; a copy's client would go on recording into the first object.
        Client.NotificationInProcessCallback = [this](bool busy) { Calls.push_back(busy); };
    }
};

TEST(SMTPClientTest, APlainMailArrivesWithItsSubjectHeadersAndCRLFLines) {
    TTempFolder folder;
    TSMTPServerProcess server(folder.Path(), TSMTPPeerKind::Plain);
    ASSERT_TRUE(server.Ok());
    TClientForPeer peer(server.Port());
    // An encoded word in a mail header may have at most 75 characters, so this subject has to be
    // split over several, and the peer must get the same text after joining them.
    const std::string subject = "Оповещение от Varno Scopia: очень длинная тема, которая не поместится в одно слово";
    peer.Client.SendEmail({"a@plant.test"}, subject, {"Котёл {00012345}", "---", "Котёл: Ошибка!"});
    EXPECT_EQ(peer.Calls, (std::vector<bool>{true, false}));
    const json mail = Mail(server);
    ASSERT_EQ(mail.size(), 1u);
    EXPECT_EQ(mail[0]["subject"], subject);
    EXPECT_EQ(mail[0]["content_type"], "text/plain; charset=utf-8");
    EXPECT_EQ(mail[0]["mail_from"], "boiler@plant.test");
    EXPECT_NE(Header(mail[0], "Date"), "");
    // The part after the @ is the domain of the sender's address.
    EXPECT_NE(Header(mail[0], "Message-ID").find("@plant.test>"), std::string::npos);
    // Only the display name is encoded; the address stays readable, as mail servers and clients
    // need it.
    EXPECT_EQ(Header(mail[0], "From"), "=?UTF-8?B?0JrQvtGC0LXQu9GM0L3QsNGP?= <boiler@plant.test>");
    ASSERT_EQ(mail[0]["parts"].size(), 1u);
    // The lines are joined with CRLF, and none follows the last one.
    EXPECT_EQ(FromHex(mail[0]["parts"][0]["payload_hex"]), "Котёл {00012345}\r\n---\r\nКотёл: Ошибка!");
}

TEST(SMTPClientTest, AttachmentsMakeOneMultipartMailByteForByte) {
    TTempFolder folder;
    TSMTPServerProcess server(folder.Path(), TSMTPPeerKind::Plain);
    ASSERT_TRUE(server.Ok());
    TClientForPeer peer(server.Port());
    std::string binary;
    // 7 and 256 have no common factor, so every run of 256 steps yields each byte value once. The
    // 5000 bytes therefore contain zeros, lone CRs and lone LFs, which a text-like transfer would
    // change.
    for (int i = 0; i < 5000; ++i) binary += char(i * 7 % 256);
    // A line of a lone dot must survive the end-of-data marker.
    const std::string csv = "Время;T\r\n.\r\n14.12.2026 10:00;23,5\r\n";
    peer.Client.SendEmail({"a@plant.test"}, "Отчёт", {"См. вложения"},
                          {{csv, "отчёт.csv"}, {binary, "chart.png"}});
    const json mail = Mail(server);
    ASSERT_EQ(mail.size(), 1u);
    // Only the beginning is compared, because the boundary parameter follows the type.
    EXPECT_EQ(mail[0]["content_type"].get<std::string>().rfind("multipart/mixed", 0), 0u);
    const auto& parts = mail[0]["parts"];
    // The text comes first, then the attachments in the order in which they were passed.
    ASSERT_EQ(parts.size(), 3u);
    EXPECT_EQ(parts[0]["content_type"], "text/plain; charset=utf-8");
    EXPECT_EQ(FromHex(parts[0]["payload_hex"]), "См. вложения");
    EXPECT_EQ(parts[1]["filename"], "отчёт.csv");
    EXPECT_EQ(FromHex(parts[1]["payload_hex"]), csv);
    EXPECT_EQ(parts[2]["filename"], "chart.png");
    EXPECT_EQ(FromHex(parts[2]["payload_hex"]), binary);
}

// The client passes the addresses on as given: three entries give three recipients of one mail,
// and the repeated one is not dropped.
TEST(SMTPClientTest, EveryAddressIsARecipientDuplicatesIncluded) {
    TTempFolder folder;
    TSMTPServerProcess server(folder.Path(), TSMTPPeerKind::Plain);
    ASSERT_TRUE(server.Ok());
    TClientForPeer peer(server.Port());
    peer.Client.SendEmail({"a@plant.test", "b@plant.test", "a@plant.test"}, "S", {"x"});
    const json mail = Mail(server);
    ASSERT_EQ(mail.size(), 1u);
    EXPECT_EQ(mail[0]["rcpt_to"], "a@plant.test, b@plant.test, a@plant.test");
}

TEST(SMTPClientTest, HeaderValuesCarryNoLineBreaks) {
    TTempFolder folder;
    TSMTPServerProcess server(folder.Path(), TSMTPPeerKind::Plain);
    ASSERT_TRUE(server.Ok());
    TClientForPeer peer(server.Port());
    peer.Client.SendEmail({"a@plant.test"}, "Тема\r\nBcc: spy@evil.test", {"x"},
                          {{"data", "a.txt\r\nX-Injected: yes"}});
    const json mail = Mail(server);
    ASSERT_EQ(mail.size(), 1u);
    EXPECT_EQ(Header(mail[0], "Bcc"), "");
    EXPECT_EQ(Header(mail[0], "X-Injected"), "");
    EXPECT_EQ(mail[0]["rcpt_to"], "a@plant.test");
    // CR and LF each turn into one space, hence the two spaces before "Bcc:". The words stay in
    // the subject and do not become a header of their own.
    EXPECT_EQ(mail[0]["subject"], "Тема  Bcc: spy@evil.test");
    // Addresses that would smuggle a header or a command into the envelope are refused before
    // connecting.
    EXPECT_THROW(peer.Client.SendEmail({"a@plant.test>\r\nRCPT TO:<spy@evil.test"}, "S", {"x"}), ESMTPException);
    EXPECT_THROW(peer.Client.SendEmail({"a@plant.test> <spy@evil.test"}, "S", {"x"}), ESMTPException);
    // The sender's address goes through the same check as the recipients, even when the line break
    // sits in its display name.
    peer.Client.Email = "Evil\r\nBcc: spy@evil.test <boiler@plant.test>";
    EXPECT_THROW(peer.Client.SendEmail({"a@plant.test"}, "S", {"x"}), ESMTPException);
    // Still the one mail from the beginning: none of the three refused sends reached the peer.
    EXPECT_EQ(server.MailCount(), 1u);
}

struct TTLSCase {
    const char* Name;
    TSMTPPeerKind Peer;
    TIdUseTLS Mode;
    // Whether the client is given the test certificate as its authority. Without it the peer's
    // certificate can't be verified.
    bool WithCAFile;
    // When false, the send must raise and the peer must hold no mail.
    bool Delivered;
};

void PrintTo(const TTLSCase& c, std::ostream* os) {
    *os << c.Name;
}

class SMTPClientTLSTest : public ::testing::TestWithParam<TTLSCase> {};

// The number of mails is checked on the peer's side as well, because an exception alone would not
// prove that nothing was handed over. The callback pair is the same in both branches, so whoever
// shows a busy state sees it end after a failure too.
TEST_P(SMTPClientTLSTest, DeliversOnlyToAVerifiedServer) {
    const auto& c = GetParam();
    TTempFolder folder;
    TSMTPServerProcess server(folder.Path(), c.Peer);
    ASSERT_TRUE(server.Ok());
    TClientForPeer peer(server.Port(), c.Mode);
    if (c.WithCAFile) peer.Client.CAFile = TTestCertificate::Get().CertFile;
    if (c.Delivered) {
        peer.Client.SendEmail({"a@plant.test"}, "S", {"x"});
        EXPECT_EQ(server.MailCount(), 1u);
    } else {
        EXPECT_THROW(peer.Client.SendEmail({"a@plant.test"}, "S", {"x"}), ESMTPException);
        EXPECT_EQ(server.MailCount(), 0u);
    }
    EXPECT_EQ(peer.Calls, (std::vector<bool>{true, false}));
}

// The two modes with STARTTLS differ when the server does not offer it: utUseExplicitTLS then
// delivers in plain text, whereas utUseRequireTLS fails against the same Plain peer. The rows with
// an unknown authority repeat the TLS setups without the CA file and must deliver nothing.
INSTANTIATE_TEST_SUITE_P(
    Modes, SMTPClientTLSTest,
    ::testing::Values(TTLSCase{"StartTLSRequired", TSMTPPeerKind::StartTLS, TIdUseTLS::utUseRequireTLS, true, true},
                      TTLSCase{"StartTLSWhenOffered", TSMTPPeerKind::StartTLS, TIdUseTLS::utUseExplicitTLS, true, true},
                      TTLSCase{"ImplicitTLS", TSMTPPeerKind::ImplicitTLS, TIdUseTLS::utUseImplicitTLS, true, true},
                      TTLSCase{"StartTLSUnknownAuthority", TSMTPPeerKind::StartTLS, TIdUseTLS::utUseRequireTLS, false, false},
                      TTLSCase{"ImplicitTLSUnknownAuthority", TSMTPPeerKind::ImplicitTLS, TIdUseTLS::utUseImplicitTLS, false, false},
                      TTLSCase{"WhenOfferedWithoutOfferGoesPlain", TSMTPPeerKind::Plain, TIdUseTLS::utUseExplicitTLS, false, true},
                      TTLSCase{"RequiredWithoutOfferFails", TSMTPPeerKind::Plain, TIdUseTLS::utUseRequireTLS, false, false}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(SMTPClientTest, LogsInAndNeverShowsThePassword) {
    TTempFolder folder;
    // Letters outside ASCII make sure that the password reaches the server with its UTF-8 bytes
    // intact.
    const std::string password = "s3cr3t-Пароль";
    TSMTPServerProcess server(folder.Path(), TSMTPPeerKind::ImplicitTLS, "kiv", password);
    ASSERT_TRUE(server.Ok());
    TClientForPeer peer(server.Port(), TIdUseTLS::utUseImplicitTLS);
    peer.Client.CAFile = TTestCertificate::Get().CertFile;
    peer.Client.Authentication = true;
    peer.Client.Username = "kiv";
    peer.Client.Password = password;
    peer.Client.SendEmail({"a@plant.test"}, "S", {"x"});
    EXPECT_EQ(server.MailCount(), 1u);
    ASSERT_FALSE(server.Logins().empty());
    // A login is recorded as the mechanism, the user and the result, separated by spaces; the text
    // before the first space is therefore the mechanism, as in "PLAIN kiv ok".
    EXPECT_NE(server.Logins().back().find(" kiv ok"), std::string::npos);
    // The peer offers CRAM-MD5 too: the login is still the one with user name and password.
    const std::string mechanism = server.Logins().back().substr(0, server.Logins().back().find(' '));
    EXPECT_TRUE(mechanism == "LOGIN" || mechanism == "PLAIN") << server.Logins().back();

    // The wrong password contains the right one, so a single search of the error text finds either
    // of them if it was quoted there.
    peer.Client.Password = "wrong-" + password;
    peer.Client.ReadTimeoutMs = 2000;
    try {
        peer.Client.SendEmail({"a@plant.test"}, "S", {"x"});
        // FAIL records the failure and leaves the test function by returning, so the handler below
        // does not catch it.
        FAIL() << "a refused login must raise";
    } catch (const ESMTPException& e) {
        EXPECT_EQ(std::string(e.what()).find(password), std::string::npos) << e.what();
    }
    // The count has not moved since the accepted login: the refused one delivered nothing.
    EXPECT_EQ(server.MailCount(), 1u);
}

struct TFaultCase {
    const char* Name;
    TSMTPFault Fault;
    // A fragment of the error text.
    const char* Error;
};

void PrintTo(const TFaultCase& c, std::ostream* os) {
    *os << c.Name;
}

class SMTPClientFaultTest : public ::testing::TestWithParam<TFaultCase> {};

// Each fault has to surface as ESMTPException with a telling text, within a bounded time and with
// the callback pair completed.
TEST_P(SMTPClientFaultTest, EndsInAClearException) {
    const auto& c = GetParam();
    TSMTPFaultPeer server(c.Fault);
    TClientForPeer peer(server.Port());
    // The wait for an answer ends first, even on a loaded machine.
    peer.Client.ConnectTimeoutMs = 5000;
    peer.Client.ReadTimeoutMs = 1000;
    const auto start = std::chrono::steady_clock::now();
    try {
        peer.Client.SendEmail({"a@plant.test"}, "S", {"x"});
        FAIL() << "the fault must raise";
    } catch (const ESMTPException& e) {
        EXPECT_NE(std::string(e.what()).find(c.Error), std::string::npos) << e.what();
    }
    // Connecting may take 5 seconds and an answer 1, so 10 leaves room for a slow machine and
    // still catches a client that hangs.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_EQ(peer.Calls, (std::vector<bool>{true, false}));
    // One session only: the client does not try again by itself after a fault.
    EXPECT_EQ(server.Sessions(), 1);
}

// Fragments such as "imeout" leave out the first letter and so match whether or not the word is
// capitalized. "550" is the reply code of the refused recipient, so the server's own answer has to
// be part of the error text.
INSTANTIATE_TEST_SUITE_P(
    Faults, SMTPClientFaultTest,
    ::testing::Values(TFaultCase{"CloseInData", TSMTPFault::CloseInData, "ail"},
                      TFaultCase{"Garbage", TSMTPFault::Garbage, "response"},
                      TFaultCase{"Stall", TSMTPFault::Stall, "imeout"},
                      TFaultCase{"RefusedRecipient", TSMTPFault::RefuseRecipient, "550"}),
    [](const auto& info) { return std::string(info.param.Name); });

struct TLoginCase {
    const char* Name;
    TSMTPFault Peer;
    TIdUseTLS Mode;
    bool Authentication;
    // A fragment of the error text; empty when the message is delivered.
    const char* Error;
    // Whether the peer must have seen an AUTH command, checked apart from the delivery.
    bool LoginSent;
};

void PrintTo(const TLoginCase& c, std::ostream* os) {
    *os << c.Name;
}

class SMTPClientLoginTest : public ::testing::TestWithParam<TLoginCase> {};

// A login never goes out in the clear where TLS was chosen, and a login asked for is never
// skipped.
TEST_P(SMTPClientLoginTest, TheLoginGoesOnlyWhereItWasAskedAndProtected) {
    const auto& c = GetParam();
    TSMTPFaultPeer server(c.Peer);
    TClientForPeer peer(server.Port(), c.Mode);
    peer.Client.Authentication = c.Authentication;
    peer.Client.Username = "kiv";
    peer.Client.Password = "s3cr3t";
    peer.Client.ReadTimeoutMs = 5000;
    // An empty fragment selects the branch that expects delivery; otherwise the send has to raise
    // and the peer must have taken no message.
    if (*c.Error) {
        try {
            peer.Client.SendEmail({"a@plant.test"}, "S", {"x"});
            FAIL() << "the send must fail";
        } catch (const ESMTPException& e) {
            EXPECT_NE(std::string(e.what()).find(c.Error), std::string::npos) << e.what();
        }
        EXPECT_EQ(server.Messages(), 0);
    } else {
        peer.Client.SendEmail({"a@plant.test"}, "S", {"x"});
        EXPECT_EQ(server.Messages(), 1);
    }
    const auto commands = server.Commands();
    // Looks at what actually went over the wire: in the rows that end in an error, AUTH must not
    // have been sent before the client gave up. The comparison turns the count into yes or no, so
    // the number of AUTH commands does not matter.
    EXPECT_EQ(std::count(commands.begin(), commands.end(), "AUTH") > 0, c.LoginSent)
        << ::testing::PrintToString(commands);
    EXPECT_EQ(peer.Calls, (std::vector<bool>{true, false}));
}

// The first four rows use a peer that offers a login but no STARTTLS. Both modes with STARTTLS
// refuse to log in there, while the one that takes it when offered still delivers if no login is
// asked for. With utNoTLSSupport the login is sent. The last two rows use a peer without AUTH:
// asking for a login is then an error, and not asking for one delivers.
INSTANTIATE_TEST_SUITE_P(
    Cases, SMTPClientLoginTest,
    ::testing::Values(
        TLoginCase{"WhenOfferedWithLoginAndNoOffer", TSMTPFault::LoginWithoutSTARTTLS, TIdUseTLS::utUseExplicitTLS, true,
                   "STARTTLS", false},
        TLoginCase{"RequiredWithLoginAndNoOffer", TSMTPFault::LoginWithoutSTARTTLS, TIdUseTLS::utUseRequireTLS, true,
                   "STARTTLS", false},
        TLoginCase{"WhenOfferedWithoutLoginGoesPlain", TSMTPFault::LoginWithoutSTARTTLS, TIdUseTLS::utUseExplicitTLS,
                   false, "", false},
        TLoginCase{"NoTLSLogsInAsBefore", TSMTPFault::LoginWithoutSTARTTLS, TIdUseTLS::utNoTLSSupport, true, "", true},
        TLoginCase{"LoginAskedButNotOffered", TSMTPFault::NoLogin, TIdUseTLS::utNoTLSSupport, true, "(AUTH)", false},
        TLoginCase{"NoLoginAskedNoneOffered", TSMTPFault::NoLogin, TIdUseTLS::utNoTLSSupport, false, "", false}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(SMTPClientTest, AServerThatIsDownRaisesAndAnAbortedClientSendsNothing) {
    // Nothing listens on a free port, so the connection itself fails.
    TClientForPeer peer(FreeLoopbackPort());
    EXPECT_THROW(peer.Client.SendEmail({"a@plant.test"}, "S", {"x"}), ESMTPException);
    EXPECT_EQ(peer.Calls, (std::vector<bool>{true, false}));
    // An empty list of recipients is an error, not a send that quietly does nothing.
    EXPECT_THROW(peer.Client.SendEmail({}, "S", {"x"}), ESMTPException);

    TTempFolder folder;
    TSMTPServerProcess server(folder.Path(), TSMTPPeerKind::Plain);
    ASSERT_TRUE(server.Ok());
    TClientForPeer aborted(server.Port());
    // The abort comes before the send and still applies to it: a client that was aborted refuses
    // transfers that start later.
    aborted.Client.AbortTransfers();
    EXPECT_THROW(aborted.Client.SendEmail({"a@plant.test"}, "S", {"x"}), ESMTPException);
    EXPECT_EQ(server.MailCount(), 0u);
}

TEST(SMTPClientTest, TheFileIsRewrittenWholeWithMode0660) {
    TPortableFolder folder;
    TSMTPClient client;
    client.Server = "smtp.plant.test";
    client.Port = 587;
    client.IdUseTLS = TIdUseTLS::utUseRequireTLS;
    client.Email = "boiler@plant.test";
    client.Authentication = true;
    client.Username = "kiv";
    client.Password = "pass";
    for (const char* name : {"A", "B", "C"}) {
        client.EmailRecipientsLists.push_back(std::make_unique<TEmailRecipients>());
        client.EmailRecipientsLists.back()->Name = name;
        client.EmailRecipientsLists.back()->Emails = {std::string(name) + "@plant.test"};
    }
    client.SaveSMTPClient();
    const std::string file = TSMTPClient::SMTPClientConfigFile();
    struct stat info{};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    // The mask removes the file type bits. Owner and group may read and write, and others get
    // nothing, since the password is stored in here.
    EXPECT_EQ(info.st_mode & 0777, 0660u);
    TMemIniFile written(file);
    // CAFile is still empty and has no key at all; the second save sets it, and it is then read
    // back.
    EXPECT_EQ(written.ReadSection("SMTPClient"),
              (std::vector<std::string>{"Server", "Port", "IdUseTLS", "Email", "Authentication", "Username", "Password"}));

    // Three lists become two. If saving merged into the old file, a section EmailRecipientsList2
    // would remain and bring a list back on the next load.
    client.EmailRecipientsLists.erase(client.EmailRecipientsLists.begin());
    client.CAFile = "/etc/plant-ca.pem";
    client.SaveSMTPClient();
    TMemIniFile rewritten(file);
    EXPECT_EQ(rewritten.ReadSections(),
              (std::vector<std::string>{"SMTPClient", "EmailRecipientsList0", "EmailRecipientsList1"}));
    EXPECT_EQ(rewritten.ReadString("EmailRecipientsList0", "Name", ""), "B");

    TSMTPClient loaded;
    loaded.LoadSMTPClient();
    EXPECT_EQ(loaded.Server, "smtp.plant.test");
    EXPECT_EQ(loaded.Port, 587);
    EXPECT_EQ(loaded.IdUseTLS, TIdUseTLS::utUseRequireTLS);
    EXPECT_TRUE(loaded.Authentication);
    EXPECT_EQ(loaded.Password, "pass");
    EXPECT_EQ(loaded.CAFile, "/etc/plant-ca.pem");
    ASSERT_EQ(loaded.EmailRecipientsLists.size(), 2u);
    // After the erase index 1 is C, which had index 2 in the first save. Looking it up by GUID
    // shows that references to a list outlast the renumbering.
    const TGUID c = client.EmailRecipientsLists[1]->GUID();
    ASSERT_NE(loaded.FindEmailRecipients(c), nullptr);
    EXPECT_EQ(loaded.FindEmailRecipients(c)->Emails, (std::vector<std::string>{"C@plant.test"}));
}

TEST(SMTPClientTest, LoadingKeepsCurrentValuesAndTakesTheLowByteOfIdUseTLS) {
    TPortableFolder folder;
    TSMTPClient missing;
    // There is no file yet: loading does not fail and leaves the initial values.
    missing.LoadSMTPClient();
    EXPECT_EQ(missing.Server, "");
    EXPECT_EQ(missing.Port, 0);
    TMemIniFile ini(TSMTPClient::SMTPClientConfigFile());
    // 257 is 0x101, whose low byte is 1, and that is utUseImplicitTLS. 70000 is above 65535, the
    // largest port, and must be ignored; cut to 16 bits it would become 4464.
    ini.SetText("[SMTPClient]\nIdUseTLS=257\nPort=70000\n");
    // SetText changes only the copy in memory; the client reads the file, so it has to be written
    // first.
    ini.UpdateFile();
    TSMTPClient client;
    // A value that differs from the default of 0, so the check at the end can tell a kept port
    // from a reset one.
    client.Port = 25;
    client.LoadSMTPClient();
    EXPECT_EQ(client.IdUseTLS, TIdUseTLS::utUseImplicitTLS);
    EXPECT_EQ(client.Port, 25);
}

}  // namespace
}  // namespace varno::test
