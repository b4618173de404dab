// The icon every window of the program shows: the theme's when an installation put it there, the
// same drawing otherwise.

#include "support/TempDir.hpp"
#include "support/ui/OffscreenApplication.hpp"

#include "ui/design/ApplicationIcon.hpp"

#include <gtest/gtest.h>

#include <QColor>
#include <QIcon>
#include <QImage>

#include <filesystem>
#include <fstream>

namespace murla::ui {
namespace {

// Restores the icon theme a test changed.
class IconThemeScope {
public:
    IconThemeScope() : paths_(QIcon::themeSearchPaths()), name_(QIcon::themeName()) {}
    ~IconThemeScope() {
        QIcon::setThemeSearchPaths(paths_);
        QIcon::setThemeName(name_);
    }
    IconThemeScope(const IconThemeScope&) = delete;
    IconThemeScope& operator=(const IconThemeScope&) = delete;

private:
    QStringList paths_;
    QString name_;
};

TEST(ApplicationIcon, TheDrawingIsTheMarkOnItsGreenFace) {
    for (const int size : {16, 48, 256}) {
        SCOPED_TRACE(size);
        const QImage image = drawnApplicationIcon(size).toImage();
        ASSERT_EQ(image.size(), QSize(size, size));
        // The rounded corners stay clear; the face below the letter is green.
        EXPECT_EQ(image.pixelColor(0, 0).alpha(), 0);
        const QColor face = image.pixelColor(size / 2, size * 3 / 4);
        EXPECT_EQ(face.alpha(), 255);
        EXPECT_GT(face.green(), face.red() + 20);
        // The letter is drawn in the light ink.
        const QColor stem = image.pixelColor(size * 170 / 512, size / 2);
        EXPECT_GT(stem.red(), 200);
    }
}

TEST(ApplicationIcon, WithoutTheIconInTheThemeTheDrawingStandsIn) {
    const IconThemeScope scope;
    const test::TempDir empty;
    QIcon::setThemeSearchPaths({QString::fromStdString(empty.path().string())});
    QIcon::setThemeName(QStringLiteral("hicolor"));
    const QIcon icon = applicationIcon();
    ASSERT_FALSE(icon.isNull());
    EXPECT_FALSE(icon.availableSizes().isEmpty());
    const QImage image = icon.pixmap(64, 64).toImage();
    EXPECT_GT(image.pixelColor(32, 48).green(), image.pixelColor(32, 48).red());
}

TEST(ApplicationIcon, TheInstalledThemeIconIsTheOneShown) {
    const IconThemeScope scope;
    const test::TempDir root;
    const auto theme = root.path() / "hicolor";
    std::filesystem::create_directories(theme / "32x32" / "apps");
    std::ofstream(theme / "index.theme") << "[Icon Theme]\nName=Hicolor\nDirectories=32x32/apps\n\n"
                                            "[32x32/apps]\nSize=32\nType=Fixed\n";
    // A plain blue square, so it cannot be taken for the drawing.
    QImage blue(32, 32, QImage::Format_ARGB32);
    blue.fill(QColor(0, 0, 255));
    ASSERT_TRUE(blue.save(
        QString::fromStdString((theme / "32x32" / "apps" / "app.murla.Murla.png").string())));
    QIcon::setThemeSearchPaths({QString::fromStdString(root.path().string())});
    QIcon::setThemeName(QStringLiteral("hicolor"));

    const QIcon icon = applicationIcon();
    EXPECT_EQ(icon.name(), "app.murla.Murla");
    EXPECT_EQ(icon.pixmap(32, 32).toImage().pixelColor(16, 16), QColor(0, 0, 255));
}

} // namespace
} // namespace murla::ui
