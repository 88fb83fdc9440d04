// Glue between libhpdf and the views: a document that is freed on every path and raises on the
// library's errors, the fonts of the exports, one-page documents from PNG images and the copy of
// a finished document into memory.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/LanguageManagerUnit.h"

struct _HPDF_Doc_Rec;
struct _HPDF_Dict_Rec;

namespace varno {

// Save-dialog filters of the views that export pictures (chart, mimic panel).
RESOURCESTRING(_RSJPGFilesFilter, "Файлы изображений JPG|*.jpg");
RESOURCESTRING(_RSPNGFilesFileter, "Файлы изображений PNG|*.png");
// Their English texts; safe to call more than once.
void RegisterPictureFilterStrings();

using TPDFDocumentHandle = _HPDF_Doc_Rec*;
using TPDFFontHandle = _HPDF_Dict_Rec*;
using TPDFPageHandle = _HPDF_Dict_Rec*;

RESOURCESTRING(_RSPDFFontNotFound, "Не найден шрифт \"%s\" (%s) для документа PDF. Искали: %s");
RESOURCESTRING(_RSPDFRowsCut, "В документе первые %d строк периода, остальные не вошли.");
RESOURCESTRING(_RSPDFWholePeriod, "Весь период выгружается в форматах TXT и CSV.");
// Their English texts; safe to call more than once.
void RegisterPDFStrings();

// The four fonts of every PDF export, looked up in PDFFontsFolder(), then among the system's.
inline constexpr const char* CPDFTextFont = "dejavusans.ttf";
inline constexpr const char* CPDFCaptionFont = "dejavusansbd.ttf";
inline constexpr const char* CPDFRowFont = "dejavusansmono.ttf";
inline constexpr const char* CPDFHeaderFont = "dejavusansmonobd.ttf";

// "/usr/share/fonts/varnoscopia/", or the executable's folder with the "portable" switch.
std::string PDFFontsFolder();

// Where a font is looked for after PDFFontsFolder(): the folders of the system's DejaVu faces
// (fonts-dejavu-core), then fontconfig's fc-match. Tests narrow it.
struct TPDFSystemFonts {
    std::vector<std::string> Folders{"/usr/share/fonts/truetype/dejavu/", "/usr/share/fonts/dejavu/"};
    bool AskFontconfig = true;
};
void SetPDFSystemFonts(const TPDFSystemFonts& fonts);
// The file of one of the fonts above: beside the program (or in its own folder), else the
// system's file of the same face. Raises _RSPDFFontNotFound naming the font and where it was
// looked for.
std::string PDFFontFile(const std::string& fileName);

// A new document (HPDF_New with the error handler below), freed by the destructor. The library's
// errors are recorded by the handler and raised by Check as "LibHaru exception (0x%x/0x%x)":
// an exception thrown inside the library's C code would leave its state half-done.
class TPDFDocument {
public:
    TPDFDocument();
    ~TPDFDocument();
    TPDFDocument(const TPDFDocument&) = delete;
    TPDFDocument& operator=(const TPDFDocument&) = delete;

    TPDFDocumentHandle Handle() const { return FHandle; }
    operator TPDFDocumentHandle() const { return FHandle; }
    // Raises the first error the library reported since the document was made.
    void Check() const;
    // Compressed, its texts UTF-8: how the text exports begin.
    void StartTextExport();
    // Loads an embedded TrueType font (PDFFontFile) with the UTF-8 encoding and primes
    // its glyph table, so that no Cyrillic letter goes missing.
    TPDFFontHandle LoadFont(const std::string& fileName);

    unsigned long ErrorNumber = 0;
    unsigned long DetailNumber = 0;

private:
    TPDFDocumentHandle FHandle;
};

// Draws the program's logo (CommonImageList 1) at its own size in the page's top right corner,
// 24 points in from both edges; its height, or 0 without image lists.
float DrawPDFLogo(TPDFDocument& pdf, TPDFPageHandle page, float pageWidth, float pageHeight);
// The lines at the head of an export cut at MaxRows rows, in the current language.
std::vector<std::string> PDFRowsCutLines(int maxRows);
// A text as one PDF line: line breaks and TABs become blanks, cut at 4 000 code points (the
// library refuses longer strings).
std::string PDFLine(std::string_view text);

// One page of the image's size in pixels, the image covering it; the caller frees the document.
TPDFDocumentHandle CreatePDFFromPNG(const std::string& png);
// The PDF bytes of CreatePDFFromPNG; the document is freed whatever happens.
std::string ConvertPNGToPDF(const std::string& png);
// The complete file of a finished document, read in blocks of 4096 bytes; the document stays
// the caller's.
std::string SavePDFToMemoryStream(TPDFDocumentHandle pdf);

}  // namespace varno
