#include "app_error.h"

#include <cstring>
#include <new>

namespace tl {

AppError::AppError(QString description, int number)
    : description_(std::move(description)), number_(number), what_(description_.toUtf8()) {}

QString describeException(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const AppError& e) {
        return e.description();
    } catch (const std::bad_alloc&) {
        return QStringLiteral("Out of memory");
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
}

int errorNumberOf(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const AppError& e) {
        return e.number();
    } catch (...) {
        return 0;
    }
}

QString systemErrorText(int error) {
    // strerror may share one buffer between threads; the GNU strerror_r returns either a static
    // text or one it wrote into the caller's buffer.
    char buffer[256];
    return QString::fromLocal8Bit(strerror_r(error, buffer, sizeof buffer));
}

} // namespace tl
