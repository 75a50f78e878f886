// WZTMessageView: the white panel with one centred line of large light-grey text that the
// tasks pane shows when there is no task ("no device" and the like).
#pragma once

#include <cstdint>
#include <string>

#include <QWidget>

class QLabel;

// Main thread. Never takes focus. The label is a child widget owned through Qt.
class WZTMessageView : public QWidget {
public:
    // Edges of borders.
    static constexpr std::int16_t kLeftBorder = 1;
    static constexpr std::int16_t kTopBorder = 2;
    static constexpr std::int16_t kRightBorder = 4;
    static constexpr std::int16_t kBottomBorder = 8;  // the edge the user sees at the bottom
    static constexpr double kDefaultBorderGrey = 1.0 / 3.0;  // dark grey

    explicit WZTMessageView(const QRect& frame = QRect(0, 0, 100, 100), QWidget* parent = nullptr);

    std::string statusText() const;
    // Sets the text (nullptr shows ""), keeps it centred and repaints old and new areas.
    void setStatusText(const char* text);
    void setStatusText(const std::string& text) { setStatusText(text.c_str()); }

    std::int64_t tag() const { return tag_; }
    void setTag(std::int64_t tag) { tag_ = tag; }
    std::int16_t borders() const { return borders_; }
    void setBorders(std::int16_t borders);
    // Grey level of the edges in borders, 0 black to 1 white.
    void setBorderColor(double grey);
    double borderColor() const { return borderGrey_; }

    QLabel* label() const { return label_; }
    // Centres the label, keeping its size.
    void layoutComponents();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QLabel* label_;
    double borderGrey_ = kDefaultBorderGrey;
    std::int64_t tag_ = 0;
    std::int16_t borders_ = 0;
};
