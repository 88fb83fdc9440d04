// The SMTP, GSM modem, Telegram and Viber settings dialogs against real peers on loopback:
// aiosmtpd, the modem simulator on a socat pty pair, and the HTTPS capture with its test CA.
#include <QComboBox>
#include <QDir>
#include <QTabWidget>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QToolButton>

#include <nlohmann/json.hpp>

#include "desktop/settings/GSMSettingsFormUnit.h"
#include "desktop/settings/MessengerSettingsFormUnit.h"
#include "desktop/settings/RecipientsFormUnit.h"
#include "desktop/settings/SMTPSettingsFormUnit.h"
#include "notifications/clients/GSMClientUnit.h"
#include "notifications/clients/SMTPClientUnit.h"
#include "notifications/clients/TelegramClientUnit.h"
#include "notifications/clients/ViberClientUnit.h"
#include "tests/shell/gui/GuiTestSupport.h"
#include "tests/sim/GSMModemSimulator.h"
#include "tests/sim/HTTPSCapture.h"
#include "tests/sim/SMTPPeers.h"
#include "tests/sim/SocatPair.h"

namespace varno::test {
namespace {

using json = nlohmann::json;

// Runs each settings dialog with scripted answers: a handler is added to Script before the action
// that opens its dialog, and the handlers are used in the order they were added. Tests either call
// a Show function, with Answer editing the form and pressing OK or Cancel, and then look at the
// client, or build a form directly, fill it with GetSettings and read its widgets. Answers for
// prompts opened by a test button are added while the outer form is being edited. TearDown fails a
// test that leaves an answer unused.
class ClientSettingsDialogsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Qt needs its application object before the first widget is created, so this comes first.
        GuiApplication();
        TLanguageManager::GetInstance().SetRussianLanguage();
        Script = std::make_unique<TDialogScript>();
    }
    void TearDown() override {
        // An answer left over means that an expected dialog never opened.
        EXPECT_EQ(Script->Pending(), 0u);
        Script.reset();
        // The language belongs to a shared instance and would carry over from the English test
        // into the next one.
        TLanguageManager::GetInstance().SetRussianLanguage();
    }
    // Answers the next dialog of type T: Edit runs on it, then OK (or Cancel).
    template <typename T>
    void Answer(std::function<void(T&)> edit, bool ok) {
        // Both arguments are captured by value, since the handler runs after Answer has returned.
        Script->Add([edit, ok](QDialog& dialog) {
            auto* form = dynamic_cast<T*>(&dialog);
            // ASSERT macros cannot be used in a lambda that returns a value, so the failure is
            // recorded and the unexpected dialog is rejected, which lets the modal call end.
            EXPECT_NE(form, nullptr) << StdStr(dialog.objectName());
            if (!form) return int(QDialog::Rejected);
            edit(*form);
            // click() does nothing on a disabled button, so a form whose OK is off stays
            // unaccepted, and the returned result shows it.
            if (ok) form->OKButton->click();
            else form->CancelButton->click();
            return form->result();
        });
    }
    // Runs a test button and waits until every scripted answer was used.
    void RunTest(QPushButton* button) {
        // The work may go on after click() returns, so events are pumped until the script is
        // empty, for at most 20 seconds. The last Pump handles events left over after the final
        // answer. At least one answer must be queued beforehand, or the wait ends at once.
        button->click();
        EXPECT_TRUE(PumpUntil([&] { return Script->Pending() == 0; }, std::chrono::seconds(20)));
        Pump();
    }

    // As a base class member it is destroyed after the members of the derived modem fixture, which
    // are built on its path.
    TPortableFolder Folder;
    std::unique_ptr<TDialogScript> Script;
};

// --- SMTP ----------------------------------------------------------------------------------------

TEST_F(ClientSettingsDialogsTest, SMTPTestUsesTheUnsavedServerAndCancelLeavesTheFile) {
    TSMTPServerProcess server(Folder.Path(), TSMTPPeerKind::Plain);
    ASSERT_TRUE(server.Ok());
    TSMTPClient client;
    // Names under .invalid never resolve, so a letter can arrive only if the test button uses the
    // address typed in the form.
    client.Server = "mail.invalid";
    client.Port = 25;
    client.Email = "boiler@plant.test";
    client.Password = "секрет";
    client.EmailRecipientsLists.push_back(std::make_unique<TEmailRecipients>());
    client.SaveSMTPClient();
    // Taken after saving, so the comparison at the end finds any write made by the test button or
    // by Cancel.
    const std::string stored = Folder.ReadFile("varnoscopia/smtpclient.ini");

    Answer<TSMTPSettingsForm>([&](TSMTPSettingsForm& form) {
        EXPECT_EQ(form.PasswordEdit->echoMode(), QLineEdit::Password);
        EXPECT_FALSE(form.PasswordEdit->isEnabled());  // authentication is off
        form.ServerEdit->setText("127.0.0.1");
        form.PortSpinBox->setValue(server.Port());
        // Two dialogs follow the button: the prompt for a recipient, then the box with the result.
        Script->Add(Input("a@plant.test"));
        Script->Add(Press(QMessageBox::Ok));
        RunTest(form.TestButton);
    }, false);
    EXPECT_FALSE(ShowSMTPSettings(client));
    EXPECT_EQ(Script->Messages, (std::vector<std::string>{"Проверочное письмо отправлено"}));
    const json mail = json::parse(server.MailJSON());
    ASSERT_EQ(mail.size(), 1u);
    EXPECT_EQ(mail[0]["subject"], "Проверочное письмо от Varno Scopia");
    std::string body;
    const std::string hex = mail[0]["parts"][0]["payload_hex"];
    // Each pair of hex digits is one byte: "d095" gives the bytes D0 and 95, the letter "Е" in
    // UTF-8. The condition i + 1 < size leaves out an unpaired last digit.
    for (size_t i = 0; i + 1 < hex.size(); i += 2) body += char(std::stoi(hex.substr(i, 2), nullptr, 16));
    EXPECT_NE(body.find("Если вы получили это письмо, значит настройки исходящей почты в программе указаны верно."),
              std::string::npos);
    EXPECT_EQ(client.Server, "mail.invalid");
    EXPECT_EQ(Folder.ReadFile("varnoscopia/smtpclient.ini"), stored);
}

TEST_F(ClientSettingsDialogsTest, SMTPSecurityEntriesSetThePortAndKeepTheStoredValue) {
    TSMTPClient client;
    // 2525 is not the port of any entry used here, so a port overwritten by loading or by OK would
    // show.
    client.Port = 2525;
    client.IdUseTLS = TIdUseTLS::utUseExplicitTLS;
    {
        TSMTPSettingsForm form(nullptr);
        form.GetSettings(client);
        EXPECT_EQ(form.PortSpinBox->value(), 2525);
        EXPECT_EQ(StdStr(form.UseTLSComboBox->currentText()), "STARTTLS (порт 587)");
        form.UseTLSComboBox->setCurrentIndex(1);
        // setCurrentIndex does not emit activated, which Qt sends only for a choice by the user.
        // The port follows activated, so the test emits it by hand, and loading a client with port
        // 2525 leaves the port alone.
        emit form.UseTLSComboBox->activated(1);
        EXPECT_EQ(form.PortSpinBox->value(), 465);
        // Moves the port away from 465, so that 587 has to come from the new choice.
        form.PortSpinBox->setValue(2525);
        form.UseTLSComboBox->setCurrentIndex(2);
        emit form.UseTLSComboBox->activated(2);
        EXPECT_EQ(form.PortSpinBox->value(), 587);
    }
    // "TLS required" has no entry: it stays unless the user picks one.
    client.IdUseTLS = TIdUseTLS::utUseRequireTLS;
    // The form shows entry 2, the same one as for explicit TLS, and is accepted untouched. Writing
    // back the value of the shown entry would turn utUseRequireTLS into utUseExplicitTLS.
    Answer<TSMTPSettingsForm>([](TSMTPSettingsForm& form) {
        EXPECT_EQ(form.UseTLSComboBox->currentIndex(), 2);
        EXPECT_EQ(form.PortSpinBox->value(), 2525);
    }, true);
    ASSERT_TRUE(ShowSMTPSettings(client));
    EXPECT_EQ(client.IdUseTLS, TIdUseTLS::utUseRequireTLS);
    // Now an entry is picked, so the stored value is replaced and the port goes from 2525 to 25.
    Answer<TSMTPSettingsForm>([](TSMTPSettingsForm& form) {
        form.UseTLSComboBox->setCurrentIndex(0);
        emit form.UseTLSComboBox->activated(0);
    }, true);
    ASSERT_TRUE(ShowSMTPSettings(client));
    EXPECT_EQ(client.IdUseTLS, TIdUseTLS::utNoTLSSupport);
    EXPECT_EQ(client.Port, 25);
}

TEST_F(ClientSettingsDialogsTest, SMTPListsKeepTheirGUIDsAndAListAddedThenDeletedNeverArrives) {
    TSMTPClient client;
    for (const char* name : {"Дежурные", "Начальство"}) {
        client.EmailRecipientsLists.push_back(std::make_unique<TEmailRecipients>());
        client.EmailRecipientsLists.back()->Name = name;
        // One address per list gives the "(1)" after the name in the list box.
        client.EmailRecipientsLists.back()->Emails = {"a@x"};
    }
    // Copied before the dialog runs, because OK changes the vector and the positions in it.
    const TGUID first = client.EmailRecipientsLists[0]->GUID(), second = client.EmailRecipientsLists[1]->GUID();
    Answer<TSMTPSettingsForm>([&](TSMTPSettingsForm& form) {
        auto& page = *form.RecipientsPage;
        ASSERT_EQ(page.RecipientsListListBox->count(), 2);
        EXPECT_EQ(StdStr(page.RecipientsListListBox->item(0)->text()), "Дежурные (1)");
        Script->Add([](QDialog& dialog) {
            // A cast to a reference throws on a dialog of another type, so no null check is
            // needed.
            auto& recipients = dynamic_cast<TRecipientsForm&>(dialog);
            recipients.NameEdit->setText("Временный");
            recipients.OKButton->click();
            return recipients.result();
        });
        page.AddRecipientsListSpeedButton->click();
        ASSERT_EQ(page.RecipientsListListBox->count(), 3);
        // The new list is appended as row 2 after the two stored ones. Deleting it and then row 0
        // leaves only the second stored list.
        page.RecipientsListListBox->setCurrentRow(2);
        Script->Add(Press(QMessageBox::Yes));
        page.DeleteRecipientsListSpeedButton->click();
        page.RecipientsListListBox->setCurrentRow(0);
        Script->Add(Press(QMessageBox::Yes));
        page.DeleteRecipientsListSpeedButton->click();
    }, true);
    ASSERT_TRUE(ShowSMTPSettings(client));
    ASSERT_EQ(client.EmailRecipientsLists.size(), 1u);
    // The survivor has moved from index 1 to index 0, so it is recognised by its GUID and not by
    // its place.
    EXPECT_EQ(client.EmailRecipientsLists[0]->GUID(), second);
    EXPECT_NE(client.EmailRecipientsLists[0]->GUID(), first);
    EXPECT_EQ(Script->Messages[0], "Удалить список получателей \"Временный (0)\"?");

    client.SaveSMTPClient();
    TMemIniFile ini(TSMTPClient::SMTPClientConfigFile());
    // Sections are numbered by the current position, so the second list is now saved under number
    // 0 with its old GUID.
    EXPECT_EQ(ini.ReadString("EmailRecipientsList0", "GUID", ""), GUIDToString(second));
}

TEST_F(ClientSettingsDialogsTest, AnAddressThatCouldAddACommandNeverReachesTheServer) {
    TSMTPServerProcess server(Folder.Path(), TSMTPPeerKind::Plain);
    ASSERT_TRUE(server.Ok());
    TSMTPClient client;
    client.Server = "127.0.0.1";
    client.Port = server.Port();
    client.Email = "boiler@plant.test";
    TSMTPSettingsForm form(nullptr);
    form.GetSettings(client);
    // Ten thousand characters and two bytes that never occur in UTF-8 must not upset the field.
    // The next line puts the real server back before the test.
    form.ServerEdit->setText(QStr(std::string(10000, 'x') + "\xff\xfe"));
    form.ServerEdit->setText("127.0.0.1");
    Script->Add(Input("a@plant.test>\r\nRCPT TO:<b@plant.test"));
    Script->Add(Press(QMessageBox::Ok));
    RunTest(form.TestButton);
    ASSERT_EQ(Script->Messages.size(), 1u);
    // The wording of the error is left open; what matters is that success is not reported and that
    // the server has no mail.
    EXPECT_NE(Script->Messages[0], "Проверочное письмо отправлено");
    EXPECT_EQ(server.MailCount(), 0u);
}

// --- GSM modem -----------------------------------------------------------------------------------

class GSMSettingsDialogTest : public ClientSettingsDialogsTest {
protected:
    // The base comes first because it creates Script. The simulator listens on one end of the pair
    // and the client gets the other, so what the dialog sends reaches the simulator.
    void SetUp() override {
        ClientSettingsDialogsTest::SetUp();
        Pair = std::make_unique<TSocatPair>(Folder.Path());
        ASSERT_TRUE(Pair->Ok());
        Modem = std::make_unique<TGSMModemSimulator>(Pair->PortB());
        ASSERT_TRUE(Modem->Start());
        Client.COMport = Pair->PortA();
        Client.COMSpeed = 115200;
        // Set explicitly so that choosing GSM7 in the format test is a real change.
        Client.PDUDataEncoding = TGSMClient::TPDUDataEncoding::pdeUCS2;
    }
    void TearDown() override {
        // A failed ASSERT in SetUp can leave Modem empty, and TearDown still runs after it.
        if (Modem) Modem->Stop();
        ClientSettingsDialogsTest::TearDown();
    }

    // Declared before Modem, so the simulator is destroyed before the ports it uses.
    std::unique_ptr<TSocatPair> Pair;
    std::unique_ptr<TGSMModemSimulator> Modem;
    TGSMClient Client;
};

TEST_F(GSMSettingsDialogTest, TheModemTestShowsRegistrationAndSignal) {
    TGSMSettingsForm form(nullptr);
    form.GetSettings(Client);
    // -113 dBm is the bottom of the scale, shown until a test has measured something.
    EXPECT_EQ(form.SignalLevelProgressBar->value(), -113);
    ASSERT_TRUE(form.TestGSMButton->isEnabled());
    form.TestGSMButton->click();
    EXPECT_EQ(StdStr(form.RegistrationStatusValueLabel->text()), "Зарегистрирован в сети");
    // The usual AT+CSQ scale is -113 + 2 * n dBm, so -73 stands for a reading of 20.
    EXPECT_EQ(form.SignalLevelProgressBar->value(), -73);
    EXPECT_EQ(StdStr(form.SignalQualityLabel->text()), "Отличный сигнал (-73 дБм)");

    // 99 is the AT+CSQ code for an unknown signal, not a strength. Put through the formula it
    // would give +85 dBm, so it needs its own case and falls back to -113.
    Modem->SetSignal(99);
    form.TestGSMButton->click();
    EXPECT_EQ(StdStr(form.SignalQualityLabel->text()), "Сигнал отсутствует");
    EXPECT_EQ(form.SignalLevelProgressBar->value(), -113);
}

TEST_F(GSMSettingsDialogTest, ASilentModemShowsTheErrorThenTheTranscript) {
    Modem->SetBehaviour("AT", TModemBehaviour::Silent);
    TGSMSettingsForm form(nullptr);
    form.GetSettings(Client);
    // The order of the two answers is part of the test: first the error box, then the transcript
    // window.
    Script->Add(Press(QMessageBox::Ok));
    Script->Add([](QDialog& dialog) {
        EXPECT_EQ(StdStr(dialog.windowTitle()), "Журнал обмена данными");
        dialog.reject();
        return int(QDialog::Rejected);
    });
    form.TestGSMButton->click();
    // Just the box adds an entry to Messages; the transcript is checked by its title in its own
    // handler.
    EXPECT_EQ(Script->Messages, (std::vector<std::string>{"Модем не отвечает на команду!"}));
    EXPECT_TRUE(form.RegistrationStatusValueLabel->text().isEmpty());
}

TEST_F(GSMSettingsDialogTest, TheTestSMSReachesTheModem) {
    TGSMSettingsForm form(nullptr);
    form.GetSettings(Client);
    Script->Add(Input("+79001234567"));
    // The number prompt takes the first answer, and the box with the result takes this one.
    Script->Add(Press(QMessageBox::Ok));
    RunTest(form.TestSMSButton);
    EXPECT_EQ(Script->Messages, (std::vector<std::string>{"Проверочное сообщение отправлено"}));
    bool sent = false;
    // True if at least one received line begins with the send command. The message text is kept
    // apart from the lines, in Bodies.
    for (const std::string& line : Modem->Lines()) sent = sent || line.rfind("AT+CMGS", 0) == 0;
    EXPECT_TRUE(sent);
    EXPECT_FALSE(Modem->Bodies().empty());
}

TEST_F(GSMSettingsDialogTest, ANumberWithACommandIsRefusedBeforeTheModemSendsAnything) {
    TGSMSettingsForm form(nullptr);
    form.GetSettings(Client);
    // Passed on unchanged, the part after the line break would reach the modem as a command of its
    // own, and AT+CMGD=1,4 deletes its stored messages.
    Script->Add(Input("+7900\r\nAT+CMGD=1,4"));
    Script->Add(Press(QMessageBox::Ok));
    // The refusal opens a second window after the error box. RunTest would wait out its time limit
    // if this answer stayed unused.
    Script->Add([](QDialog& dialog) {
        dialog.reject();
        return int(QDialog::Rejected);
    });
    RunTest(form.TestSMSButton);
    ASSERT_FALSE(Script->Messages.empty());
    EXPECT_NE(Script->Messages[0], "Проверочное сообщение отправлено");
    // Looks for the command anywhere in a line, so it is also found when joined to other text.
    for (const std::string& line : Modem->Lines()) EXPECT_EQ(line.find("CMGD"), std::string::npos) << line;
    EXPECT_TRUE(Modem->Bodies().empty());
}

TEST_F(GSMSettingsDialogTest, AMissingPortDisablesOKAndTheTestsAndTheFormatIsSavedOnOK) {
    Answer<TGSMSettingsForm>([&](TGSMSettingsForm& form) {
        EXPECT_EQ(StdStr(form.COMSpeedComboBox->currentText()), "115200");
        // With one more character the path names no existing port. The field is checked on every
        // change, so colour and buttons are read straight away.
        form.COMPortEdit->setText(QStr(Pair->PortA() + "x"));
        EXPECT_EQ(form.COMPortEdit->palette().color(QPalette::Text), QColor(Qt::red));
        EXPECT_FALSE(form.OKButton->isEnabled());
        EXPECT_FALSE(form.TestGSMButton->isEnabled());
        EXPECT_FALSE(form.TestSMSButton->isEnabled());
        form.COMPortEdit->setText(QStr(Folder.Path()));  // a folder is no port
        EXPECT_FALSE(form.OKButton->isEnabled());
        // The valid path has to return before the lambda ends: Answer then clicks OK, which would
        // do nothing while disabled.
        form.COMPortEdit->setText(QStr(Pair->PortA()));
        EXPECT_EQ(form.COMPortEdit->palette().color(QPalette::Text), QColor(Qt::black));
        EXPECT_TRUE(form.OKButton->isEnabled());
        form.PDUEncodingGSM7RadioButton->setChecked(true);
    }, true);
    ASSERT_TRUE(ShowGSMSettings(Client));
    // Saved by the test itself, so the file shows what OK put into Client.
    Client.SaveGSMClient();
    TMemIniFile ini(TGSMClient::GSMClientConfigFile());
    // The GSM7 choice is stored as "0".
    EXPECT_EQ(ini.ReadString("GSMClient", "PDUDataEncoding", ""), "0");
}

TEST_F(GSMSettingsDialogTest, ThePortChooserOffersDevNamesAndCancelKeepsTheTypedPath) {
    TGSMSettingsForm form(nullptr);
    form.GetSettings(Client);
    // Replaces the real search, so the result does not depend on the ports of the machine running
    // the test.
    form.FindPorts = [] { return std::vector<std::string>{"ttyS0", "ttyUSB0"}; };
    Script->Add([](QDialog& dialog) {
        EXPECT_EQ(StdStr(dialog.windowTitle()), "Найденные порты");
        auto* grid = dialog.findChild<QTableWidget*>("StringGrid");
        EXPECT_EQ(grid->rowCount(), 2);
        // The search returns bare names, and the chooser adds the /dev/ folder: "ttyUSB0" becomes
        // "/dev/ttyUSB0".
        EXPECT_EQ(StdStr(grid->item(1, 0)->text()), "/dev/ttyUSB0");
        // Nothing is selected in advance, so a port is taken only after a choice by the user.
        EXPECT_TRUE(grid->selectedItems().isEmpty());
        dialog.reject();
        return int(QDialog::Rejected);
    });
    form.FindCOMPortsLinuxSpeedButton->click();
    EXPECT_EQ(form.COMPortEdit->text(), QStr(Pair->PortA()));
    Script->Add([](QDialog& dialog) {
        auto* grid = dialog.findChild<QTableWidget*>("StringGrid");
        grid->selectRow(1);
        // selectRow sends no double click, so the signal is emitted by hand. It closes the chooser
        // and accepts row 1.
        emit grid->cellDoubleClicked(1, 0);
        return dialog.result();
    });
    form.FindCOMPortsLinuxSpeedButton->click();
    EXPECT_EQ(StdStr(form.COMPortEdit->text()), "/dev/ttyUSB0");
}

TEST_F(GSMSettingsDialogTest, AnUnknownSpeedOpensWithNoneSelected) {
    // The port is still valid, so it is the speed alone that disables OK. Index -1 is how a combo
    // box says that nothing is selected.
    Client.COMSpeed = 12345;
    TGSMSettingsForm form(nullptr);
    form.GetSettings(Client);
    EXPECT_EQ(form.COMSpeedComboBox->currentIndex(), -1);
    EXPECT_FALSE(form.OKButton->isEnabled());
}

// --- Telegram and Viber ----------------------------------------------------------------------------

TEST_F(ClientSettingsDialogsTest, TelegramTestSendsToEveryChatOfEveryList) {
    // One prepared reply for each expected request, as there are two lists with one chat each.
    THTTPSCapture capture(Folder.Path(), {{200, R"({"ok":true,"result":{}})"}, {200, R"({"ok":true,"result":{}})"}});
    ASSERT_TRUE(capture.Ok());
    TTelegramClient client;
    client.APIURL = capture.BaseURL();
    client.CAFile = THTTPSCapture::CertFile();
    client.SetToken("stored-token");
    for (int i = 0; i < 2; ++i) {
        client.TelegramRecipientsLists.push_back(std::make_unique<TTelegramRecipients>());
        // Both lists hold the same chat, so two requests prove that repeated chats are not merged.
        client.TelegramRecipientsLists.back()->Chats = {{"-100123", "Цех"}};
    }
    Answer<TTelegramSettingsForm>([&](TTelegramSettingsForm& form) {
        EXPECT_EQ(form.TokenEdit->echoMode(), QLineEdit::Password);
        // An empty token disables both buttons, so a new one is typed before the test runs.
        form.TokenEdit->clear();
        EXPECT_FALSE(form.OKButton->isEnabled());
        EXPECT_FALSE(form.TestButton->isEnabled());
        form.TokenEdit->setText("typed-token");
        // First the question before sending is confirmed, then the box with the result is closed.
        Script->Add(Press(QMessageBox::Yes));
        Script->Add(Press(QMessageBox::Ok));
        RunTest(form.TestButton);
    }, false);
    EXPECT_FALSE(ShowTelegramSettings(client));
    EXPECT_EQ(Script->Messages.back(), "Проверочное сообщение отправлено");
    const auto requests = capture.Requests();
    ASSERT_EQ(requests.size(), 2u);
    for (const auto& request : requests) {
        EXPECT_EQ(request.Parameter("chat_id"), "-100123");
        EXPECT_EQ(request.Parameter("text"), "Проверочное сообщение от Varno Scopia");
        // The Telegram Bot API carries the token in the request path, which shows that the typed
        // token was used and not the stored one.
        EXPECT_NE(request.Path.find("typed-token"), std::string::npos);
    }
    // Cancel drops the typed token even though the test has already sent messages with it.
    EXPECT_EQ(client.Token(), "stored-token");
}

TEST_F(ClientSettingsDialogsTest, AViberRefusalStopsTheTestAtThatChat) {
    // The HTTP code is 200 and the refusal is only in the body, so the client must read "status"
    // to notice it. There is one reply for two chats, because a second request must not come.
    THTTPSCapture capture(Folder.Path(), {{200, R"({"status":3,"status_message":"invalid receiver"})"}});
    ASSERT_TRUE(capture.Ok());
    TViberClient client;
    client.APIURL = capture.BaseURL();
    client.CAFile = THTTPSCapture::CertFile();
    client.SetAuthToken("token");
    client.ViberRecipientsLists.push_back(std::make_unique<TViberRecipients>());
    client.ViberRecipientsLists.back()->Chats = {{"first", ""}, {"second", ""}};
    // Kept to check that OK returns the same list and not a new one with equal contents.
    const TGUID guid = client.ViberRecipientsLists[0]->GUID();
    Answer<TViberSettingsForm>([&](TViberSettingsForm& form) {
        EXPECT_EQ(form.TokenEdit->objectName(), "AuthTokenEdit");
        Script->Add(Press(QMessageBox::Yes));
        Script->Add(Press(QMessageBox::Ok));
        RunTest(form.TestButton);
    }, true);
    ASSERT_TRUE(ShowViberSettings(client));
    ASSERT_EQ(capture.Requests().size(), 1u);
    ASSERT_EQ(Script->Messages.size(), 2u);
    // Compares only the beginning of the message and leaves the text after it open.
    EXPECT_EQ(Script->Messages[1].rfind("Сервер Viber отказался отправить сообщение", 0), 0u) << Script->Messages[1];
    ASSERT_EQ(client.ViberRecipientsLists.size(), 1u);
    EXPECT_EQ(client.ViberRecipientsLists[0]->GUID(), guid);
    // OK writes the form back into the client and must leave the service address as it was.
    EXPECT_EQ(client.APIURL, capture.BaseURL());
}

TEST_F(ClientSettingsDialogsTest, InEnglishBothTokenLabelsReadAuthorizationToken) {
    // Set before the forms are created, since their texts are read right after construction.
    // TearDown switches back to Russian.
    TLanguageManager::GetInstance().SetEnglishLanguage();
    TTelegramSettingsForm telegram(nullptr);
    TViberSettingsForm viber(nullptr);
    EXPECT_EQ(StdStr(telegram.TokenLabel->text()), "Authorization token");
    EXPECT_EQ(StdStr(viber.TokenLabel->text()), "Authorization token");
    EXPECT_EQ(StdStr(telegram.windowTitle()), "Telegram notifications settings");
}

TEST_F(ClientSettingsDialogsTest, Screenshots) {
    // The window is shown and its events are handled before the picture is taken, so that layout
    // and painting are done. mkpath also succeeds when the folder already exists.
    const auto grab = [](QWidget& widget, const std::string& name) {
        QDir().mkpath(VARNO_SCREENSHOTS);
        widget.show();
        Pump();
        EXPECT_TRUE(widget.grab().save(QStr(std::string(VARNO_SCREENSHOTS) + "/" + name + ".png")));
        widget.hide();
    };
    TSMTPClient smtp;
    smtp.Server = "smtp.plant.test";
    smtp.Port = 587;
    smtp.IdUseTLS = TIdUseTLS::utUseExplicitTLS;
    smtp.Authentication = true;
    smtp.Username = "boiler";
    smtp.Password = "secret";
    TSMTPSettingsForm smtpForm(nullptr);
    smtpForm.GetSettings(smtp);
    grab(smtpForm, "smtp");
    TGSMClient gsm;
    gsm.COMport = "/dev/ttyUSB0";
    gsm.COMSpeed = 115200;
    TGSMSettingsForm gsmForm(nullptr);
    gsmForm.GetSettings(gsm);
    grab(gsmForm, "gsm");
    TTelegramClient telegram;
    telegram.SetToken("123:abc");
    telegram.TelegramRecipientsLists.push_back(std::make_unique<TTelegramRecipients>());
    telegram.TelegramRecipientsLists.back()->Name = "Дежурные";
    TTelegramSettingsForm telegramForm(nullptr);
    telegramForm.GetSettings(telegram);
    telegramForm.TabControl->setCurrentIndex(1);
    grab(telegramForm, "telegram");
    // Built without GetSettings, so the picture shows the form as it is before a client is loaded.
    TViberSettingsForm viberForm(nullptr);
    grab(viberForm, "viber");
}

}  // namespace
}  // namespace varno::test
