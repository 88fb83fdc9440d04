/*
 * Builds the two settings forms for a device mirrored from another copy of the program, one
 * reading over TCP and one through an MQTT broker, and fetches the lists of devices to choose
 * from. Both keep restriction lists of numbers already taken, keyed by connection, and recompute
 * the duplicate mark as the user types. The TCP list is one request on a worker thread that the
 * caller waits for; the broker list is gathered by a timer and handed to a callback later. A
 * picked row fills the number field and leaves the device name for PickedRemoteDeviceName. The
 * last host and broker live in static variables that seed new frames.
 */
#include "desktop/settings/CommunicationTerminalKivSettingsFramesUnit.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QSpinBox>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>

#include "core/ExceptionsUnit.h"
#include "core/StringsUnit.h"
#include "core/ThreadUnit.h"
#include "core/UserInteractionUnit.h"
#include "desktop/kit/DialogsUnit.h"
#include "desktop/kit/FormControlsUnit.h"
#include "desktop/kit/GuiApplicationUnit.h"
#include "desktop/kit/ProgressFormUnit.h"
#include "desktop/settings/MQTTBrokerSettingsFrameUnit.h"
#include "exchange/mqtt/MQTTClientUnit.h"
#include "exchange/remote/CommunicationTerminalKivEthernetUnit.h"
#include "exchange/remote/CommunicationTerminalKivMQTTUnit.h"
#include "frames/CommunicationTerminalSettingsFrameHelperUnit.h"

namespace varno {

using namespace KivEthernetSettingsFrameUnit;
using namespace KivMQTTSettingsFrameUnit;

namespace {

// Period of the timer that drives the broker list, and so also the longest usual delay before a
// Cancel or a deadline is noticed.
constexpr int CPollIntervalMs = 100;
// A quiet period, not a total: each device publication restarts it. With publications 0 ms and
// 2500 ms after subscribing, collection ends at the first tick from 5500 ms on.
constexpr int64_t CCollectMs = 3000;

// What the user last entered in this run; new frames start from it.
struct TLastBroker {
    // These defaults show until a SetSettings call of the MQTT frame overwrites all five fields.
    std::string Host = "127.0.0.1";
    uint16_t Port = TCommunicationTerminalKivMQTT::CDefaultPort;
    bool UseSSL = false;
    std::string Username;
    std::string Password;
};
// Returned by reference because the TCP frame both reads it in its constructor and assigns through
// it in SetSettings.
std::string& LastHost() {
    static std::string host = "localhost";
    return host;
}
TLastBroker& LastBroker() {
    static TLastBroker broker;
    return broker;
}

// The steady clock keeps deadlines right when the system time is changed. Its zero point is
// arbitrary, so the values serve just for comparing with each other.
int64_t SteadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Pairs with the same key are merged by appending, and repeated numbers are kept: {A: 1, 2} and
// {A: 2} give A: 1, 2, 2. DropOwnNumber relies on those repeats.
void FillRestrictions(TRestrictedTechNumbers& restricted, const TStringStringsPairs& pairs) {
    restricted.clear();
    for (const auto& [key, numbers] : pairs) {
        auto& list = restricted[key];
        list.insert(list.end(), numbers.begin(), numbers.end());
    }
}

// Removes a single occurrence, so that the edited device does not clash with itself while a second
// device with the same number still does: 1, 2, 2 without its own 2 leaves 1, 2. An unknown key or
// number changes nothing.
void DropOwnNumber(TRestrictedTechNumbers& restricted, const std::string& key, const std::string& number) {
    const auto found = restricted.find(key);
    if (found == restricted.end()) return;
    auto& list = found->second;
    const auto own = std::find(list.begin(), list.end(), number);
    if (own != list.end()) list.erase(own);
}

}  // namespace

// Both constructors and RetrieveDevicesListJSONString call this, so whichever runs first does the
// work and later calls fall through the once flag.
void RegisterKivSettingsFramesStrings() {
    static std::once_flag once;
    std::call_once(once, [] {
        RegisterServiceSettingsStrings();
        TLanguageManager::GetInstance().AddEnglishResourceStrings({
            {&_RSDeviceName, "Device"},
            {&_RSTechNumber, "Technological number"},
            {&_RSDataDateime, "Data datetime"},
            {&_RSFoundDevices, "Found devices"},
            {&_RSFoundDevicesListCancelled, "Found devices (search cancelled)"},
            {&_RSDevicesOnMQTTBroker, "Devices on MQTT-broker"},
        });
        // Each key is the frame's class name, the widget's name and then Text or Hint. The class
        // name must match the prefix given to TranslateWidgets and the widget name the one given
        // to Named, so rename them together.
        RegisterEnglishUIStrings({
            {"TCommunicationTerminalKivEthernetSettingsFrameHostLabelText", "IP-address/hostname"},
            {"TCommunicationTerminalKivEthernetSettingsFrameDevicesListSpeedButtonHint", "Remote devices list"},
            {"TCommunicationTerminalKivEthernetSettingsFramePortLabelText", "Port"},
            {"TCommunicationTerminalKivEthernetSettingsFrameRemoteTechNumberLabelText",
             "Remote device technological number"},
            {"TCommunicationTerminalKivEthernetSettingsFrameRemoteTechNumberEditHint",
             "Eight-digit number from the barcode sticker"},
            {"TCommunicationTerminalKivEthernetSettingsFrameTechNumberExistsHintLabelText",
             "A device with this technology number already exists"},
            {"TCommunicationTerminalKivMQTTSettingsFrameTechNumberLabelText", "Device technological number"},
            {"TCommunicationTerminalKivMQTTSettingsFrameTechNumberEditHint",
             "Eight-digit number from the barcode sticker"},
            {"TCommunicationTerminalKivMQTTSettingsFrameDevicesListSpeedButtonHint", "MQTT-broker device list"},
            {"TCommunicationTerminalKivMQTTSettingsFrameTechNumberExistsHintLabelText",
             "A device with this technology number already exists"},
            {"TCommunicationTerminalKivMQTTSettingsFrameTopicFilterLabelText", "Topic filter"},
        });
    });
}

// Empty until someone assigns it, so callers test it before calling. The function-local static
// exists from the first use, whatever the order in which units are initialised.
TSelectRemoteDeviceProcedure& SelectRemoteDeviceProcedure() {
    static TSelectRemoteDeviceProcedure procedure;
    return procedure;
}

bool RequestDevicesList(QWidget* owner, const std::string& label, const TCommunicationTerminalKivEthernet& settings,
                        const TResourceString& linkError, const TDevicesListCheck& check, std::string& data) {
    // The worker owns what it touches, so a Cancel may leave it to end on its own.
    struct TShared {
        TCommunicationTerminalKivEthernet Terminal;
        std::string Data;
    };
    // Shared with the worker's lambda: after a Cancel this function returns, and the block lives
    // on until the worker drops its reference.
    auto shared = std::make_shared<TShared>();
    // The fields are copied one by one, so a new setting that affects the request has to be added
    // here to reach the worker.
    shared->Terminal.Host = settings.Host;
    shared->Terminal.Port = settings.Port;
    shared->Terminal.TechNumber = settings.TechNumber;
    shared->Terminal.ConnectTimeout = settings.ConnectTimeout;
    shared->Terminal.ReadTimeout = settings.ReadTimeout;
    shared->Terminal.MaxLineLength = settings.MaxLineLength;
    // The text is fetched before the worker starts and captured by value, as linkError is a
    // reference that may not outlive a cancelled call.
    const std::string failure = linkError();
    // The cancel flag is ignored, as the request is not interrupted midway. Both List and check
    // run inside this lambda on the worker thread, so check must not touch widgets.
    if (!RunBehindProgress(owner, settings.Host, label, [shared, failure, check](const std::atomic<bool>&) {
            std::string answer;
            if (!shared->Terminal.List(answer)) throw Exception(failure);
            shared->Data = check(answer);
        }))
        return false;
    // Reached when the worker has finished, so the answer can be moved out without a lock. On
    // Cancel the caller's string stays as it was.
    data = std::move(shared->Data);
    return true;
}

// Turns the false of a cancelled request into EAbort, so callers need no separate test and any
// code after the call has a complete list.
std::string RetrieveDevicesListJSONString(const TCommunicationTerminalKivEthernet& settings, QWidget* owner) {
    RegisterKivSettingsFramesStrings();
    std::string data;
    if (!RequestDevicesList(owner ? owner : TApplication::Instance().MainForm, "", settings, _RSConnectionError,
                            CheckDevicesListAnswer, data))
        throw EAbort("");
    return data;
}

// --- TCP frame ----------------------------------------------------------------------------------

TCommunicationTerminalKivEthernetSettingsFrame::TCommunicationTerminalKivEthernetSettingsFrame(QWidget* owner)
    : TTerminalSettingsFrame(owner, "CommunicationTerminalKivEthernetSettingsFrame") {
    // Comes before TranslateWidgets at the end of the constructor, which works on the widgets
    // named in between.
    RegisterKivSettingsFramesStrings();
    auto* layout = new QFormLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    HostLabel = Named(new QLabel(QString::fromUtf8("IP-адрес/имя хоста"), this), "HostLabel");
    HostEdit = Named(new QLineEdit(QStr(LastHost()), this), "HostEdit");
    HostEdit->setMaxLength(16);
    HostEdit->setInputMethodHints(Qt::ImhPreferNumbers);
    DevicesListSpeedButton = Named(new QToolButton(this), "DevicesListSpeedButton");
    DevicesListSpeedButton->setText("...");
    DevicesListSpeedButton->setToolTip(QString::fromUtf8("Список приборов удалённого компьютера"));
    auto* host = new QHBoxLayout;
    host->addWidget(HostEdit, 1);
    host->addWidget(DevicesListSpeedButton);
    layout->addRow(HostLabel, host);
    PortLabel = Named(new QLabel(QString::fromUtf8("Порт"), this), "PortLabel");
    PortSpinBox = Named(new QSpinBox(this), "PortSpinBox");
    // The range fits uint16_t, so the casts in Write and UpdateMarks lose nothing; 0 cannot be
    // entered.
    PortSpinBox->setRange(1, 65535);
    PortSpinBox->setValue(TCommunicationTerminalKivEthernet::CDefaultPort);
    // The user can see the port but not edit it; Read still sets it and Write passes it back.
    PortLabel->setEnabled(false);
    PortSpinBox->setEnabled(false);
    layout->addRow(PortLabel, PortSpinBox);
    FTechNumber = TTechNumberField(this, "RemoteTechNumberLabel", "Технологический номер удалённого прибора",
                                   "RemoteTechNumberEdit", false);
    // These public pointers are aliases of the widgets that FTechNumber built, not separate
    // controls.
    RemoteTechNumberLabel = FTechNumber.Label;
    RemoteTechNumberEdit = FTechNumber.Edit;
    TechNumberExistsHintLabel = FTechNumber.Hint;
    layout->addRow(RemoteTechNumberLabel, RemoteTechNumberEdit);
    layout->addRow(TechNumberExistsHintLabel);
    FPerDeviceControls = {DevicesListSpeedButton};
    connect(RemoteTechNumberEdit, &QLineEdit::textChanged, this, [this] { UpdateMarks(); });
    // The host is part of the restriction key, so the same number can be free under one host and
    // taken under another.
    connect(HostEdit, &QLineEdit::textChanged, this, [this] { UpdateMarks(); });
    connect(HostEdit, &QLineEdit::returnPressed, this, [this] {
        // Calling an empty std::function would throw, and setting this handler is optional.
        if (FHostEnteredProcedure) FHostEnteredProcedure();
    });
    // The click can throw, for instance EAbort when the user cancels, so it is connected through
    // the guarded helper rather than directly.
    OnClickGuarded(DevicesListSpeedButton, this, [this] { DevicesListSpeedButtonClick(); });
    TranslateWidgets(*this, "TCommunicationTerminalKivEthernetSettingsFrame");
    // The initial host was set before the signals were connected, so the first marks have to be
    // computed by hand.
    UpdateMarks();
}

void TCommunicationTerminalKivEthernetSettingsFrame::Read(const TCommunicationTerminalKivEthernet& kiv) {
    HostEdit->setText(QStr(kiv.Host));
    PortSpinBox->setValue(kiv.Port);
    FTechNumber.SetText(kiv.TechNumber);
}

void TCommunicationTerminalKivEthernetSettingsFrame::Write(TCommunicationTerminalKivEthernet& kiv) {
    kiv.Host = StdStr(HostEdit->text());
    kiv.Port = static_cast<uint16_t>(PortSpinBox->value());
    kiv.TechNumber = FTechNumber.Text();
}

// The host is remembered after the base class has done its part, so an exception there leaves the
// old one. The list button also comes through here, so merely asking for a list updates it.
void TCommunicationTerminalKivEthernetSettingsFrame::SetSettings(TCommunicationTerminal& terminal) {
    TTerminalSettingsFrame::SetSettings(terminal);
    LastHost() = StdStr(HostEdit->text());
}

void TCommunicationTerminalKivEthernetSettingsFrame::LoadRestrictions(
    const TCommunicationTerminalClass&, const ICommunicationTerminalSettingsFrameHelper* helper) {
    // Cleared even without a helper; otherwise numbers from an earlier call would go on being
    // marked.
    FRestrictedTechNumbers.clear();
    if (helper) FillRestrictions(FRestrictedTechNumbers, helper->TCommunicationTerminalKivEthernet_RestrictedTechNumbers());
}

// Takes the key from the stored terminal, not from the edits. It must be built the same way as the
// helper's keys, or the lookup misses and the device's own number stays marked.
void TCommunicationTerminalKivEthernetSettingsFrame::DropOwn(const TCommunicationTerminalKivEthernet& kiv) {
    DropOwnNumber(FRestrictedTechNumbers, HostPortRestrictionKey(kiv.Host, kiv.Port), kiv.TechNumber);
}

// Looks at the number's completeness and not at the restriction list: a duplicate is a matter for
// the mark set in UpdateMarks.
bool TCommunicationTerminalKivEthernetSettingsFrame::ValidateSettings() {
    return TechNumberComplete(FTechNumber.Text());
}

void TCommunicationTerminalKivEthernetSettingsFrame::UpdateMarks() {
    FTechNumber.Mark(FRestrictedTechNumbers,
                     HostPortRestrictionKey(StdStr(HostEdit->text()), static_cast<uint16_t>(PortSpinBox->value())));
}

void TCommunicationTerminalKivEthernetSettingsFrame::DevicesListSpeedButtonClick() {
    TCommunicationTerminalKivEthernet terminal;
    // A temporary terminal carries the values now on screen, so the list can be fetched before the
    // settings are applied to a real device.
    SetSettings(terminal);
    const std::string devices = RetrieveDevicesListJSONString(terminal, window());
    const auto& select = SelectRemoteDeviceProcedure();
    if (!select) return;
    std::string name, number;
    if (!select(devices, name, number)) return;
    // Reached after a confirmed choice, so a cancelled fetch or picker leaves both the earlier
    // name and the number alone. Setting a different number fires textChanged and refreshes the
    // mark.
    FDeviceName = name;
    FTechNumber.SetText(number);
}

// --- MQTT frame ---------------------------------------------------------------------------------

TCommunicationTerminalKivMQTTSettingsFrame::TCommunicationTerminalKivMQTTSettingsFrame(QWidget* owner)
    : TTerminalSettingsFrame(owner, "CommunicationTerminalKivMQTTSettingsFrame") {
    RegisterKivSettingsFramesStrings();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    MQTTBrokerSettingsFrame = new TMQTTBrokerSettingsFrame(this);
    const TLastBroker& last = LastBroker();
    // Mind the direction of the broker frame's methods: GetSettings loads the given values into
    // its controls, and SetSettings writes the controls out to its arguments.
    MQTTBrokerSettingsFrame->GetSettings(last.Host, last.Port, last.UseSSL, last.Username, last.Password);
    layout->addWidget(MQTTBrokerSettingsFrame);
    TechNumberLayout = Named(new QWidget(this), "TechNumberLayout");
    auto* number = new QHBoxLayout(TechNumberLayout);
    number->setContentsMargins(0, 0, 0, 0);
    FTechNumber = TTechNumberField(TechNumberLayout, "TechNumberLabel", "Технологический номер прибора",
                                   "TechNumberEdit", false);
    TechNumberLabel = FTechNumber.Label;
    TechNumberEdit = FTechNumber.Edit;
    DevicesListSpeedButton = Named(new QToolButton(TechNumberLayout), "DevicesListSpeedButton");
    DevicesListSpeedButton->setText("...");
    DevicesListSpeedButton->setToolTip(QString::fromUtf8("Список приборов на брокере"));
    number->addWidget(TechNumberLabel);
    number->addWidget(TechNumberEdit, 1);
    number->addWidget(DevicesListSpeedButton);
    layout->addWidget(TechNumberLayout);
    TechNumberExistsHintLabel = FTechNumber.Hint;
    layout->addWidget(TechNumberExistsHintLabel);
    auto* topic = new QHBoxLayout;
    TopicFilterLabel = Named(new QLabel(QString::fromUtf8("Фильтр разделов"), this), "TopicFilterLabel");
    TopicFilterEdit = Named(new QLineEdit(this), "TopicFilterEdit");
    TopicFilterEdit->setReadOnly(true);
    topic->addWidget(TopicFilterLabel);
    topic->addWidget(TopicFilterEdit, 1);
    layout->addLayout(topic);
    FPerDeviceControls = {TechNumberLayout};
    connect(TechNumberEdit, &QLineEdit::textChanged, this, [this] { UpdateMarks(); });
    // Host, port, user name and password make up the restriction key, so a change to any of them
    // refreshes the marks. UseSSL is not in the key and needs no handler.
    for (QLineEdit* edit :
         {MQTTBrokerSettingsFrame->HostEdit, MQTTBrokerSettingsFrame->UsernameEdit, MQTTBrokerSettingsFrame->PasswordEdit})
        connect(edit, &QLineEdit::textChanged, this, [this] { UpdateMarks(); });
    connect(MQTTBrokerSettingsFrame->PortSpinBox, &QSpinBox::valueChanged, this, [this] { UpdateMarks(); });
    connect(MQTTBrokerSettingsFrame->HostEdit, &QLineEdit::returnPressed, this, [this] {
        if (FHostEnteredProcedure) FHostEnteredProcedure();
    });
    OnClickGuarded(DevicesListSpeedButton, this, [this] { DevicesListSpeedButtonClick(); });
    TranslateWidgets(*this, "TCommunicationTerminalKivMQTTSettingsFrame");
    UpdateMarks();
}

void TCommunicationTerminalKivMQTTSettingsFrame::Read(const TCommunicationTerminalKivMQTT& kiv) {
    MQTTBrokerSettingsFrame->GetSettings(kiv.Host, kiv.Port, kiv.UseSSL, kiv.Username, kiv.Password);
    FTechNumber.SetText(kiv.TechNumber);
    // Qt sends no textChanged when the text is the same, and the signals sent during loading saw
    // half-loaded values. This last call settles the mark and the topic filter.
    UpdateMarks();
}

void TCommunicationTerminalKivMQTTSettingsFrame::Write(TCommunicationTerminalKivMQTT& kiv) {
    MQTTBrokerSettingsFrame->SetSettings(kiv.Host, kiv.Port, kiv.UseSSL, kiv.Username, kiv.Password);
    kiv.TechNumber = FTechNumber.Text();
}

void TCommunicationTerminalKivMQTTSettingsFrame::SetSettings(TCommunicationTerminal& terminal) {
    TTerminalSettingsFrame::SetSettings(terminal);
    TLastBroker& last = LastBroker();
    // Writes straight into the static's fields through the references, after the base class has
    // succeeded, so the next new frame starts from this broker.
    MQTTBrokerSettingsFrame->SetSettings(last.Host, last.Port, last.UseSSL, last.Username, last.Password);
}

void TCommunicationTerminalKivMQTTSettingsFrame::LoadRestrictions(
    const TCommunicationTerminalClass&, const ICommunicationTerminalSettingsFrameHelper* helper) {
    FRestrictedTechNumbers.clear();
    if (helper) FillRestrictions(FRestrictedTechNumbers, helper->TCommunicationTerminalKivMQTT_RestrictedTechNumbers());
}

void TCommunicationTerminalKivMQTTSettingsFrame::DropOwn(const TCommunicationTerminalKivMQTT& kiv) {
    DropOwnNumber(FRestrictedTechNumbers, KivMQTTRestrictionKey(kiv.Host, kiv.Port, kiv.Username, kiv.Password),
                  kiv.TechNumber);
}

void TCommunicationTerminalKivMQTTSettingsFrame::AdjustForMultiple() {
    TTerminalSettingsFrame::AdjustForMultiple();
    // With several devices there is no single number, so the filter is built for all of them.
    // UpdateMarks returns early in that mode and does not overwrite it.
    TopicFilterEdit->setText(QStr(DeviceTopicFilter("", true)));
}

bool TCommunicationTerminalKivMQTTSettingsFrame::ValidateSettings() {
    return TechNumberComplete(FTechNumber.Text());
}

void TCommunicationTerminalKivMQTTSettingsFrame::UpdateMarks() {
    if (FTechNumber.Multiple()) return;
    std::string host, username, password;
    uint16_t port = 0;
    bool useSSL = false;
    // All five values are read because the broker frame hands them out together; useSSL is not
    // used here.
    MQTTBrokerSettingsFrame->SetSettings(host, port, useSSL, username, password);
    FTechNumber.Mark(FRestrictedTechNumbers, KivMQTTRestrictionKey(host, port, username, password));
    TopicFilterEdit->setText(QStr(DeviceTopicFilter(FTechNumber.Text(), false)));
}

void TCommunicationTerminalKivMQTTSettingsFrame::DevicesListSpeedButtonClick() {
    RetrieveDevicesJSONStrings(
        [this](const std::vector<std::string>& texts, bool cancelled) { DevicesRetrieved(texts, cancelled); });
}

// A timer drives three stages: wait for the connection, subscribe, then collect until the quiet
// period passes. The function returns once the timer is started, so a failure in a stage is shown
// from the timer's slot, does not reach the caller, and the callback is then not called.
void TCommunicationTerminalKivMQTTSettingsFrame::RetrieveDevicesJSONStrings(
    std::function<void(const std::vector<std::string>& texts, bool cancelled)> callback) {
    // The steps run on the main thread from a timer, so the client set-up, the progress window
    // and the frame are touched there only; the client's own thread does the waiting.
    struct TState {
        // Also tells whether the state is still live: release resets it, and both the step and the
        // error handler test it.
        std::shared_ptr<TMQTTClient> Client;
        std::unique_ptr<TProgressForm> Progress;
        QTimer Timer;
        bool Subscribed = false;
        int64_t ConnectDeadline = 0;
        int64_t Deadline = 0;
        std::vector<std::string> Texts;
        // The texts that make a row of the list: what the count shows.
        int Listed = 0;
    };
    auto state = std::make_shared<TState>();
    std::string host, username, password;
    uint16_t port = 0;
    bool useSSL = false;
    // A snapshot: messages about this run name the broker it connected to, even if the fields are
    // edited meanwhile.
    MQTTBrokerSettingsFrame->SetSettings(host, port, useSSL, username, password);
    state->Progress = std::make_unique<TProgressForm>(window(), _RSDevicesOnMQTTBroker(),
                                                      _RSMQTTInitializingBrokerConnection(), true);
    QPointer<TProgressForm> progress(state->Progress.get());
    state->Client = TMQTTClient::Create(true, host, port, useSSL, username, password, true,
                                        [progress](const std::string& message, TMQTTClient::TDiagnosticLevel) {
                                            // Diagnostics are passed to the main thread, where the
                                            // window may already be gone by the time they run; the
                                            // QPointer is therefore tested inside the queued call.
                                            TThread::Queue([progress, message] {
                                                if (progress) progress->UpdateIndicator(message);
                                            });
                                        });
    state->Progress->show();
    state->Client->Start();
    // A broker that takes the connection and never answers it is given the client's own time.
    const int connectTimeoutMs = MQTTListConnectTimeoutMs();
    state->ConnectDeadline = SteadyMs() + connectTimeoutMs;
    // Becomes null if the frame is destroyed while the list is being collected; the result is then
    // dropped.
    QPointer<QWidget> frame(this);
    // The timer's slot holds the state until this frees client and window and drops the slot;
    // the state itself goes once the slot has returned.
    const auto release = [](const std::shared_ptr<TState>& state) {
        state->Timer.stop();
        // The state owns the timer and the timer's slot holds the state. Without this disconnect
        // the cycle would keep both alive for good.
        QObject::disconnect(&state->Timer, nullptr, nullptr, nullptr);
        // Silenced before the shutdown, so that ending the client queues no more messages. WaitFor
        // then blocks the main thread until the client's thread has ended.
        state->Client->SetOnDiagnostic(nullptr);
        state->Client->Terminate();
        state->Client->WaitFor();
        state->Client.reset();
        state->Progress.reset();
        // The empty lambda matters for its capture: it holds a reference until the next pass of
        // the event loop, so the QTimer is not destroyed while still sending its own timeout.
        QTimer::singleShot(0, [state] {});
    };
    const auto finish = [state, release, frame, callback](bool cancelled) {
        // Texts are taken out and the client and window freed before the callback, which may open
        // a dialog with its own event loop; no timer step can then run behind it.
        const std::vector<std::string> texts = std::move(state->Texts);
        release(state);
        if (frame) Guarded(frame, [&] { callback(texts, cancelled); });
    };
    const auto step = [state, finish, host, port, connectTimeoutMs] {
        if (!state->Client) return;
        // Tested before anything else, so Cancel works both while connecting and while collecting,
        // and what has arrived so far is still delivered.
        if (state->Progress->Cancelled()) {
            finish(true);
            return;
        }
        if (!state->Subscribed) {
            if (!state->Client->MQTTConnected()) {
                if (SteadyMs() >= state->ConnectDeadline)
                    throw Exception(Format(_RSMQTTBrokerNoAnswer(), host, int(port), connectTimeoutMs / 1000));
                return;
            }
            // Once connected, the client's messages would overwrite the progress texts set below.
            state->Client->SetOnDiagnostic(nullptr);
            state->Progress->UpdateIndicator(_RSMQTTSubscribingForBroadcastTopic());
            state->Client->Subscribe(CDevicesTopicFilter, 2);
            state->Subscribed = true;
            state->Deadline = SteadyMs() + CCollectMs;
            return;
        }
        if (SteadyMs() >= state->Deadline) {
            finish(false);
            return;
        }
        for (const auto& publication : state->Client->ExtractRetainedPublications(CDevicesTopicFilter)) {
            // Other topics that match the filter are skipped and do not prolong the wait.
            if (!IsDeviceTopic(publication.TopicName)) continue;
            state->Texts.push_back(publication.PayloadAsString());
            // Just the newest text is parsed, and it adds one at most. A text that yields no
            // device is kept but not counted: five texts with one unreadable show 4.
            if (!ParseRetainedDevices({state->Texts.back()}).empty()) ++state->Listed;
            state->Deadline = SteadyMs() + CCollectMs;
        }
        state->Progress->UpdateIndicator(Format(_RSMQTTPublishesReceived(), state->Listed));
    };
    // A step that fails ends the list like a cancel and shows its reason: nothing may leave the
    // timer's slot into the event loop.
    QObject::connect(&state->Timer, &QTimer::timeout, [state, release, frame, step] {
        try {
            step();
        } catch (...) {
            const std::exception_ptr error = std::current_exception();
            try {
                // If the callback threw, finish has already released everything, and a second
                // release would use a null client. An error from release itself is swallowed so
                // that the first one is reported.
                if (state->Client) release(state);
            } catch (...) {
            }
            TApplication::Instance().HandleException(frame, error);
        }
    });
    state->Timer.start(CPollIntervalMs);
}

// An empty result is explained by a message only after a Cancel; a search that ran to its end
// shows the grid even without rows.
void TCommunicationTerminalKivMQTTSettingsFrame::DevicesRetrieved(const std::vector<std::string>& texts,
                                                                  bool cancelled) {
    const std::vector<TRetainedDevice> devices = ParseRetainedDevices(texts);
    if (devices.empty() && cancelled) {
        std::string host, username, password;
        uint16_t port = 0;
        bool useSSL = false;
        MQTTBrokerSettingsFrame->SetSettings(host, port, useSSL, username, password);
        UserInteraction().ShowMessage(Format(_RSMQTTListCancelled(), host, int(port)));
        return;
    }
    std::vector<std::vector<std::string>> rows;
    // Rows are built in the order of devices, and the chosen index is used on devices, so sorting
    // or filtering one without the other would pick the wrong device.
    for (const TRetainedDevice& device : devices)
        rows.push_back({device.Name, device.TechNumber, RetainedDeviceTimeText(device.Timestamp)});
    int index = -1;
    if (!SelectStringGridRow(cancelled ? _RSFoundDevicesListCancelled() : _RSFoundDevices(),
                             {_RSDeviceName(), _RSTechNumber(), _RSDataDateime()}, rows, index) ||
        index < 0 || index >= int(devices.size()))
        return;
    FDeviceName = devices[size_t(index)].Name;
    // A changed number fires textChanged, which refreshes both the duplicate mark and the topic
    // filter.
    FTechNumber.SetText(devices[size_t(index)].TechNumber);
}

// dynamic_cast of a null pointer gives null, so a null frame also ends in the empty string.
std::string PickedRemoteDeviceName(const QWidget* frame) {
    if (const auto* tcp = dynamic_cast<const TCommunicationTerminalKivEthernetSettingsFrame*>(frame)) return tcp->FDeviceName;
    if (const auto* mqtt = dynamic_cast<const TCommunicationTerminalKivMQTTSettingsFrame*>(frame)) return mqtt->FDeviceName;
    return {};
}

// --- Registration -------------------------------------------------------------------------------

void RegisterKivSettingsFrames() {
    // Each frame has to be paired with the terminal class it is templated on, as its Read and
    // Write take that type.
    RegisterCommunicationTerminalSettingsFrameOf<TCommunicationTerminalKivEthernetSettingsFrame>(
        TCommunicationTerminalKivEthernet::Class());
    RegisterCommunicationTerminalSettingsFrameOf<TCommunicationTerminalKivMQTTSettingsFrame>(
        TCommunicationTerminalKivMQTT::Class());
}

}  // namespace varno
