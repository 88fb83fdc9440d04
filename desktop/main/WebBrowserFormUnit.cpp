/*
 * Shows one downloaded HTML page in a modal dialog and tells the caller whether it was closed with
 * OK. ShowWebBrowser builds the form and calls Navigate, which gives the address to a downloader
 * thread. A timer on the GUI thread polls that thread, so no widget is touched from the download
 * itself. Once the thread has finished, its text goes into the viewer and the downloader is
 * dropped.
 */
#include "desktop/main/WebBrowserFormUnit.h"

#include <QApplication>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedLayout>
#include <QTextBrowser>
#include <QTimer>
#include <QVBoxLayout>

#include <mutex>

#include "desktop/kit/GuiApplicationUnit.h"
#include "desktop/kit/FormControlsUnit.h"
#include "desktop/main/MainUnit.h"
#include "shell/UpdateUnit.h"

namespace varno {

namespace {

// Shows only what it was given: images and style sheets from elsewhere are never fetched.
class TLocalTextBrowser : public QTextBrowser {
public:
    using QTextBrowser::QTextBrowser;
    QVariant loadResource(int, const QUrl&) override { return {}; }
};

}  // namespace

TWebBrowserForm::TWebBrowserForm(QWidget* owner) : QDialog(owner) {
    static std::once_flag once;
    std::call_once(once, [] { RegisterEnglishUIStrings({{"TWebBrowserFormCancelButtonText", "Cancel"}}); });
    setObjectName("WebBrowserForm");
    setMinimumSize(480, 320);
    resize(800, 600);
    auto* layout = new QVBoxLayout(this);
    auto* stack = new QWidget(this);
    auto* stackLayout = new QStackedLayout(stack);
    // StackAll leaves visibility to the widgets themselves, so the start and finish handlers can
    // swap viewer and indicator with hide and show.
    stackLayout->setStackingMode(QStackedLayout::StackAll);
    WebBrowser = new TLocalTextBrowser(stack);
    WebBrowser->setObjectName("WebBrowser");
    WebBrowser->setOpenLinks(false);
    WebBrowser->setOpenExternalLinks(false);
    AniIndicator = new QProgressBar(stack);
    AniIndicator->setObjectName("AniIndicator");
    // An empty range turns the bar into a busy indicator, as the progress of the download is not
    // known here.
    AniIndicator->setRange(0, 0);
    AniIndicator->setMaximumSize(160, 20);
    auto* indicatorHolder = new QWidget(stack);
    auto* centre = new QVBoxLayout(indicatorHolder);
    centre->addWidget(AniIndicator, 0, Qt::AlignCenter);
    stackLayout->addWidget(WebBrowser);
    stackLayout->addWidget(indicatorHolder);
    layout->addWidget(stack, 1);
    OKButton = new QPushButton("OK", this);
    OKButton->setObjectName("OKButton");
    CancelButton = new QPushButton(QString::fromUtf8("Отмена"), this);
    CancelButton->setObjectName("CancelButton");
    layout->addWidget(OKButton);
    layout->addWidget(CancelButton);
    SetEnterButtons(*this, {OKButton}, {CancelButton});
    connect(OKButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject);
    FTimer = new QTimer(this);
    FTimer->setInterval(50);
    connect(FTimer, &QTimer::timeout, this, [this] { CheckDownloader(); });
    TranslateWidgets(*this, "TWebBrowserForm");
}

// Defined here, where THTTPDownloaderThread is complete; the header only declares it, and
// unique_ptr needs the full type to delete it.
TWebBrowserForm::~TWebBrowserForm() = default;

void TWebBrowserForm::Navigate(const std::string& url, const std::string& caFile) {
    THTTPDownloaderThread::TOptions options;
    options.CAFile = caFile;
    WebBrowserDidStartLoad();
    FDownloader = std::make_unique<THTTPDownloaderThread>(url, nullptr, options);
    FTimer->start();
}

void TWebBrowserForm::CheckDownloader() {
    // Ticks that come before the thread has finished do nothing, so the GUI keeps running during
    // the download.
    if (!FDownloader || !FDownloader->Finished()) return;
    FTimer->stop();
    // A page that cannot be loaded leaves the viewer empty; the buttons still work.
    WebBrowser->setHtml(FDownloader->FatalException() ? QString() : QStr(FDownloader->ContentStream()));
    // The downloader goes last: both its exception and its content are read from it just above.
    FDownloader.reset();
    WebBrowserDidFinishLoad();
}

void TWebBrowserForm::WebBrowserDidStartLoad() {
    WebBrowser->hide();
    AniIndicator->show();
}

void TWebBrowserForm::WebBrowserDidFinishLoad() {
    WebBrowser->show();
    AniIndicator->hide();
}

bool ShowWebBrowser(const std::string& url, const std::string& caption, const std::string& okText,
                    const std::string& cancelText) {
    TWebBrowserForm form(MainForm);
    form.setWindowTitle(QStr(caption));
    if (!okText.empty()) form.OKButton->setText(QStr(okText));
    if (!cancelText.empty()) form.CancelButton->setText(QStr(cancelText));
    std::string caFile;
    try {
        // When the settings cannot be loaded, caFile stays empty and the page is requested without
        // an extra certificate file.
        caFile = TUpdateSettings::Load().CAFile;
    } catch (...) {
    }
    // Loading starts before the modal loop, but the timer can tick only once ExecuteModal runs
    // events.
    form.Navigate(url, caFile);
    return ExecuteModal(form) == QDialog::Accepted;
}

}  // namespace varno
