#pragma once

#include <QByteArray>
#include <QImage>

#include <array>
#include <atomic>
#include <optional>

// PNG decoding and encoding that a flag can stop between two rows, quietly. Qt's PNG plugin can only be
// stopped by failing its device, and libpng then prints its error on standard error; here libpng's
// errors and warnings go nowhere, and a stop is an outcome, not a fault.
namespace StoppablePng {

// What the pixels mean, carried from the copied PNG to the stored one: its gamma, primaries, sRGB
// intent and ICC profile, those it has.
struct Colour {
    std::optional<int> gamma;                         // gAMA, fixed point (100000 = 1.0)
    std::optional<int> srgbIntent;                    // sRGB
    std::optional<std::array<int, 8>> chromaticities; // cHRM: white, red, green, blue (x, y), fixed point
    QByteArray iccProfile;                            // iCCP
};

struct Picture {
    // RGB888 or RGBA8888 (not premultiplied), RGBX64 or RGBA64 for 16-bit PNGs; Grayscale8 or
    // Grayscale16 for grey ones without transparency; Indexed8 with the file's palette for a palette.
    QImage image;
    Colour colour;
};

bool isPng(const QByteArray& data);

// The picture, or nothing when the data is no whole PNG, would take more than Qt's image allocation
// limit (QImageReader::allocationLimit()), or `stop` was set.
std::optional<Picture> decode(const QByteArray& png, const std::atomic<bool>& stop);

// A PNG of the image's pixels (8 or 16 bits per channel as the image has them, alpha only where the
// image has it, grey where it is grey, a palette of as few bits as it needs where it has one) with the
// given colour chunks and no other ancillary chunk; empty when `stop` was set or the image is null.
QByteArray encode(const QImage& image, const Colour& colour, const std::atomic<bool>& stop);

// The colour chunks that say what Qt's colour space says: its ICC profile.
Colour colourOf(const QImage& image);

} // namespace StoppablePng
