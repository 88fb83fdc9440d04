// The Telegram and Viber clients against a real HTTPS capture on loopback: the requests as the
// services see them, the judging of their replies, certificate checks, time-outs and the files.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <nlohmann/json.hpp>

#include "core/PathsUnit.h"
#include "core/StringsUnit.h"
#include "notifications/clients/TelegramClientUnit.h"
#include "notifications/clients/ViberClientUnit.h"
#include "tests/sim/HTTPSCapture.h"
#include "tests/support/TempFolder.h"

namespace varno::test {
namespace {

// The word "secret" inside the token is what the error tests search for, so a changed value must
// keep it. The colon matters too: the path checks compare against the raw token, so it has to
// arrive at the server as it stands.
const std::string kToken = "123456:AAH-secret_Token";

// Each test scripts the replies of a capture server, points a client at it with PointAt, sends
// through Failure or directly, and then compares what capture.Requests() recorded. The client
// object is local to its test while Calls belongs to the fixture, so the callback stored in the
// client never outlives its target.
class MessengerClientTest : public ::testing::Test {
protected:
    // The expected errors below are English literals, so the strings of both clients are
    // registered and English is chosen. The language manager is a singleton: TearDown goes back to
    // Russian so that the choice doesn't leak into later tests that compare Russian texts.
    void SetUp() override {
        RegisterTelegramClientStrings();
        RegisterViberClientStrings();
        TLanguageManager::GetInstance().SetEnglishLanguage();
    }
    void TearDown() override { TLanguageManager::GetInstance().SetRussianLanguage(); }

    // A template, because it needs no more of a client than the three fields it sets. CAFile must
    // name the capture's own certificate, or the client refuses the connection, as the certificate
    // test shows.
    template <typename TClient>
    void PointAt(TClient& client, const THTTPSCapture& capture) {
        client.APIURL = capture.BaseURL();
        client.CAFile = THTTPSCapture::CertFile();
        client.NotificationInProcessCallback = [this](bool busy) { Calls.push_back(busy); };
    }
    // The failure's text, or "" when none.
    template <typename TSend>
    static std::string Failure(TSend send) {
        // Success is told by an empty result, so an exception with an empty text would pass for
        // success. Anything not derived from std::exception goes through to the test framework.
        try {
            send();
        } catch (const std::exception& e) {
            return e.what();
        }
        return {};
    }

    TTempFolder Folder;
    // The busy flags in the order they came. One send is expected to leave exactly {true, false},
    // whether it succeeded or failed; a test that sends repeatedly clears the vector before each
    // send it checks.
    std::vector<bool> Calls;
};

TEST_F(MessengerClientTest, TelegramSendsOneGETWithEveryValueEscaped) {
    THTTPSCapture capture(Folder.Path(), {{200, R"({"ok":true,"result":{}})"}});
    ASSERT_TRUE(capture.Ok());
    TTelegramClient client;
    PointAt(client, capture);
    client.SetToken(kToken);
    // Each special character would do its own damage if sent raw: "&" would start another
    // parameter, "#" would end the query, "+" may be read as a space, and "%" would begin an
    // escape. The line feeds and the Cyrillic letters cover control characters and multi-byte
    // text.
    const std::string text = "Котёл {00012345}\n---\nA&B #1: Ошибка! 5+5=10 50%\n";
    client.SendMessage("-100 42&x", text);
    EXPECT_EQ(Calls, (std::vector<bool>{true, false}));
    const auto requests = capture.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].Method, "GET");
    EXPECT_EQ(requests[0].Path, "/bot" + kToken + "/sendMessage");
    EXPECT_EQ(requests[0].Parameter("chat_id"), "-100 42&x");
    EXPECT_EQ(requests[0].Parameter("text"), text);
    const std::string& query = requests[0].Query;
    // The checks on the raw query catch what decoding would hide. A line feed has to become %0A
    // while the hyphens stay as they are.
    EXPECT_NE(query.find("%0A---%0A"), std::string::npos) << query;
    // The word is escaped byte by byte from UTF-8 in upper-case hex: five letters of two bytes
    // each give ten escapes, the first letter being %D0%9A.
    EXPECT_NE(query.find("%D0%9A%D0%BE%D1%82%D1%91%D0%BB"), std::string::npos) << query;
    EXPECT_EQ(query.find_first_of("#+ \n"), std::string::npos) << query;
    // The single "&" left is the separator between the two parameters. The ones inside the chat id
    // and the text must have been escaped.
    EXPECT_EQ(std::count(query.begin(), query.end(), '&'), 1);
    EXPECT_EQ(requests[0].Body, "");
}

TEST_F(MessengerClientTest, TelegramRepliesAreJudgedAsTheServiceMeansThem) {
    struct TCase {
        std::string Reply;
        std::string Error;
    };
    // Only the JSON boolean true counts as delivered: the string "true" and the number 1 are
    // refusals. A reply without "ok", one that is no object and one that is no JSON are reported
    // as unrecognized, and an empty reply has an error of its own.
    const std::vector<TCase> cases = {
        {R"({"ok":true})", ""},
        {R"({"ok":false,"description":"Bad Request"})",
         R"(The Telegram server refused to send the message: "{"ok":false,"description":"Bad Request"}"!)"},
        {R"({"ok":"true"})", R"(The Telegram server refused to send the message: "{"ok":"true"}"!)"},
        {R"({"ok":1})", R"(The Telegram server refused to send the message: "{"ok":1}"!)"},
        {"", "The Telegram server did not respond to request!"},
        {"[1]", R"(Unable to recognize Telegram server response: "[1]"!)"},
        {R"({"result":true})", R"(Unable to recognize Telegram server response: "{"result":true}"!)"},
        {"<html>", R"(Unable to recognize Telegram server response: "<html>"!)"},
    };
    std::vector<THTTPSReply> script;
    for (const auto& c : cases) script.push_back({200, c.Reply});
    THTTPSCapture capture(Folder.Path(), script);
    ASSERT_TRUE(capture.Ok());
    TTelegramClient client;
    PointAt(client, capture);
    for (const auto& c : cases) {
        Calls.clear();
        // The replies are served in script order, so each case must make exactly one request to be
        // paired with its own reply.
        EXPECT_EQ(Failure([&] { client.SendMessage("1", "x"); }), c.Error) << c.Reply;
        EXPECT_EQ(Calls, (std::vector<bool>{true, false})) << c.Reply;
    }
    // Equality here also means that no refused or unreadable reply made the client send again.
    EXPECT_EQ(capture.Requests().size(), cases.size());
}

TEST_F(MessengerClientTest, TelegramSendsALongTextInPartsInOrderAndNamesTheRefusal) {
    // The first two replies answer the two parts of the long text, and the third answers the
    // separate short message further down.
    THTTPSCapture capture(Folder.Path(),
                          {{200, R"({"ok":true})"},
                           {200, R"({"ok":true})"},
                           {400, R"({"ok":false,"error_code":400,"description":"Bad Request: chat not found"})"}});
    ASSERT_TRUE(capture.Ok());
    TTelegramClient client;
    PointAt(client, capture);
    client.SetToken(kToken);
    // 4095 units, then a character of two units that would pass the limit.
    const std::string text = std::string(4095, 'A') + "😀" + "B";
    client.SendMessage("1", text);
    auto requests = capture.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].Parameter("text"), std::string(4095, 'A'));
    EXPECT_EQ(requests[1].Parameter("text"), "😀B");

    const std::string error = Failure([&] { client.SendMessage("-1", "x"); });
    // With an error status the client still reads the body, as its "description" has to follow the
    // status number in the error.
    EXPECT_NE(error.find("HTTP status 400: Bad Request: chat not found"), std::string::npos) << error;
    // The token is part of the request path, so an error that quoted the address would give it
    // away.
    EXPECT_EQ(error.find("secret"), std::string::npos) << error;
}

TEST(TelegramTextTest, PartsEndAfterALineWhereTheyCanAndNeverInsideACharacter) {
    // Empty text gives one empty part, not an empty list, so code that loops over the parts still
    // runs once.
    EXPECT_EQ(SplitTelegramText(""), std::vector<std::string>{""});
    // The limit is inclusive: exactly 4096 units stay in one part.
    EXPECT_EQ(SplitTelegramText(std::string(4096, 'x')), std::vector<std::string>{std::string(4096, 'x')});
    // The text has 3000 + 1 + 3000 = 6001 units. A cut at 4096 would fall among the "b" letters,
    // so the split goes back to the line feed, which stays at the end of the first part.
    const std::string lines = std::string(3000, 'a') + "\n" + std::string(3000, 'b');
    EXPECT_EQ(SplitTelegramText(lines),
              (std::vector<std::string>{std::string(3000, 'a') + "\n", std::string(3000, 'b')}));
    // Cyrillic letters are one unit each though two bytes.
    std::string cyrillic;
    // Without a line feed to cut at, the first part fills up to the limit: 4096 letters, which are
    // 8192 bytes, with 904 letters left for the second. Counting bytes instead would need three
    // parts.
    for (int i = 0; i < 5000; ++i) cyrillic += "Ж";
    const auto parts = SplitTelegramText(cyrillic);
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[0].size(), 2u * 4096);
    // Joined again, the parts must give the input byte for byte, so the split neither drops nor
    // adds anything.
    EXPECT_EQ(parts[0] + parts[1], cyrillic);
}

TEST_F(MessengerClientTest, TheCertificateIsVerifiedAndTheTokenStaysOutOfErrors) {
    // One reply is enough for the four sends below, because only the last is meant to get as far
    // as a request.
    THTTPSCapture capture(Folder.Path(), {{200, R"({"ok":true})"}});
    ASSERT_TRUE(capture.Ok());
    TTelegramClient client;
    PointAt(client, capture);
    client.SetToken(kToken);
    // Without the extra CA file the capture's certificate has no trusted issuer, so the connection
    // must fail.
    client.CAFile.clear();
    const std::string refused = Failure([&] { client.SendMessage("1", "x"); });
    EXPECT_NE(refused.find("127.0.0.1"), std::string::npos) << refused;
    EXPECT_NE(refused.find("certificate"), std::string::npos) << refused;
    EXPECT_EQ(refused.find("secret"), std::string::npos) << refused;
    // The refusal has to come before the request is written, as the request carries the token in
    // its path.
    EXPECT_TRUE(capture.Requests().empty());

    // A CA file that can't be loaded must end the send with an error naming it. Quietly going on
    // without the file would hide a wrong setting.
    client.CAFile = Folder.Path() + "/missing.pem";
    const std::string badFile = Failure([&] { client.SendMessage("1", "x"); });
    EXPECT_NE(badFile.find("missing.pem"), std::string::npos) << badFile;
    EXPECT_TRUE(capture.Requests().empty());

    // Plain http is not a protocol the client speaks.
    client.CAFile = THTTPSCapture::CertFile();
    client.APIURL = "http://127.0.0.1:" + std::to_string(capture.Port());
    EXPECT_NE(Failure([&] { client.SendMessage("1", "x"); }), "");

    // A base address with a trailing slash must give the same path as one without, not a path that
    // starts with two slashes.
    client.APIURL = capture.BaseURL() + "/";
    EXPECT_EQ(Failure([&] { client.SendMessage("1", "x"); }), "");
    // The total of one also covers the plain http attempt above, which must have left no request
    // behind.
    ASSERT_EQ(capture.Requests().size(), 1u);
    EXPECT_EQ(capture.Requests()[0].Path, "/bot" + kToken + "/sendMessage");
}

TEST_F(MessengerClientTest, BadServersEndTheSendWithAClearError) {
    // Each case but the silent server gets a time-out it never meets even on a loaded machine,
    // and must end well before it: the error alone ends the send.
    struct TCase {
        THTTPSReply Reply;
        std::string Contains;
        // Only the silent server's case overrides this with 3000; for the others the time-out is
        // far beyond what the error should take.
        int TimeoutMs = 30000;
    };
    // The status is judged before the body: 500 fails even though its body says "ok":true. The
    // oversized body is 2 << 20 = 2097152 bytes, twice the accepted 1048576.
    const std::vector<TCase> cases = {
        {{500, R"({"ok":true})"}, "HTTP status 500"},
        {{401, R"({"ok":false})"}, "HTTP status 401"},
        {{302, ""}, "HTTP status 302"},
        {{200, "", 0, 2 << 20}, "longer than 1048576 bytes"},
        {{200, R"({"ok":tr)", 0, 0, true}, "The request to server 127.0.0.1 failed"},
        // Long enough for the request to reach the server first, also from a sanitizer build on a
        // loaded machine: the count below holds it.
        {{200, R"({"ok":true})", 8}, "The request to server 127.0.0.1 failed", 3000},
    };
    std::vector<THTTPSReply> script;
    for (const auto& c : cases) script.push_back(c.Reply);
    THTTPSCapture capture(Folder.Path(), script);
    ASSERT_TRUE(capture.Ok());
    TTelegramClient client;
    PointAt(client, capture);
    client.SetToken(kToken);
    for (const auto& c : cases) {
        Calls.clear();
        // One client goes through all the cases, so a failed transfer must leave it able to make
        // the next one.
        client.RequestTimeoutMs = c.TimeoutMs;
        const auto start = std::chrono::steady_clock::now();
        const std::string error = Failure([&] { client.SendMessage("1", "x"); });
        EXPECT_NE(error.find(c.Contains), std::string::npos) << error;
        EXPECT_EQ(error.find("secret"), std::string::npos) << error;
        // For the silent server the bound is its delay of 8000 ms: ending sooner, with a time-out
        // of 3000 ms, shows that the client didn't wait for the reply. For the others it is two
        // thirds of the time-out, 30000 * 2 / 3 = 20000 ms, so a send that merely timed out would
        // fail the check.
        const auto bound = c.Reply.DelaySeconds > 0 ? std::chrono::milliseconds(int(c.Reply.DelaySeconds * 1000))
                                                    : std::chrono::milliseconds(c.TimeoutMs * 2 / 3);
        EXPECT_LT(std::chrono::steady_clock::now() - start, bound) << error;
        EXPECT_EQ(Calls, (std::vector<bool>{true, false}));
    }

    // The abort is not limited to a transfer in progress: a send begun afterwards must fail as
    // well. It has to stay last here, since the client is of no use to the cases after it.
    client.AbortTransfers();
    EXPECT_NE(Failure([&] { client.SendMessage("1", "x"); }).find("aborted"), std::string::npos);
    // One request per case means that the 302 was not followed, no failure was retried, and the
    // aborted send never reached the server.
    EXPECT_EQ(capture.Requests().size(), cases.size());
}

TEST_F(MessengerClientTest, ViberPostsTheJSONBodyWithItsHeaders) {
    THTTPSCapture capture(Folder.Path(), {{200, R"({"status":0,"status_message":"ok"})"}});
    ASSERT_TRUE(capture.Ok());
    TViberClient client;
    PointAt(client, capture);
    client.SetAuthToken(kToken);
    // The text mixes what JSON has to escape (quotes, backslashes, a tab, line feeds) with a CR LF
    // pair, which is expected to arrive as a single line feed.
    const std::string text = "Котёл \"A&B #1\"\r\nC:\\data\\x\n\tend\n";
    client.SendMessage("rcv\"1==", text);
    EXPECT_EQ(Calls, (std::vector<bool>{true, false}));
    const auto requests = capture.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].Method, "POST");
    EXPECT_EQ(requests[0].Path, "/pa/send_message");
    EXPECT_EQ(requests[0].Header("X-Viber-Auth-Token"), kToken);
    EXPECT_EQ(requests[0].Header("Content-Type"), "application/JSON");
    EXPECT_EQ(requests[0].Header("Cache-Control"), "no-cache");
    // The ordered variant keeps the keys as they were sent. Plain nlohmann::json would sort them,
    // putting "text" before "type", and the order check below would be meaningless.
    const auto body = nlohmann::ordered_json::parse(requests[0].Body);
    std::vector<std::string> keys;
    for (const auto& item : body.items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"receiver", "type", "text"}));
    EXPECT_EQ(body["receiver"], "rcv\"1==");
    EXPECT_EQ(body["type"], "text");
    EXPECT_EQ(body["text"], "Котёл \"A&B #1\"\nC:\\data\\x\n\tend\n");
    // Parsing hides how the text was written, so the raw body is searched too for the short
    // escapes, such as \n and \t.
    EXPECT_NE(requests[0].Body.find(R"(\"A&B #1\"\nC:\\data\\x\n\tend\n)"), std::string::npos) << requests[0].Body;
}

TEST_F(MessengerClientTest, ViberRepliesAreJudgedByTheirStatus) {
    struct TCase {
        std::string Reply;
        std::string Error;
    };
    // Success is status 0, as a number or as the string "0". Another status value is a refusal,
    // even a string such as "ok", while a missing status or a reply that is no object is
    // unrecognized.
    const std::vector<TCase> cases = {
        {R"({"status":0})", ""},
        {R"({"status":"0"})", ""},
        {R"({"status":3})", R"(The Viber server refused to send the message: "{"status":3}"!)"},
        {R"({"status":"ok"})", R"(The Viber server refused to send the message: "{"status":"ok"}"!)"},
        {R"({"message":"x"})", R"(Unable to recognize Viber server response: "{"message":"x"}"!)"},
        {"[0]", R"(Unable to recognize Viber server response: "[0]"!)"},
        {"", "The Viber server did not respond to request!"},
    };
    std::vector<THTTPSReply> script;
    for (const auto& c : cases) script.push_back({200, c.Reply});
    THTTPSCapture capture(Folder.Path(), script);
    ASSERT_TRUE(capture.Ok());
    TViberClient client;
    PointAt(client, capture);
    for (const auto& c : cases) EXPECT_EQ(Failure([&] { client.SendMessage("r", "x"); }), c.Error) << c.Reply;
}

// A refusal quotes the peer's reply in one bounded line: no line breaks or escapes reach the journal.
TEST_F(MessengerClientTest, ARefusalQuotesAShortCleanPartOfTheReply) {
    std::string filler;
    // Each round adds 12 characters: six letters, CR, LF, ESC and "[2J". The 400 rounds make 4800,
    // meant to be far more than an error may quote.
    for (int i = 0; i < 400; ++i) filler += "строка\r\n\x1B[2J";
    const std::string telegram = R"({"ok":false,"description":")" + filler + R"("})";
    const std::string viber = R"({"status":3,"message":")" + filler + R"("})";
    THTTPSCapture capture(Folder.Path(), {{200, telegram}, {200, viber}});
    ASSERT_TRUE(capture.Ok());
    TTelegramClient telegramClient;
    PointAt(telegramClient, capture);
    TViberClient viberClient;
    PointAt(viberClient, capture);
    // The braces evaluate the two sends from left to right, which matches the script: the Telegram
    // reply first, then the Viber one.
    for (const std::string& error : {Failure([&] { telegramClient.SendMessage("1", "x"); }),
                                     Failure([&] { viberClient.SendMessage("r", "x"); })}) {
        ASSERT_FALSE(error.empty());
        // Length is counted in characters, not bytes, as most of the quoted text is Cyrillic. The
        // extra 80 leave room for the wording around the quote.
        EXPECT_LE(Utf8Length(error), CMaxQuotedReply + 80) << error;
        // The cast is needed where char is signed: the bytes of Cyrillic letters would be negative
        // there and count as control characters.
        EXPECT_EQ(std::count_if(error.begin(), error.end(), [](char c) { return (unsigned char)c < 0x20 || c == 0x7F; }), 0)
            << error;
        // The three control characters CR, LF and ESC between the word and "[2J" shrink to one
        // space, not three.
        EXPECT_NE(error.find("строка [2Jстрока [2J"), std::string::npos) << error;
        // The ellipsis just before the closing quote marks that the reply was cut.
        EXPECT_NE(error.find("…\"!"), std::string::npos) << error;
    }
}

TEST_F(MessengerClientTest, TheFilesAreRewrittenWholeWithMode0660) {
    TPortableFolder portable;
    TTelegramClient client;
    client.SetToken(kToken);
    for (const char* name : {"A", "B"}) {
        client.TelegramRecipientsLists.push_back(std::make_unique<TTelegramRecipients>());
        client.TelegramRecipientsLists.back()->Name = name;
        client.TelegramRecipientsLists.back()->Chats = {{std::string("-100") + name, "duty"}};
    }
    client.SaveTelegramClient();
    const std::string file = TTelegramClient::TelegramClientConfigFile();
    EXPECT_EQ(file, JoinPath(TPaths::ConfigFolder(), "telegramclient.ini"));
    struct stat info{};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    // The comparison is exact, so it would also fail if a usual umask such as 022 took the group's
    // write permission away.
    EXPECT_EQ(info.st_mode & 0777, 0660u);
    TMemIniFile written(file);
    // The endpoint keys are written only when they differ from the defaults.
    EXPECT_EQ(written.ReadSection("TelegramClient"), (std::vector<std::string>{"Token"}));
    EXPECT_EQ(written.ReadSections(),
              (std::vector<std::string>{"TelegramClient", "TelegramRecipientsList0", "TelegramRecipientsList1"}));

    client.APIURL = "https://127.0.0.1:8443";
    client.CAFile = "/etc/ca.pem";
    // Dropping the first list moves "B" from section 1 to section 0. Were the old file only
    // updated, the stale section 1 would remain and be loaded as a second list, which the size
    // check after loading rules out.
    client.TelegramRecipientsLists.erase(client.TelegramRecipientsLists.begin());
    client.SaveTelegramClient();
    TTelegramClient loaded;
    loaded.LoadTelegramClient();
    EXPECT_EQ(loaded.Token(), kToken);
    EXPECT_EQ(loaded.APIURL, "https://127.0.0.1:8443");
    EXPECT_EQ(loaded.CAFile, "/etc/ca.pem");
    ASSERT_EQ(loaded.TelegramRecipientsLists.size(), 1u);
    // The search by GUID shows that the identifier is saved with the list; rules refer to lists by
    // it, so it must survive both the reload and the new section number.
    const TTelegramRecipients* found = loaded.FindTelegramRecipients(client.TelegramRecipientsLists[0]->GUID());
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->Chats, (std::vector<TMessengerChat>{{"-100B", "duty"}}));

    TViberClient viber;
    EXPECT_EQ(viber.APIURL, CViberDefaultAPIURL);
    viber.SetAuthToken("viber-token");
    viber.SaveViberClient();
    ASSERT_EQ(::stat(TViberClient::ViberClientConfigFile().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0660u);
    TViberClient viberLoaded;
    viberLoaded.LoadViberClient();
    EXPECT_EQ(viberLoaded.AuthToken(), "viber-token");
    EXPECT_EQ(viberLoaded.APIURL, CViberDefaultAPIURL);
}

TEST_F(MessengerClientTest, ListsAreReadWhileTheirSectionsRunWithoutAGap) {
    TPortableFolder portable;
    {
        // The inner scope ends the writer before the client loads the file. UpdateFile is what
        // puts the values on disk, since TMemIniFile works in memory.
        TMemIniFile ini(TTelegramClient::TelegramClientConfigFile());
        ini.WriteString("TelegramClient", "Token", "t");
        ini.WriteString("TelegramRecipientsList0", "Name", "first");
        // Number 1 is missing, so reading stops after list 0 and "third" is never loaded. The
        // Viber section must not be taken for a Telegram list either.
        ini.WriteString("TelegramRecipientsList2", "Name", "third");
        ini.WriteString("ViberRecipientsList0", "Name", "viber");
        ini.UpdateFile();
    }
    TTelegramClient client;
    client.LoadTelegramClient();
    ASSERT_EQ(client.TelegramRecipientsLists.size(), 1u);
    EXPECT_EQ(client.TelegramRecipientsLists[0]->Name, "first");
    // The file has no endpoint key, so the default address must remain.
    EXPECT_EQ(client.APIURL, CTelegramDefaultAPIURL);
}

}  // namespace
}  // namespace varno::test
