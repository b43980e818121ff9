// Reads codes in greyscale pictures over ZXing, as the module the scanner
// loads at its first frame.
#include "tovra_vpn/presentation/common/platform/code_reader.h"

#include <QtGlobal>

// Results as UTF-8 text.
#define ZX_USE_UTF8
#include <ZXing/ReadBarcode.h>

#include <type_traits>

extern "C" Q_DECL_EXPORT void tovra_read_codes(const tovra::GreyPicture& picture,
                                               std::vector<std::optional<std::string>>& texts) {
    static_assert(std::is_same_v<decltype(&tovra_read_codes), ReadCodes>);
    const ZXing::ImageView view(picture.bits, picture.width, picture.height, ZXing::ImageFormat::Lum,
                                picture.bytesPerLine);
    ZXing::DecodeHints hints;
    hints.setFormats(ZXing::BarcodeFormat::Any);
    for (const ZXing::Result& result : ZXing::ReadBarcodes(view, hints)) {
        if (!result.isValid()) continue;
        std::string text = result.text();
        texts.push_back(text.empty() ? std::nullopt : std::optional<std::string>(std::move(text)));
    }
}
