// Any bytes as the drag pointer's icon file, read the way the window reads drag.ico: through
// Qt's icon plugin. The plugin comes from the system, uninstrumented, so the fuzzer mutates
// blind there and only a crash or a sanitizer report on its calls shows a fault.
#include <QGuiApplication>
#include <QImage>

#include <cstdint>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    // Image plugins are found through the application; no display is needed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QGuiApplication app(*argc, *argv);
    // The plugin's complaints about damaged files are expected by the thousand.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    QImage image;
    image.loadFromData(bytes, "ICO");
    return 0;
}
