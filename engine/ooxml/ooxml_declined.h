// The in-process route's one way of saying "not this route, and why", from the reader through
// the writer to the route: when it cannot know a workbook's texts for certain, or cannot write
// a deletion it would have to, the workbook goes to the office, which takes it. Never shown as a
// failure.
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

// The reason `step` declines with; empty when it goes through.
template <typename Step> QString declineOf(Step&& step) {
    try {
        step();
    } catch (const Declined& d) {
        return d.reason();
    }
    return {};
}

} // namespace tl::ooxml
