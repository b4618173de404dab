#include "ui/design/AccessibleGroup.hpp"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QWidget>

namespace murla::ui {

namespace {

constexpr const char* kGroupProperty = "murlaAccessibleGroup";

QAccessibleInterface* accessibleGroupFactory(const QString&, QObject* object) {
    if (object == nullptr || !object->isWidgetType() ||
        !object->property(kGroupProperty).toBool()) {
        return nullptr;
    }
    return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Grouping);
}

} // namespace

void markAccessibleGroup(QWidget& container) {
    static const bool installed = [] {
        QAccessible::installFactory(&accessibleGroupFactory);
        return true;
    }();
    (void)installed;
    container.setProperty(kGroupProperty, true);
    // Qt makes a widget's interface as soon as its accessible name is set, and keeps it: one made
    // before the mark gives way to the group's.
    if (QAccessibleInterface* made = QAccessible::queryAccessibleInterface(&container);
        made != nullptr && made->role() != QAccessible::Grouping) {
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(made));
    }
}

} // namespace murla::ui
