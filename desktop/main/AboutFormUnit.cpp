/*
 * Builds and runs a modal about box that shows a picture on the left and a read-only text on the
 * right. The dialog's constructor lays out the widgets and translates them, ShowAbout then writes
 * the version text into the memo and runs the dialog. The English window title has to be
 * registered beforehand through RegisterAboutFormStrings for the translation to find it.
 */
#include "desktop/main/AboutFormUnit.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <mutex>

#include "core/StringsUnit.h"
#include "core/UtilsUnit.h"
#include "desktop/kit/GuiApplicationUnit.h"

namespace varno {

void RegisterAboutFormStrings() {
    static std::once_flag once;
    // The key is made of the prefix passed to TranslateWidgets, the object name and the property,
    // so renaming the form object means changing the key too. The once flag makes repeated calls
    // harmless.
    std::call_once(once, [] { RegisterEnglishUIStrings({{"TAboutFormAboutFormCaption", "About Kiv"}}); });
}

namespace {

class TAboutForm : public QDialog {
public:
    TAboutForm() : QDialog(ActingWindow()) {
        setObjectName("AboutForm");
        setWindowTitle(QString::fromUtf8("О программе"));
        setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
        setMinimumSize(640, 320);
        resize(640, 320);
        auto* main = new QVBoxLayout(this);
        auto* mainLayout = new QWidget(this);
        mainLayout->setObjectName("MainLayout");
        auto* row = new QHBoxLayout(mainLayout);
        auto* imagesLayout = new QWidget(mainLayout);
        imagesLayout->setObjectName("ImagesLayout");
        imagesLayout->setFixedWidth(300);
        auto* images = new QVBoxLayout(imagesLayout);
        auto* logo = new QLabel(imagesLayout);
        logo->setObjectName("LogoImage");
        logo->setAlignment(Qt::AlignCenter);
        logo->setPixmap(MainImage(1).pixmap(32, 32).scaled(200, 200, Qt::KeepAspectRatio, Qt::SmoothTransformation));
        auto* band = new QLabel(imagesLayout);
        band->setObjectName("BottomImage");
        band->setFixedHeight(48);
        band->setAlignment(Qt::AlignCenter);
        band->setText("Varno Scopia");
        images->addWidget(logo, 1);
        images->addWidget(band);
        Memo = new QPlainTextEdit(mainLayout);
        Memo->setObjectName("Memo");
        Memo->setReadOnly(true);
        Memo->setLineWrapMode(QPlainTextEdit::WidgetWidth);
        row->addWidget(imagesLayout);
        row->addWidget(Memo, 1);
        auto* ok = new QPushButton("OK", this);
        ok->setObjectName("OKButton");
        ok->setDefault(true);
        connect(ok, &QPushButton::clicked, this, &QDialog::accept);
        main->addWidget(mainLayout, 1);
        main->addWidget(ok);
        // Comes after the object names and the Russian texts are set, because the translation keys
        // are built from those names.
        TranslateWidgets(*this, "TAboutForm");
        // Centres the box on its owner: an owner centred at (600, 500) and a 640 by 320 box, whose
        // own centre is (319, 159), give a top left corner of (281, 341). Without an owner the
        // window system picks the place.
        if (QWidget* owner = parentWidget())
            move(owner->geometry().center() - rect().center());
    }

    // Stays empty after construction; ShowAbout fills it before the dialog runs.
    QPlainTextEdit* Memo;
};

}  // namespace

void ShowAbout() {
    TAboutForm form;
    form.Memo->setPlainText(QStr(Format("Varno Scopia %d.%d.%d%s", GMajorVersion, GMinorVersion, GMicroVersion,
                                        GLiteralVersion)) +
                            "\n---");
    ExecuteModal(form);
}

}  // namespace varno
