#pragma once

#include <optional>
#include <string>
#include <vector>

// The code reader over ZXing, as the module the scanner loads at the first
// frame it reads (tovra_code_reader_module, beside the program): ZXing stays
// out of the client's start.

namespace tovra {

// A greyscale picture, one byte a pixel, rows `bytesPerLine` apart.
struct GreyPicture {
    const unsigned char* bits = nullptr;
    int width = 0;
    int height = 0;
    int bytesPerLine = 0;
};

}  // namespace tovra

extern "C" {
// Every valid code of any format in `picture`, each as its UTF-8 text or
// none when it has no text.
using ReadCodes = void (*)(const tovra::GreyPicture& picture, std::vector<std::optional<std::string>>& texts);
}
inline constexpr char kReadCodesSymbol[] = "tovra_read_codes";
