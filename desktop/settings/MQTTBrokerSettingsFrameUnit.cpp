/*
 * Lets the user enter an MQTT broker connection and try it out before it is used. The owner fills
 * the widgets through GetSettings and reads them back through SetSettings; the connection test
 * reads them the same way, so it uses what is on screen, saved or not. The test runs a client of
 * its own while a modal log window is open, and the client's diagnostics are stamped, queued and
 * appended there as lines. Closing the window ends the test: the callback is detached first, then
 * the window is destroyed, then the client is stopped and waited for.
 */
#include "desktop/settings/MQTTBrokerSettingsFrameUnit.h"

#include <QAction>
#include <QCheckBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>
#include <mutex>

#include "core/DateTimeUnit.h"
#include "core/FormatSettingsUnit.h"
#include "core/StringsUnit.h"
#include "core/ThreadUnit.h"
#include "desktop/kit/FormControlsUnit.h"
#include "desktop/kit/GuiApplicationUnit.h"
#include "exchange/mqtt/MQTTClientUnit.h"
#include "desktop/kit/DialogsUnit.h"

namespace varno {

namespace {

// Nothing leaves this machine until the user names a broker.
constexpr const char* CDefaultBrokerHost = "127.0.0.1";
// The standard port for MQTT without TLS, in keeping with the SSL box, which starts unticked.
// Ticking the box does not change the port.
constexpr int CDefaultBrokerPort = 1883;

// Takes a fresh copy of the format settings on each call, so a changed date or time format shows
// from the next line on.
std::string NowText() {
    const TFormatSettings settings = FormatSettings();
    return FormatDateTime(settings.ShortDateFormat + " " + settings.LongTimeFormat, NowDateTime());
}

// An eye, drawn: the show-password button must be seen also where the icon theme has no
// "view-reveal" icon (or there is no theme at all).
QIcon ShowPasswordIcon() {
    // Draws the eye once per size instead of scaling one picture, with all coordinates as
    // fractions of the side. At 24 pixels the corners lie at x 1.44 and 22.56, the pupil's radius
    // is 4.08 and the outline is 2 wide.
    QIcon icon;
    for (const int size : {16, 24, 32}) {
        QPixmap pixmap(size, size);
        // A new pixmap's contents are undefined, so it has to be cleared before anything is drawn
        // with transparency around it.
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        const double s = size;
        QPainterPath eye;
        eye.moveTo(s * 0.06, s * 0.5);
        eye.quadTo(s * 0.5, s * 0.08, s * 0.94, s * 0.5);
        eye.quadTo(s * 0.5, s * 0.92, s * 0.06, s * 0.5);
        // The widths come to about 1.33, 2 and 2.67 for the three sizes; the floor of 1 would take
        // effect only below 12 pixels.
        painter.setPen(QPen(QColor(0x45, 0x5a, 0x64), std::max(1.0, s / 12)));
        painter.setBrush(Qt::white);
        painter.drawPath(eye);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(0x45, 0x5a, 0x64));
        painter.drawEllipse(QPointF(s / 2, s / 2), s * 0.17, s * 0.17);
        // Painting must be finished before the pixmap is handed to the icon; otherwise the painter
        // would still be active on it until the end of the loop body.
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

}  // namespace

// May be called any number of times and from several threads: the first call registers, and the
// others return once that is done. The frame's constructor calls it before translating its
// widgets.
void RegisterMQTTBrokerSettingsStrings() {
    static std::once_flag once;
    std::call_once(once, [] {
        TLanguageManager::GetInstance().AddEnglishResourceStrings({
            {&_RSMQTTBrokerConnectionLog, "MQTT broker connection log"},
        });
        // A key is the prefix given to TranslateWidgets, the widget's name and the property:
        // TMemoForm, CloseButton and Text make TMemoFormCloseButtonText. Renaming a widget means
        // renaming its key.
        RegisterEnglishUIStrings({
            {"TMQTTBrokerSettingsFrameHostLabelText", "Host"},
            {"TMQTTBrokerSettingsFramePortLabelText", "Port"},
            {"TMQTTBrokerSettingsFrameUseSSLCheckBoxText", "Use SSL"},
            {"TMQTTBrokerSettingsFrameUsernameLabelText", "Username"},
            {"TMQTTBrokerSettingsFramePasswordLabelText", "Password"},
            {"TMQTTBrokerSettingsFrameConnectToBrokerButtonText", "Test connection"},
            {"TMemoFormCloseButtonText", "Close"},
        });
    });
}

TMemoForm::TMemoForm(QWidget* owner, const std::string& caption) : QDialog(owner) {
    setObjectName("MemoForm");
    setWindowTitle(QStr(caption));
    resize(560, 360);
    auto* layout = new QVBoxLayout(this);
    Memo = Named(new QPlainTextEdit(this), "Memo");
    Memo->setReadOnly(true);
    layout->addWidget(Memo);
    CloseButton = Named(new QPushButton(QString::fromUtf8("Закрыть"), this), "CloseButton");
    // The log has no result to accept, so closing it by the button ends the dialog the same way as
    // Escape does.
    connect(CloseButton, &QPushButton::clicked, this, &QDialog::reject);
    layout->addWidget(CloseButton, 0, Qt::AlignRight);
    TranslateWidgets(*this, "TMemoForm");
}

// Touches a widget, so it must run on the GUI thread; the connection test gets here through
// TThread::Queue.
void TMemoForm::AddLine(const std::string& line) { Memo->appendPlainText(QStr(line)); }

std::string TMemoForm::Text() const { return StdStr(Memo->toPlainText()); }

TMQTTBrokerSettingsFrame::TMQTTBrokerSettingsFrame(QWidget* owner) : QWidget(owner) {
    RegisterMQTTBrokerSettingsStrings();
    setObjectName("MQTTBrokerSettingsFrame");
    auto* layout = new QFormLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    HostLabel = Named(new QLabel(QString::fromUtf8("IP-адрес/имя хоста"), this), "HostLabel");
    HostEdit = Named(new QLineEdit(QString::fromLatin1(CDefaultBrokerHost), this), "HostEdit");
    layout->addRow(HostLabel, HostEdit);
    PortLabel = Named(new QLabel(QString::fromUtf8("Порт"), this), "PortLabel");
    PortSpinBox = Named(new QSpinBox(this), "PortSpinBox");
    // The range has to come before the value: a new spin box ends at 99 and would cut 1883 down to
    // that. Starting at 1 also keeps port 0 from being entered.
    PortSpinBox->setRange(1, 65535);
    PortSpinBox->setValue(CDefaultBrokerPort);
    layout->addRow(PortLabel, PortSpinBox);
    UseSSLCheckBox = Named(new QCheckBox(QString::fromUtf8("Использовать SSL"), this), "UseSSLCheckBox");
    layout->addRow(UseSSLCheckBox);
    UsernameLabel = Named(new QLabel(QString::fromUtf8("Имя пользователя"), this), "UsernameLabel");
    UsernameEdit = Named(new QLineEdit(this), "UsernameEdit");
    layout->addRow(UsernameLabel, UsernameEdit);
    PasswordLabel = Named(new QLabel(QString::fromUtf8("Пароль"), this), "PasswordLabel");
    PasswordEdit = Named(new QLineEdit(this), "PasswordEdit");
    PasswordEdit->setEchoMode(QLineEdit::Password);
    // The theme's icon when it has one that draws (an SVG without the SVG plugin draws nothing).
    QIcon reveal = QIcon::fromTheme("view-reveal-symbolic");
    // The 16 pixel rendering is tried as well, since an icon can be non-null and still yield no
    // picture.
    if (reveal.isNull() || reveal.pixmap(16, 16).isNull()) reveal = ShowPasswordIcon();
    auto* show = PasswordEdit->addAction(reveal, QLineEdit::TrailingPosition);
    show->setObjectName("ShowPasswordAction");
    show->setToolTip(QStr(_RSShowPassword()));
    show->setCheckable(true);
    connect(show, &QAction::toggled, this, [this](bool shown) {
        PasswordEdit->setEchoMode(shown ? QLineEdit::Normal : QLineEdit::Password);
    });
    layout->addRow(PasswordLabel, PasswordEdit);
    ConnectToBrokerButton = Named(new QPushButton(QString::fromUtf8("Проверить связь с сервером"), this),
                                  "ConnectToBrokerButton");
    OnClickGuarded(ConnectToBrokerButton, this, [this] { ConnectToBrokerButtonClick(); });
    layout->addRow(ConnectToBrokerButton);
    TranslateWidgets(*this, "TMQTTBrokerSettingsFrame");
}

// Fills the widgets from the caller's values. A port of 0 lies below the spin box's range and is
// shown as 1, which SetSettings then returns.
void TMQTTBrokerSettingsFrame::GetSettings(const std::string& host, uint16_t port, bool useSSL,
                                           const std::string& username, const std::string& password) {
    HostEdit->setText(QStr(host));
    PortSpinBox->setValue(port);
    UseSSLCheckBox->setChecked(useSSL);
    UsernameEdit->setText(QStr(username));
    PasswordEdit->setText(QStr(password));
}

// Overwrites all five arguments with the widgets' contents as typed, without trimming or checking
// them.
void TMQTTBrokerSettingsFrame::SetSettings(std::string& host, uint16_t& port, bool& useSSL, std::string& username,
                                           std::string& password) const {
    host = StdStr(HostEdit->text());
    // The cast loses nothing, as the spin box cannot hold more than 65535.
    port = static_cast<uint16_t>(PortSpinBox->value());
    useSSL = UseSSLCheckBox->isChecked();
    username = StdStr(UsernameEdit->text());
    password = StdStr(PasswordEdit->text());
}

void TMQTTBrokerSettingsFrame::OnIdle(QObject*, bool& done) { done = true; }

// Blocks until the user closes the log, with the client working in the meantime. The order of the
// steps matters both before the start and after the window closes.
void TMQTTBrokerSettingsFrame::ConnectToBrokerButtonClick() {
    std::string host, username, password;
    uint16_t port = 0;
    bool useSSL = false;
    SetSettings(host, port, useSSL, username, password);
    auto client = TMQTTClient::Create(true, host, port, useSSL, username, password, true, nullptr);
    auto memo = std::make_unique<TMemoForm>(this, _RSMQTTBrokerConnectionLog());
    // Turns null by itself when the window is destroyed, so lines still queued at that moment can
    // tell that it is gone.
    QPointer<TMemoForm> target(memo.get());
    client->SetOnDiagnostic([target](const std::string& message, TMQTTClient::TDiagnosticLevel) {
        // The time is taken here, before queueing, so a line shows when the event was reported and
        // not when the window got round to displaying it.
        const std::string line = Format("[%s] %s", NowText(), message);
        TThread::Queue([target, line] {
            if (target) target->AddLine(line);
        });
    });
    // Started only after the callback is set, so that the first steps of the connection are logged
    // too.
    client->StartInTestMode();
    ExecuteModal(*memo);
    // No line may arrive for a window that is gone.
    client->SetOnDiagnostic(nullptr);
    // Destroyed before the wait below, so the window does not linger while the client winds down;
    // a line queued earlier now finds a null target and is dropped.
    memo.reset();
    // The client is told to stop before it is waited for, and the wait keeps this method from
    // returning while the test is still running.
    client->Terminate();
    client->WaitFor();
}

}  // namespace varno
