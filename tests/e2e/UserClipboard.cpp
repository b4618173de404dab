// Before Xlib's headers (through the clipboard's), whose macros break Qt's.
#include <QBuffer>
#include <QImage>

#include "e2e/UserClipboard.hpp"

#include <algorithm>
#include <sstream>

namespace murla::e2e {

namespace {

// A small real PNG: the bytes of an image carry NULs and bytes above 0x7f.
std::string pngImage() {
    QImage image(3, 2, QImage::Format_ARGB32);
    image.fill(qRgba(200, 30, 0, 128));
    image.setPixel(1, 1, qRgba(0, 0, 0, 0));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toStdString();
}

} // namespace

std::string describe(const std::vector<PasteboardItem>& items) {
    std::ostringstream text;
    for (const PasteboardItem& item : items) {
        for (const PasteboardRepresentation& representation : item.representations) {
            text << representation.type << " (" << representation.data.size() << " bytes) ";
        }
        text << "; ";
    }
    return text.str();
}

UserClipboard::UserClipboard() : image_(pngImage()) {
    owner_.writeItems({PasteboardItem{
        {{std::string(kPlainTextType), "the user's own words"}, {"image/png", image_}}}});
    original_ = reader_.items();
}

bool UserClipboard::offersTheImage() const {
    return original_.size() == 1 &&
           std::ranges::find(original_.front().representations,
                             PasteboardRepresentation{"image/png", image_}) !=
               original_.front().representations.end();
}

} // namespace murla::e2e
