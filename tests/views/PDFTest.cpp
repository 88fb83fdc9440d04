// The PDF helpers and the image lists.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QPainter>

#include <filesystem>

#include "core/ExceptionsUnit.h"
#include "tests/views/ViewsTestSupport.h"
#include "views/ImagesDataModuleUnit.h"
#include "views/PDFUnit.h"
#include "views/TableExportUnit.h"
#include "core/StringsUnit.h"

namespace varno::test {
namespace {

// Tests the PDF helpers from the outside: a picture or a table goes in, and the resulting PDF is
// written to a temporary folder and read back with pdfinfo, pdftoppm and pdftotext, so what is
// compared is the page and its text. PNG() paints the picture in memory, white with a green
// top-left quarter, which shows position as well as size. The font settings and the language
// outlive a test, so the tests that change them put them back at their end. The image lists are
// checked by fixed position, since an item is fetched by its number.
std::string PNG(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::white);
    // The unnamed painter is destroyed at the end of this statement, so painting is finished
    // before the image is saved.
    QPainter(&image).fillRect(0, 0, width / 2, height / 2, Qt::darkGreen);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    // PNG data contains zero bytes, so the length is passed; a string built from the pointer alone
    // would stop at the first zero.
    return std::string(bytes.constData(), size_t(bytes.size()));
}

TEST(PDFHelpers, APNGBecomesOnePageOfItsSizeInPoints) {
    TTempFolder folder;
    const std::string pdf = ConvertPNGToPDF(PNG(1280, 1024));
    ASSERT_EQ(pdf.substr(0, 5), "%PDF-");
    folder.WriteFile("image.pdf", pdf);
    const std::string info = RunCommand("pdfinfo '" + folder.File("image.pdf") + "'");
    EXPECT_NE(info.find("Pages:           1\n"), std::string::npos) << info;
    // One pixel becomes one point.
    EXPECT_NE(info.find("Page size:       1280 x 1024 pts"), std::string::npos) << info;
    // The image covers the page: its top-left quarter is drawn green.
    RunCommand("pdftoppm -r 9 -png -singlefile '" + folder.File("image.pdf") + "' '" + folder.File("page") + "'");
    QImage page(QString::fromStdString(folder.File("page.png")));
    ASSERT_FALSE(page.isNull());
    // At 9 dots per inch a point of 1/72 inch is 1/8 pixel: 1280 / 8 = 160 and 1024 / 8 = 128.
    EXPECT_EQ(page.size(), QSize(160, 128));
    // The green quarter covers 80 x 64 of these pixels. Dark green has no red in it; the limit of
    // 40 leaves room for resampling, while (150, 120) lies in the white.
    EXPECT_LT(QColor(page.pixel(10, 10)).red(), 40);
    EXPECT_EQ(QColor(page.pixel(150, 120)).red(), 255);
}

TEST(PDFHelpers, AnythingButAPNGEndsInTheLibrarysException) {
    try {
        ConvertPNGToPDF("not a picture at all");
        FAIL() << "no exception";
    } catch (const Exception& e) {
        // Searching backwards from position 0 can match only at the start, so this checks the
        // prefix and leaves the error code after it open.
        EXPECT_EQ(std::string(e.what()).rfind("LibHaru exception (0x", 0), 0u) << e.what();
    }
    EXPECT_THROW(ConvertPNGToPDF(""), Exception);
}

// A copy of the program without fonts beside it takes the system's DejaVu faces; with none
// anywhere the failure names the font and where it was looked for.
TEST(PDFHelpers, FontsComeFromBesideTheProgramOrTheSystem) {
    TPortableFolder folder;  // no fonts beside the "executable"
    RegisterPDFStrings();
    // Holds the default settings, which the last line of the test puts back.
    const TPDFSystemFonts system;
    EXPECT_EQ(PDFFontFile(CPDFTextFont), "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
    EXPECT_EQ(PDFFontFile(CPDFHeaderFont), "/usr/share/fonts/truetype/dejavu/DejaVuSansMono-Bold.ttf");
    // Fontconfig alone finds the same face.
    SetPDFSystemFonts({.Folders = {folder.Path() + "/nothing/"}, .AskFontconfig = true});
    // The one folder listed does not exist, so the path can only have come from Fontconfig.
    EXPECT_EQ(PDFFontFile(CPDFCaptionFont), "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf");
    {
        TPDFDocument pdf;
        pdf.StartTextExport();
        EXPECT_NE(pdf.LoadFont(CPDFRowFont), nullptr);
    }
    // A font beside the program comes first.
    std::filesystem::copy_file("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", folder.File("dejavusans.ttf"));
    EXPECT_EQ(PDFFontFile(CPDFTextFont), folder.File("dejavusans.ttf"));

    // With both system sources off, the program's own folder is left. It holds dejavusans.ttf by
    // now but not the monospaced face asked for below.
    SetPDFSystemFonts({.Folders = {}, .AskFontconfig = false});
    // The first pass relies on Russian being the current language; the second switches to English
    // before the message is made.
    for (bool english : {false, true}) {
        if (english) TLanguageManager::GetInstance().SetEnglishLanguage();
        TPDFDocument pdf;
        try {
            pdf.LoadFont(CPDFRowFont);
            ADD_FAILURE() << "no exception";
        } catch (const Exception& e) {
            const std::string expected =
                english ? "Font \"dejavusansmono.ttf\" (DejaVuSansMono.ttf) for the PDF document not found. Looked in: "
                        : "Не найден шрифт \"dejavusansmono.ttf\" (DejaVuSansMono.ttf) для документа PDF. Искали: ";
            EXPECT_EQ(std::string(e.what()), expected + folder.File("dejavusansmono.ttf")) << e.what();
        }
    }
    TLanguageManager::GetInstance().SetRussianLanguage();
    SetPDFSystemFonts(system);
}

// A table export of more rows than a PDF holds (a desktop save or an automatic report) ends at the
// bound and says so at its head, in the language chosen.
TEST(PDFHelpers, ATableOfTooManyRowsEndsAtTheBoundAndSaysSo) {
    TPortableFolder folder;
    TExportTable table;
    table.Caption = "Таблица";
    table.ColumnCount = 2;
    // Rows are numbered from 0, so the last one that fits is CPDFMaxRows - 1 and the one left out
    // is CPDFMaxRows.
    table.RowCount = CPDFMaxRows + 1;
    table.HeaderText = [](size_t column) { return column == 0 ? std::string("Строка") : std::string("Значение"); };
    // The row number is part of the cell text, so a search of the PDF's text shows which rows were
    // printed.
    table.Cell = [](size_t column, int row) { return column == 0 ? "r" + std::to_string(row) : std::string("ёж"); };
    TLanguageManager::GetInstance().SetEnglishLanguage();
    std::string pdf;
    ExportTablePDF(pdf, table);
    TLanguageManager::GetInstance().SetRussianLanguage();
    folder.WriteFile("table.pdf", pdf);
    const std::string first = RunCommand("pdftotext -l 1 '" + folder.File("table.pdf") + "' - 2>/dev/null");
    EXPECT_NE(first.find(Format("The document holds the first %d rows of the period, not the rest.", CPDFMaxRows)),
              std::string::npos)
        << first;
    EXPECT_NE(first.find("The whole period is exported as TXT or CSV."), std::string::npos);
    const std::string all = RunCommand("pdftotext '" + folder.File("table.pdf") + "' - 2>/dev/null");
    EXPECT_NE(all.find("r" + std::to_string(CPDFMaxRows - 1)), std::string::npos);
    EXPECT_EQ(all.find("r" + std::to_string(CPDFMaxRows)), std::string::npos);
}

TEST(ImagesDataModule, ListsHoldTheirImagesByFixedIndex) {
    ASSERT_TRUE(ImagesDataModule);
    const TImageList& menu = ImagesDataModule->DeviceMenuImageList;
    const char* names[] = {"AddDatabase", "RemoveDatabase", "Clock", "HourGlass", "Radiolocator",
                           "Package", "AddDevice", "DatabaseRefresh", "DriveRefresh", "AddManual",
                           "RemoveManual", "Database", "MicroSDCard", "Manual", "Radio"};
    // Stops the test on a different count, because the loop below indexes both the list and the
    // names.
    ASSERT_EQ(menu.Count(), 15);
    for (int i = 0; i < 15; ++i) {
        const TImageListItem& item = menu.Item(i);
        EXPECT_EQ(item.Name, names[i]);
        QImage image;
        ASSERT_TRUE(image.loadFromData(reinterpret_cast<const uchar*>(item.PNG.data()), int(item.PNG.size()), "PNG"));
        EXPECT_EQ(image.size(), QSize(16, 16)) << item.Name;
    }
    const TImageList& common = ImagesDataModule->CommonImageList;
    EXPECT_EQ(common.IndexOf("VarnoLogo"), 0);
    EXPECT_EQ(common.IndexOf("KivLogo"), 1);
    EXPECT_EQ(common.Item(0).Width, 150);
    EXPECT_EQ(common.Item(0).Height, 64);
    EXPECT_EQ(common.Item(1).Width, 64);
    // The list has two images, so index 2 is the first one past its end.
    EXPECT_THROW(common.Item(2), Exception);
    const TImageList& grid = GridStatisticImageList();
    EXPECT_EQ(grid.Name(), "ImageList");
    for (int i : {5, 6, 7, 15, 17}) EXPECT_FALSE(grid.Item(i).PNG.empty()) << i;
    // An index without a picture still has an item, with empty data, so the numbers after it do
    // not shift.
    EXPECT_TRUE(grid.Item(8).PNG.empty());
}

}  // namespace
}  // namespace varno::test
