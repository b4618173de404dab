#pragma once

// One selectable processing track: icon and title, tagline, three metric chips, the points and a
// closing note. Selected: accent border 2 wide on the soft accent; else rule, 1 wide, on the
// lighter card. An unavailable card dims its content only (border and background keep their
// colours) and ignores clicks. A click only chooses the track.

#include "app/onboarding/OnboardingSetupPages.hpp"

#include <QFrame>

#include <functional>

class QGraphicsOpacityEffect;
class QLabel;
class QVBoxLayout;

namespace murla::ui {

class SymbolLabel;

class TrackCard : public QFrame {
    Q_OBJECT

public:
    explicit TrackCard(QWidget* parent = nullptr);

    std::function<void(OnboardingTrack track)> onSelect;

    void setContent(const TrackCardContent& content);
    const TrackCardContent& content() const { return content_; }
    double contentOpacity() const;
    QLabel* taglineLabel() const { return tagline_; }
    QLabel* noteLabel() const { return note_; }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void rebuildLists();

    TrackCardContent content_;
    bool built_ = false;
    QWidget* inner_ = nullptr;
    QGraphicsOpacityEffect* dim_ = nullptr;
    SymbolLabel* icon_ = nullptr;
    QLabel* title_ = nullptr;
    QLabel* tagline_ = nullptr;
    QWidget* metrics_ = nullptr;
    QWidget* points_ = nullptr;
    QLabel* note_ = nullptr;
};

} // namespace murla::ui
