/*
 * Builds the lists of installed and available local models and reports the user's choices through
 * callbacks. In both sections setRows is the single entry for new data: it compares the rows with
 * those on screen, recreates the row widgets only when something built into them differs, and then
 * updates the changeable state in place. After that step rows_ matches the given rows index by
 * index, which the update loops rely on. The lookup methods search rows_ by model id. Row structs
 * hold plain pointers; the widgets belong to their Qt parents.
 */
#include "ui/settings/LocalModelSections.hpp"

#include "app/settings/LocalModelLists.hpp"
#include "app/settings/LocalModelsPaneState.hpp"
#include "ui/design/Palette.hpp"
#include "ui/settings/SettingsWidgets.hpp"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <cmath>

namespace murla::ui {

namespace {

// The scale is relative to the label's default font: 10 pt at 0.9 gives 9 pt. The colour is read
// once, when the label is made.
QLabel* secondaryText(const QString& text, double scale, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, secondaryLabel());
    label->setPalette(palette);
    QFont font = label->font();
    font.setPointSizeF(font.pointSizeF() * scale);
    label->setFont(font);
    return label;
}

// The id, the badge when the model has one, and "v<version> · <size>", stacked.
QWidget* modelDescription(const std::string& id, const std::string& role,
                          const std::string& version, std::int64_t sizeBytes, QWidget* parent) {
    auto* column = new QWidget(parent);
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    auto* name = new QLabel(qs(id), column);
    name->setObjectName(QStringLiteral("modelID"));
    layout->addWidget(name);
    // A model without a recommendation gets no badge, and the caption then follows the id
    // directly.
    if (QLabel* badge =
            makeRecommendationBadge(LocalModelEvaluationCatalog::profile(id, role), column)) {
        layout->addWidget(badge);
    }
    auto* caption =
        secondaryText(qs(local_models_pane::versionAndSize(version, sizeBytes)), 0.9, column);
    caption->setObjectName(QStringLiteral("modelVersionAndSize"));
    layout->addWidget(caption);
    return column;
}

} // namespace

// Returns null when the profile has no recommendation label, so callers must test the result. A
// badge that is made belongs to the given parent.
QLabel* makeRecommendationBadge(const LocalModelEvaluationProfile& profile, QWidget* parent) {
    if (!profile.recommendationLabel) {
        return nullptr;
    }
    auto* badge = new QLabel(qs(profile.recommendationLabel->view()), parent);
    badge->setObjectName(QStringLiteral("recommendationBadge"));
    QFont font = badge->font();
    font.setPointSizeF(font.pointSizeF() * 0.9);
    font.setWeight(QFont::DemiBold);
    badge->setFont(font);
    QPalette palette = badge->palette();
    palette.setColor(QPalette::WindowText, color(MurlaColor::accent));
    badge->setPalette(palette);
    badge->setToolTip(qs(profile.recommendedUse.view()));
    return badge;
}

// ---- installed models --------------------------------------------------------------------------

InstalledModelsSection::InstalledModelsSection(std::string role, const QString& title,
                                               QWidget* parent)
    : QGroupBox(title, parent), role_(std::move(role)) {
    // The role is part of the object name, so sections for different roles can be told apart.
    setObjectName(QStringLiteral("installed_") + qs(role_));
    auto* layout = new QVBoxLayout(this);
    empty_ = secondaryText(QStringLiteral("No model installed."), 0.9, this);
    empty_->setObjectName(QStringLiteral("noModelInstalled"));
    layout->addWidget(empty_);

    // Holds the caption and the combo box together. setRows hides both through
    // active_->parentWidget(), so the combo box must remain a direct child of this widget.
    auto* pickerRow = new QWidget(this);
    auto* pickerLayout = new QHBoxLayout(pickerRow);
    pickerLayout->setContentsMargins(0, 0, 0, 0);
    auto* label = new QLabel(QStringLiteral("Active"), pickerRow);
    active_ = new QComboBox(pickerRow);
    active_->setObjectName(QStringLiteral("activeModel"));
    active_->setAccessibleName(title + QStringLiteral(": Active"));
    label->setBuddy(active_);
    pickerLayout->addWidget(label);
    pickerLayout->addStretch(1);
    pickerLayout->addWidget(active_);
    layout->addWidget(pickerRow);
    // Only a choice of the user selects: a refresh moving the shown id writes nothing.
    connect(active_, &QComboBox::activated, this, [this](int index) {
        if (onChooseActive && index >= 0) {
            onChooseActive(active_->itemData(index).toString().toStdString());
        }
    });

    auto* rows = new QWidget(this);
    rowsLayout_ = new QVBoxLayout(rows);
    rowsLayout_->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(rows);
    // Nothing is rebuilt here, since shown_ is still empty too; the call just shows the empty text
    // and hides the picker.
    setRows({}, {});
}

void InstalledModelsSection::setRows(const std::vector<InstalledModelRow>& rows,
                                     const std::string& activeID) {
    // Lists the fields that force a rebuild. updateEnabled is left out because it is applied in
    // place below. A further field that is displayed in a row, or that the callbacks need from
    // their captured record, has to be compared here, or the existing row would keep its old
    // value.
    const auto sameShape = [](const InstalledModelRow& a, const InstalledModelRow& b) {
        return a.record.id == b.record.id && a.record.version == b.record.version &&
               a.record.sizeBytes == b.record.sizeBytes && a.hasUpdate == b.hasUpdate;
    };
    // The sizes must be compared first: this form of std::equal reads as many elements from the
    // second range as the first one has.
    if (rows.size() != shown_.size() ||
        !std::equal(rows.begin(), rows.end(), shown_.begin(), sameShape)) {
        rebuild(rows);
    }
    // Stored after the comparison, as the basis for the next call. rows, shown_ and rows_ now have
    // the same length and order.
    shown_ = rows;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // Only rows with an update have this button, hence the test.
        if (rows_[i].update != nullptr) {
            rows_[i].update->setEnabled(rows[i].updateEnabled);
        }
    }
    empty_->setVisible(rows.empty());
    // With a single model there is nothing to choose, so the picker appears from two models on.
    active_->parentWidget()->setVisible(rows.size() >= 2);
    const QSignalBlocker block(active_);
    // findData gives -1 for an id that is not in the list, which leaves the combo box without a
    // selection instead of showing a wrong model as active.
    active_->setCurrentIndex(active_->findData(qs(activeID)));
}

void InstalledModelsSection::rebuild(const std::vector<InstalledModelRow>& rows) {
    // Hidden at once so the old rows do not show beside the new ones, but deleted later: a rebuild
    // may be set off from the click of a button in one of these rows, which must outlive its own
    // signal.
    for (Row& row : rows_) {
        row.widget->hide();
        row.widget->deleteLater();
    }
    rows_.clear();
    {
        // Clearing and refilling moves the current index, and that must not look like a change to
        // listeners. setRows restores the selection afterwards.
        const QSignalBlocker block(active_);
        active_->clear();
        for (const InstalledModelRow& row : rows) {
            // The id is both the visible text and the item data; the activated handler and
            // findData use the data.
            active_->addItem(qs(row.record.id.view()), qs(row.record.id.view()));
        }
    }
    for (const InstalledModelRow& model : rows) {
        // The button handlers capture this copy by value, because the vector belongs to the caller
        // and may be gone by the time of a click.
        const LocalModelRecord record = model.record;
        Row row;
        row.id = record.id.str();
        // The parent is the inner container that rowsLayout_ manages, not the group box itself.
        row.widget = new QWidget(rowsLayout_->parentWidget());
        row.widget->setObjectName(QStringLiteral("installedModel"));
        row.widget->setProperty("modelID", qs(row.id));
        auto* layout = new QHBoxLayout(row.widget);
        layout->setContentsMargins(0, 4, 0, 4);
        layout->addWidget(modelDescription(row.id, record.role.str(), record.version.str(),
                                           record.sizeBytes, row.widget),
                          0, Qt::AlignVCenter);
        layout->addStretch(1);
        if (model.hasUpdate) {
            row.update = new QPushButton(QStringLiteral("Update"), row.widget);
            row.update->setAccessibleName(QStringLiteral("Update ") + qs(row.id));
            layout->addWidget(row.update, 0, Qt::AlignVCenter);
            connect(row.update, &QPushButton::clicked, this, [this, record] {
                if (onUpdate) {
                    onUpdate(record);
                }
            });
        }
        row.remove = new QPushButton(QStringLiteral("Remove"), row.widget);
        row.remove->setAccessibleName(QStringLiteral("Remove ") + qs(row.id));
        QPalette destructive = row.remove->palette();
        destructive.setColor(QPalette::ButtonText, systemRed());
        row.remove->setPalette(destructive);
        layout->addWidget(row.remove, 0, Qt::AlignVCenter);
        connect(row.remove, &QPushButton::clicked, this, [this, record] {
            if (onRemove) {
                onRemove(record);
            }
        });
        rowsLayout_->addWidget(row.widget);
        // Copies pointers only; clearing rows_ therefore deletes no widget, which is why the loop
        // at the top does so explicitly.
        rows_.push_back(row);
    }
}

// The result points into rows_ and is valid only until the next rebuild, so it should not be kept.
const InstalledModelsSection::Row* InstalledModelsSection::find(const std::string& id) const {
    for (const Row& row : rows_) {
        if (row.id == id) {
            return &row;
        }
    }
    return nullptr;
}

// Null has two meanings here: no row with this id, or a row whose model has no update.
QPushButton* InstalledModelsSection::updateButton(const std::string& id) const {
    const Row* row = find(id);
    return row != nullptr ? row->update : nullptr;
}

QPushButton* InstalledModelsSection::removeButton(const std::string& id) const {
    const Row* row = find(id);
    return row != nullptr ? row->remove : nullptr;
}

QWidget* InstalledModelsSection::row(const std::string& id) const {
    const Row* row = find(id);
    return row != nullptr ? row->widget : nullptr;
}

// ---- available models --------------------------------------------------------------------------

AvailableModelsSection::AvailableModelsSection(std::string role, const QString& title,
                                               QWidget* parent)
    : QGroupBox(title, parent), role_(std::move(role)) {
    setObjectName(QStringLiteral("available_") + qs(role_));
    rowsLayout_ = new QVBoxLayout(this);
    // Stays hidden until setRows brings at least one row.
    setVisible(false);
}

void AvailableModelsSection::setRows(const std::vector<AvailableModelRow>& rows) {
    // Only the registry entry decides on a rebuild. Progress and button states are left out, so a
    // progress report during a download does not replace the Cancel button while the user is about
    // to press it.
    const auto sameEntry = [](const Row& shown, const AvailableModelRow& row) {
        return shown.entry == row.entry;
    };
    if (rows.size() != rows_.size() ||
        !std::equal(rows_.begin(), rows_.end(), rows.begin(), sameEntry)) {
        // As with the installed rows, deletion is deferred because the call may come from a button
        // inside one of them.
        for (Row& row : rows_) {
            row.widget->hide();
            row.widget->deleteLater();
        }
        rows_.clear();
        for (const AvailableModelRow& model : rows) {
            // Copied for the handlers: Download passes the whole entry on, Cancel needs just the
            // id.
            const ModelRegistryEntry entry = model.entry;
            const std::string id = entry.id.str();
            Row row;
            row.entry = entry;
            row.widget = new QWidget(this);
            row.widget->setObjectName(QStringLiteral("availableModel"));
            row.widget->setProperty("modelID", qs(id));
            auto* column = new QVBoxLayout(row.widget);
            column->setContentsMargins(0, 4, 0, 4);
            column->setSpacing(6);
            auto* line = new QHBoxLayout();
            line->addWidget(modelDescription(id, entry.role.str(), entry.version.str(),
                                             entry.sizeBytes, row.widget),
                            0, Qt::AlignVCenter);
            line->addStretch(1);
            row.download = new QPushButton(QStringLiteral("Download"), row.widget);
            row.download->setAccessibleName(QStringLiteral("Download ") + qs(id));
            row.cancel = new QPushButton(QStringLiteral("Cancel"), row.widget);
            row.cancel->setAccessibleName(QStringLiteral("Cancel ") + qs(id));
            line->addWidget(row.download, 0, Qt::AlignVCenter);
            line->addWidget(row.cancel, 0, Qt::AlignVCenter);
            column->addLayout(line);
            row.bar = new QProgressBar(row.widget);
            // A thousand steps move the bar more smoothly than whole percents would: a fraction of
            // 0.4567 becomes 457.
            row.bar->setRange(0, 1000);
            row.bar->setTextVisible(false);
            row.bar->setAccessibleName(QStringLiteral("Download progress of ") + qs(id));
            column->addWidget(row.bar);
            row.progressText = secondaryText(QString(), 0.8, row.widget);
            row.progressText->setObjectName(QStringLiteral("progressText"));
            column->addWidget(row.progressText);
            connect(row.download, &QPushButton::clicked, this, [this, entry] {
                if (onDownload) {
                    onDownload(entry);
                }
            });
            connect(row.cancel, &QPushButton::clicked, this, [this, id] {
                if (onCancel) {
                    onCancel(id);
                }
            });
            rowsLayout_->addWidget(row.widget);
            rows_.push_back(row);
        }
    }
    // Runs on every call, also straight after a rebuild, because new rows are created without
    // their visibility, enabled state or progress.
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const AvailableModelRow& model = rows[i];
        Row& row = rows_[i];
        // Download and Cancel take turns in the same place, so exactly one of them is meant to be
        // visible in a row.
        row.download->setVisible(!model.downloading);
        row.download->setEnabled(model.downloadEnabled);
        row.cancel->setVisible(model.downloading);
        row.cancel->setEnabled(model.cancelEnabled);
        // Depends on the progress value and not on downloading: a download that has no progress
        // yet shows Cancel without a bar.
        row.bar->setVisible(model.progress.has_value());
        row.progressText->setVisible(model.progress.has_value());
        // Without progress the bar and text keep their last values, unseen, until a new value
        // arrives.
        if (model.progress) {
            row.bar->setValue(static_cast<int>(
                std::lround(local_model_lists::progressFraction(*model.progress) * 1000.0)));
            row.progressText->setText(qs(local_model_lists::progressText(*model.progress)));
        }
    }
    // With no rows the whole group disappears, whereas the installed section stays and shows its
    // empty text.
    setVisible(!rows.empty());
}

// As in the installed section, the pointer holds only until rows_ is next rebuilt.
const AvailableModelsSection::Row* AvailableModelsSection::find(const std::string& id) const {
    for (const Row& row : rows_) {
        if (row.entry.id == id) {
            return &row;
        }
    }
    return nullptr;
}

// Both buttons, the bar and the progress text are created for every row, so these lookups return
// null only for an unknown id. A widget that is returned may be hidden at that moment.
QPushButton* AvailableModelsSection::downloadButton(const std::string& id) const {
    const Row* row = find(id);
    return row != nullptr ? row->download : nullptr;
}

QPushButton* AvailableModelsSection::cancelButton(const std::string& id) const {
    const Row* row = find(id);
    return row != nullptr ? row->cancel : nullptr;
}

QProgressBar* AvailableModelsSection::progressBar(const std::string& id) const {
    const Row* row = find(id);
    return row != nullptr ? row->bar : nullptr;
}

QLabel* AvailableModelsSection::progressText(const std::string& id) const {
    const Row* row = find(id);
    return row != nullptr ? row->progressText : nullptr;
}

// Returns copies in display order, which is the order last given to setRows.
std::vector<std::string> AvailableModelsSection::rowIDs() const {
    std::vector<std::string> ids;
    for (const Row& row : rows_) {
        ids.push_back(row.entry.id.str());
    }
    return ids;
}

} // namespace murla::ui
