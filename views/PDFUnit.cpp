#include "views/PDFUnit.h"

#include <hpdf.h>

#include <mutex>

#include "core/ExceptionsUnit.h"
#include "core/PathsUnit.h"
#include "core/StringsUnit.h"
#include "views/ImagesDataModuleUnit.h"
#include "views/TableExportUnit.h"

namespace varno {

void RegisterPictureFilterStrings() {
    static std::once_flag once;
    std::call_once(once, [] {
        TLanguageManager::GetInstance().AddEnglishResourceStrings({
            {&_RSJPGFilesFilter, "JPG image files|*.jpg"},
            {&_RSPNGFilesFileter, "PNG image files|*.png"},
        });
    });
}

namespace {

// Records the first error; the caller raises it after the call (see TPDFDocument).
void ErrorHandler(HPDF_STATUS errorNo, HPDF_STATUS detailNo, void* userData) {
    auto* document = static_cast<TPDFDocument*>(userData);
    if (document && document->ErrorNumber == 0) {
        document->ErrorNumber = errorNo;
        document->DetailNumber = detailNo;
    }
}

[[noreturn]] void RaiseLibHaru(unsigned long errorNo, unsigned long detailNo) {
    throw Exception(Format("LibHaru exception (0x%x/0x%x)", errorNo, detailNo));
}

// Components before composites: the library marks a composite glyph's parts as used but not
// the parts' own parts, and later skips glyphs that are already marked.
constexpr char CGlyphPrimer[] =
    "ıȷ¨˘´`ˆ˜˙˚¸˛ˇ¯abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"
    "абвгдежзиклмнопрстуфхцчшщъыьэюяАБВГДЕЖЗИКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯіІєЄґҐёЁйЙїЇўЎ";

}  // namespace

std::string PDFFontsFolder() {
    return TPaths::Portable() ? TPaths::ExecutableFolder() : std::string("/usr/share/fonts/varnoscopia/");
}

TPDFDocument::TPDFDocument() : FHandle(HPDF_New(ErrorHandler, this)) {
    if (!FHandle) RaiseLibHaru(HPDF_FAILD_TO_ALLOC_MEM, 0);
}

TPDFDocument::~TPDFDocument() { HPDF_Free(FHandle); }

void TPDFDocument::Check() const {
    if (ErrorNumber != 0) RaiseLibHaru(ErrorNumber, DetailNumber);
}

void TPDFDocument::StartTextExport() {
    HPDF_SetCompressionMode(FHandle, HPDF_COMP_ALL);
    HPDF_UseUTFEncodings(FHandle);
    HPDF_SetCurrentEncoder(FHandle, "UTF-8");
    Check();
}

TPDFFontHandle TPDFDocument::LoadFont(const std::string& fileName) {
    const std::string path = PDFFontsFolder() + fileName;
    const char* name = HPDF_LoadTTFontFromFile(FHandle, path.c_str(), HPDF_TRUE);
    Check();
    if (!name) RaiseLibHaru(HPDF_TTF_INVALID_FOMAT, 0);
    HPDF_Font font = HPDF_GetFont(FHandle, name, "UTF-8");
    Check();
    HPDF_Font_TextWidth(font, reinterpret_cast<const HPDF_BYTE*>(CGlyphPrimer), sizeof CGlyphPrimer - 1);
    Check();
    return font;
}

TPDFDocumentHandle CreatePDFFromPNG(const std::string& png) {
    // The error handler needs an object that outlives the document: the handle is handed over
    // to the caller, so errors are caught through a holder that lives only for this build.
    struct TBuild {
        unsigned long ErrorNumber = 0;
        unsigned long DetailNumber = 0;
    } build;
    auto handler = [](HPDF_STATUS errorNo, HPDF_STATUS detailNo, void* userData) {
        auto* b = static_cast<TBuild*>(userData);
        if (b->ErrorNumber == 0) {
            b->ErrorNumber = errorNo;
            b->DetailNumber = detailNo;
        }
    };
    HPDF_Doc pdf = HPDF_New(handler, &build);
    if (!pdf) RaiseLibHaru(HPDF_FAILD_TO_ALLOC_MEM, 0);
    auto check = [&] {
        if (build.ErrorNumber == 0) return;
        HPDF_Free(pdf);
        RaiseLibHaru(build.ErrorNumber, build.DetailNumber);
    };
    HPDF_SetCompressionMode(pdf, HPDF_COMP_ALL);
    HPDF_Page page = HPDF_AddPage(pdf);
    check();
    HPDF_Image image = HPDF_LoadPngImageFromMem(pdf, reinterpret_cast<const HPDF_BYTE*>(png.data()),
                                                HPDF_UINT(png.size()));
    check();
    const HPDF_UINT width = HPDF_Image_GetWidth(image);
    const HPDF_UINT height = HPDF_Image_GetHeight(image);
    HPDF_Page_SetWidth(page, HPDF_REAL(width));
    HPDF_Page_SetHeight(page, HPDF_REAL(height));
    HPDF_Page_DrawImage(page, image, 0, 0, HPDF_REAL(width), HPDF_REAL(height));
    check();
    // From here on errors go nowhere: the document belongs to the caller.
    HPDF_SetErrorHandler(pdf, nullptr);
    return pdf;
}

std::string ConvertPNGToPDF(const std::string& png) {
    HPDF_Doc pdf = CreatePDFFromPNG(png);
    try {
        std::string result = SavePDFToMemoryStream(pdf);
        HPDF_Free(pdf);
        return result;
    } catch (...) {
        HPDF_Free(pdf);
        throw;
    }
}

std::string SavePDFToMemoryStream(TPDFDocumentHandle pdf) {
    std::string stream;
    if (HPDF_SaveToStream(pdf) != HPDF_OK) RaiseLibHaru(HPDF_GetError(pdf), HPDF_GetErrorDetail(pdf));
    HPDF_ResetStream(pdf);
    HPDF_BYTE buffer[4096];
    for (;;) {
        HPDF_UINT32 size = sizeof buffer;
        HPDF_ReadFromStream(pdf, buffer, &size);
        if (size == 0) break;
        stream.append(reinterpret_cast<const char*>(buffer), size);
    }
    // The end of the stream is reported as an error of the read; it is none.
    HPDF_ResetError(pdf);
    return stream;
}

float DrawPDFLogo(TPDFDocument& pdf, TPDFPageHandle page, float pageWidth, float pageHeight) {
    if (!ImagesDataModule || ImagesDataModule->CommonImageList.Count() < 2) return 0;
    const TImageListItem& logo = ImagesDataModule->CommonImageList.Item(1);
    HPDF_Image image = HPDF_LoadPngImageFromMem(pdf, reinterpret_cast<const HPDF_BYTE*>(logo.PNG.data()),
                                                HPDF_UINT(logo.PNG.size()));
    pdf.Check();
    const HPDF_REAL width = HPDF_REAL(HPDF_Image_GetWidth(image));
    const HPDF_REAL height = HPDF_REAL(HPDF_Image_GetHeight(image));
    HPDF_Page_DrawImage(page, image, pageWidth - width - 24, pageHeight - height - 24, width, height);
    pdf.Check();
    return height;
}

std::string PDFLine(std::string_view text) {
    // Far past any page's edge; the library refuses strings over 65 535 bytes.
    constexpr size_t CPDFMaxLineLength = 4000;
    return Utf8Left(ExportLineText(text), CPDFMaxLineLength);
}

}  // namespace varno
