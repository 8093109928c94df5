/*
 * Keeps the user's settings as text in one INI file through QSettings, every key under one group,
 * and turns stored text into values the way the start-up restore reads them. Reads sync the file
 * first so that another running copy's writes are seen. Each write syncs at once and throws when
 * it fails. The one-argument read uses keyTable's default only for an absent key.
 */
#include "app_settings.h"

#include "app_error.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>
#include <cmath>
#include <cstdlib>

namespace tl {

namespace {

const QString Group = QStringLiteral("Tamberline");

// Every key, its default when missing and, beside it, where the program writes it.
struct KeyInfo {
    const QString& name;
    // A function rather than a value, so DesktopFolder, which can throw, runs only when that
    // default is actually asked for.
    QString (*defaultValue)();
};
const KeyInfo keyTable[] = {
    {key::ComboIndex, [] { return QStringLiteral("0"); }},  // match option, at every selection
    {key::IgnoreCase, [] { return QStringLiteral("1"); }},  // ignore-case box, at every change
    {key::Text1, [] { return DesktopFolder(); }},           // output folder, at every edit
    {key::LastFolderDot, [] { return QString(); }},         // output-folder browse button
    {key::LastFolder, [] { return QString(); }},            // folder scan's picker
    {key::Extension, [] { return QStringLiteral("xl*"); }}, // folder scan's extension
    {key::Snapshot, [] { return QString(); }},              // sample record; the sample loader
                                                            // reads it with "False" instead
};

bool isBlank(QChar c) {
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r';
}

} // namespace

QString DesktopFolder() {
    QString path = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    if (path.isEmpty())
        throw AppError(QStringLiteral("Invalid procedure call or argument"), 5);
    // Servers and minimal desktops have no desktop folder, and a first run would otherwise
    // start with an output folder that is not there.
    if (!QFileInfo(path).isDir())
        path = QDir::homePath();
    // Trailing slashes are trimmed but a lone "/" is kept, so "/home/u/Desktop//" ends with
    // exactly one slash after the next line.
    while (path.size() > 1 && path.endsWith(u'/'))
        path.chop(1);
    return path == u"/" ? path : path + u'/';
}

// Empty text leaves ok false and so raises error 13 like any other non-number; " 1.5 " rounds to
// 2, and so does " 2.5 ".
int ComboIndexValue(const QString& text) {
    const QString t = text.trimmed();
    bool ok = false;
    const double v = t.isEmpty() ? 0 : QLocale::c().toDouble(t, &ok);
    if (!ok || !std::isfinite(v))
        throw AppError(QStringLiteral("Type mismatch"), 13);
    const double r = std::nearbyint(v); // the default rounding mode: half to even
    // The bounds apply after rounding: "32767.5" becomes 32768 and overflows, while "-32768.5"
    // becomes the even -32768 and passes.
    if (r < -32768 || r > 32767)
        throw AppError(QStringLiteral("Overflow"), 6);
    return int(r);
}

// Blanks are removed first, so "1 2" reads as 12; the rest is then read either as an &H/&O integer
// or as a decimal.
double LeadingNumber(const QString& text) {
    QString s;
    for (QChar c : text)
        if (!isBlank(c))
            s += c;
    if (s.startsWith(QLatin1String("&H"), Qt::CaseInsensitive) ||
        s.startsWith(QLatin1String("&O"), Qt::CaseInsensitive)) {
        const int base = s[1].toUpper() == u'H' ? 16 : 8;
        qsizetype end = 2;
        auto isDigitOf = [base](QChar c) {
            const char16_t u = c.toUpper().unicode();
            return base == 16 ? (u >= u'0' && u <= u'9') || (u >= u'A' && u <= u'F')
                              : (u >= u'0' && u <= u'7');
        };
        while (end < s.size() && isDigitOf(s[end]))
            ++end;
        bool ok = false;
        // Only the digit run after the prefix is parsed: "&H1FZ" gives 31, while "&H" alone or a
        // value beyond qlonglong fails to parse and gives 0.
        const qlonglong v = s.mid(2, end - 2).toLongLong(&ok, base);
        return ok ? double(v) : 0.0;
    }
    qsizetype i = 0;
    if (i < s.size() && (s[i] == u'+' || s[i] == u'-'))
        ++i;
    const qsizetype digitsStart = i;
    while (i < s.size() && s[i].isDigit() && s[i].unicode() < 128)
        ++i;
    qsizetype mantissaDigits = i - digitsStart;
    if (i < s.size() && s[i] == u'.') {
        ++i;
        const qsizetype fracStart = i;
        while (i < s.size() && s[i].isDigit() && s[i].unicode() < 128)
            ++i;
        mantissaDigits += i - fracStart;
    }
    if (mantissaDigits == 0)
        return 0.0;
    qsizetype end = i;
    // A marker counts only with digits after it: "1.5e+" reads 1.5, while "2D3" becomes "2e3"
    // below and reads 2000.
    if (i < s.size() && (s[i] == u'e' || s[i] == u'E' || s[i] == u'd' || s[i] == u'D')) {
        qsizetype j = i + 1;
        if (j < s.size() && (s[j] == u'+' || s[j] == u'-'))
            ++j;
        const qsizetype expStart = j;
        while (j < s.size() && s[j].isDigit() && s[j].unicode() < 128)
            ++j;
        if (j > expStart)
            end = j;
    }
    QString number = s.left(end);
    number.replace(u'd', u'e').replace(u'D', u'e');
    return QLocale::c().toDouble(number);
}

QString AppSettings::defaultIniFile() {
    QString base = QFile::decodeName(qgetenv("XDG_CONFIG_HOME"));
    if (base.isEmpty() || !QDir::isAbsolutePath(base))
        base = QDir::homePath() + QStringLiteral("/.config");
    return base + QStringLiteral("/Vellmark.ini");
}

AppSettings::AppSettings() : AppSettings(defaultIniFile()) {}

AppSettings::AppSettings(const QString& iniFile)
    : store_(std::make_unique<QSettings>(iniFile, QSettings::IniFormat)) {}

AppSettings::~AppSettings() = default;

QString AppSettings::fileName() const {
    return store_->fileName();
}

// The default is only for an absent key; a key stored with empty text comes back empty.
QString AppSettings::read(const QString& key, const QString& defaultValue) const {
    store_->sync(); // another copy of the program may have written since
    const QString k = Group + u'/' + key;
    if (!store_->contains(k))
        return defaultValue;
    return store_->value(k).toString();
}

void AppSettings::write(const QString& key, const QString& value) {
    store_->setValue(Group + u'/' + key, value);
    store_->sync();
    if (store_->status() != QSettings::NoError)
        throw AppError(
            QStringLiteral("Could not write the setting \"%1\" to %2").arg(key, store_->fileName()), 75);
}

bool AppSettings::contains(const QString& key) const {
    store_->sync();
    return store_->contains(Group + u'/' + key);
}

// A key not in keyTable defaults to empty text.
QString AppSettings::defaultOf(const QString& key) {
    for (const KeyInfo& k : keyTable)
        if (k.name == key)
            return k.defaultValue();
    return {};
}

QString AppSettings::read(const QString& key) const {
    // The default is worked out only for a missing key: the desktop lookup may fail.
    return contains(key) ? read(key, QString()) : defaultOf(key);
}

// Rounding comes first: "0.4" gives 0, while "1.5" rounds to 2 and raises error 380.
int AppSettings::comboIndex() const {
    const int v = ComboIndexValue(read(key::ComboIndex));
    if (v != 0 && v != 1)
        throw AppError(QStringLiteral("Invalid property value"), 380);
    return v;
}

// Text that does not start with a number reads as 0: "", "abc" and "&H0" are false, while "0.5"
// and "-2" are true.
bool AppSettings::ignoreCase() const {
    return LeadingNumber(read(key::IgnoreCase)) != 0;
}

QString AppSettings::outputFolder() const {
    return read(key::Text1);
}

} // namespace tl
