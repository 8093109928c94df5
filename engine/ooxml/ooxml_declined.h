// The native reader's answer when it cannot know a workbook's texts for certain: the workbook
// then goes to the office, which reads it. Never shown as a failure.
#pragma once

#include <QString>
#include <exception>

namespace tl::ooxml {

class Declined : public std::exception {
public:
    explicit Declined(QString reason) : reason_(std::move(reason)), what_(reason_.toUtf8()) {}
    // One line, such as "number format [DBNum1]0 is not rendered".
    const QString& reason() const noexcept { return reason_; }
    const char* what() const noexcept override { return what_.constData(); }

private:
    QString reason_;
    QByteArray what_;
};

} // namespace tl::ooxml
