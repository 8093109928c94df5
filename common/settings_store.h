// Reading and writing the user's persisted choices: text values by key, each read with a default.
#pragma once

#include <QString>

namespace tl {

class SettingsStore {
public:
    virtual ~SettingsStore() = default;
    // The stored text, or the default when the key is missing.
    virtual QString read(const QString& key, const QString& defaultValue) const = 0;
    virtual void write(const QString& key, const QString& value) = 0;
};

} // namespace tl
