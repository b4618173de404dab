#pragma once

// A plain container that screen readers hear as a group of related controls, under its accessible
// name: Qt presents a bare widget as a filler, which a screen reader passes over without a word,
// so the controls inside would be heard with nothing to say what they choose between.

class QWidget;

namespace murla::ui {

// Makes `container` present itself to the accessibility bus as a group named by its accessible
// name; call before it first shows.
void markAccessibleGroup(QWidget& container);

} // namespace murla::ui
