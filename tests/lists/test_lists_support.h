// Small fixtures shared by the tests of the file list, the drop and the folder scan.
#pragma once

#include "scripted_ui.h"
#include "settings_store.h"
#include "test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <functional>

namespace tl::test {

// Settings kept in memory, beside the window's real QSettings store.
class MemorySettings : public SettingsStore {
public:
    QString read(const QString& key, const QString& defaultValue) const override {
        return values.value(key, defaultValue);
    }
    void write(const QString& key, const QString& value) override { values[key] = value; }
    QMap<QString, QString> values;
};

// A ScriptedUi that can act at a chosen yield to the event loop (count from 1).
class HookedUi : public ScriptedUi {
public:
    std::function<void(int call)> onYield;

protected:
    void doProcessEvents() override {
        if (onYield)
            onYield(processEventsCalls);
    }
};

// A small file (and its folders) where a test needs one to exist.
inline void touch(const QString& path, const QByteArray& bytes = "x") {
    writeFile(path, bytes);
}

} // namespace tl::test
