#pragma once

// The application's icon for every window it shows (title bars, the task switcher): the icon
// theme's "app.murla.Murla", which an installation puts in hicolor, else the same drawing made
// here, so a program started from its build folder shows it too.

#include <QIcon>
#include <QPixmap>

namespace murla::ui {

QIcon applicationIcon();

// The icon as drawn here, `size` pixels square: the brand mark, a rounded M on the accent green
// with a sound wave on each side.
QPixmap drawnApplicationIcon(int size);

} // namespace murla::ui
