#pragma once

// What the user copied before a case acts: a text and an image, offered by a clipboard owner of
// the test (another application, for the program), and read as any application reads it.

#include "platform/Pasteboard.hpp"
#include "platform/linux/X11Clipboard.hpp"

#include <string>
#include <vector>

namespace murla::e2e {

// Each item's types with their sizes, for failure messages.
std::string describe(const std::vector<PasteboardItem>& items);

class UserClipboard {
public:
    UserClipboard();

    // Another application reads the image as it was written.
    bool offersTheImage() const;

    const std::vector<PasteboardItem>& original() const { return original_; }
    std::vector<PasteboardItem> now() { return reader_.items(); }

    // The clipboard equals what the user had, every type byte for byte.
    bool isAsTheUserLeftIt() { return now() == original_; }

private:
    std::string image_;
    X11Clipboard owner_;
    X11Clipboard reader_;
    std::vector<PasteboardItem> original_;
};

} // namespace murla::e2e
