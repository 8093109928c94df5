// A failure that a labelled step can report: a description for the user and, where the
// code tests it, the classic error number (70, 76, 20476, ...).
#pragma once

#include <QByteArray>
#include <QString>
#include <exception>

namespace tl {

namespace errnum {
constexpr int PermissionDenied = 70;
constexpr int PathNotFound = 76;
constexpr int DialogBufferTooSmall = 20476;
} // namespace errnum

class AppError : public std::exception {
public:
    explicit AppError(QString description, int number = 0);

    const QString& description() const noexcept { return description_; }
    int number() const noexcept { return number_; }
    const char* what() const noexcept override { return what_.constData(); }

private:
    QString description_;
    int number_;
    QByteArray what_;
};

// The description of whatever was thrown, for the report's first line.
QString describeException(std::exception_ptr error);
// The error number of whatever was thrown; 0 when it carries none.
int errorNumberOf(std::exception_ptr error);

// The system's description of an errno value; safe to call from several threads at once. Read
// errno into a local right after the failing call and pass that: anything in between (an
// allocation, a Qt call) may change it.
QString systemErrorText(int error);

} // namespace tl
