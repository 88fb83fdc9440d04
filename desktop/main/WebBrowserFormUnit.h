// A modal viewer of one HTML page fetched over https: no scripts, no remote resources, links
// are not followed. Used for the change log of a new version.
#pragma once

#include <QDialog>

#include <memory>
#include <string>

class QPushButton;
class QProgressBar;
class QTextBrowser;
class QTimer;

namespace varno {

class THTTPDownloaderThread;

class TWebBrowserForm : public QDialog {
    Q_OBJECT
public:
    explicit TWebBrowserForm(QWidget* owner);
    ~TWebBrowserForm() override;

    // Starts loading URL (an https address); CAFile is trusted besides the system's store.
    void Navigate(const std::string& url, const std::string& caFile);

    QTextBrowser* WebBrowser;
    QPushButton* OKButton;
    QPushButton* CancelButton;
    QProgressBar* AniIndicator;

private:
    void WebBrowserDidStartLoad();
    void WebBrowserDidFinishLoad();
    void CheckDownloader();

    std::unique_ptr<THTTPDownloaderThread> FDownloader;
    QTimer* FTimer;
};

// True when the viewer was closed with OK. Empty button texts keep the buttons' own.
bool ShowWebBrowser(const std::string& url, const std::string& caption, const std::string& okText,
                    const std::string& cancelText);

}  // namespace varno
