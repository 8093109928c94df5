// Reading and writing the user's persisted choices: text values by key, each read with a default.
#pragma once

#include <QString>

namespace tl {

// The names of the stored settings.
namespace key {
inline const QString ComboIndex = QStringLiteral("ComboIndex");
inline const QString IgnoreCase = QStringLiteral("Ignore Case");
inline const QString Text1 = QStringLiteral("Text1");
inline const QString LastFolderDot = QStringLiteral("LastFolderDot");
inline const QString LastFolder = QStringLiteral("LastFolder");
inline const QString Extension = QStringLiteral("Extension");
inline const QString Snapshot = QStringLiteral("Snapshot");
} // namespace key

class SettingsStore {
public:
    virtual ~SettingsStore() = default;
    // The stored text, or the default when the key is missing.
    virtual QString read(const QString& key, const QString& defaultValue) const = 0;
    virtual void write(const QString& key, const QString& value) = 0;
};

} // namespace tl
