#include "app_error.h"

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

} // namespace tl
