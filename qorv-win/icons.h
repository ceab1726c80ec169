#pragma once
// The product icon: a small square copy of the large PNG, and a Windows icon file around a PNG.
#include <string>
#include <string_view>

namespace qorvwin {

// A size by size copy made by box averaging; the input unchanged when it is no larger.
std::string scaledPNG(std::string_view png, int size);
// The icon file holding the PNG as its one image.
std::string icoFromPNG(std::string_view png);

}  // namespace qorvwin
