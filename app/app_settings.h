// The user's persisted choices: one INI file "Vellmark.ini" in the user's configuration folder,
// group "Tamberline", every value text. Each write is flushed at once; nothing is written at exit.
#pragma once

#include "settings_store.h"

#include <QString>
#include <memory>

class QSettings;

namespace tl {

// The user's desktop folder followed by exactly one "/"; the home folder where the desktop folder
// does not exist. Throws AppError 5 when the platform names no desktop folder.
QString DesktopFolder();

// Whole number of the text as the match-option restore reads it: blanks around it allowed, a
// fraction rounded half to even. Throws AppError 13 (not a number) or 6 (beyond 16 bits).
int ComboIndexValue(const QString& text);
// The leading number of the text, as the ignore-case restore reads it: blanks anywhere are
// skipped, reading stops at the first character that cannot continue a number; 0 when the text
// does not begin with one.
double LeadingNumber(const QString& text);

class AppSettings : public SettingsStore {
public:
    // The file sits in $XDG_CONFIG_HOME (else ~/.config), looked up when constructed.
    AppSettings();
    explicit AppSettings(const QString& iniFile);
    ~AppSettings() override;

    static QString defaultIniFile();
    QString fileName() const;

    QString read(const QString& key, const QString& defaultValue) const override;
    void write(const QString& key, const QString& value) override;
    bool contains(const QString& key) const;

    // Every key with its own default when missing (see the table in app_settings.cpp).
    QString read(const QString& key) const;
    static QString defaultOf(const QString& key);

    // The reader rules of the start-up restore.
    int comboIndex() const;       // 0 or 1; AppError 380 for any other whole number
    bool ignoreCase() const;      // false only when the leading number is 0
    QString outputFolder() const; // "Text1", DesktopFolder() when missing

private:
    std::unique_ptr<QSettings> store_;
};

} // namespace tl
