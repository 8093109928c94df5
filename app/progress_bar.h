// ProgressBar1: a bar whose text is shown exactly as set (a file name may hold "%").
#pragma once

#include <QProgressBar>

namespace tl {

class ProgressBar : public QProgressBar {
    Q_OBJECT
public:
    explicit ProgressBar(QWidget* parent = nullptr) : QProgressBar(parent) {}
    QString text() const override { return text_; }
    void setText(const QString& text) {
        text_ = text;
        update();
    }

private:
    QString text_;
};

} // namespace tl
