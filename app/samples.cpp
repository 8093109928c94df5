#include "samples.h"

#include "error_report.h"
#include "folder_scan.h"
#include "paths.h"
#include "settings_store.h"
#include "ui.h"

#include <QStringList>

namespace tl {

namespace {

const QString kSeparator = QStringLiteral("|");

// One walk over text and key; `shift` maps a code of 1 to 255 and a key code to the new code.
template <class Shift> QString walk(const QString& text, const QString& key, Ui& ui, Shift shift) {
    QString out;
    out.reserve(text.size());
    qsizetype k = 0;
    for (QChar ch : text) {
        ui.processEvents();
        const int c = ch.unicode();
        int v = c;
        if (!key.isEmpty()) {
            const int kc = key.at(k).unicode();
            k = (k + 1) % key.size();
            // Outside the single-byte range the character is kept, so the record of a program
            // folder with such characters in its name still comes back unchanged.
            if (c >= 1 && c <= 255 && kc >= 1 && kc <= 255)
                v = shift(c, kc);
        }
        out += QChar(char16_t(v));
    }
    return out;
}

} // namespace

QString SampleFolder(const QString& programFolder) {
    return programFolder + QStringLiteral("/Samples");
}

QString ScrambleText(const QString& text, const QString& key, Ui& ui) {
    return walk(text, key, ui, [](int c, int k) {
        int v = c + k;
        if (v > 255)
            v -= 255;
        return v;
    });
}

QString UnscrambleText(const QString& text, const QString& key, Ui& ui) {
    return walk(text, key, ui, [](int c, int k) {
        int v = c - k;
        if (v < 1)
            v += 255;
        return v;
    });
}

bool ListContains(const ListModel& list, const QString& text) {
    bool found = false;
    const int count = list.count();
    for (int i = 1; i <= count; ++i) {
        if (list.text(i) == text)
            found = true;
    }
    return found;
}

void RecordSampleSnapshot(SettingsStore& settings, Ui& ui, const QString& programFolder) {
    QString record;
    for (const QString& name : GetFolderFiles(SampleFolder(programFolder), QStringLiteral("*.*")))
        record += SampleFolder(programFolder) + u'/' + name + kSeparator;
    if (!record.isEmpty())
        record.chop(1);
    settings.write(key::Snapshot, ScrambleText(record, kSnapshotScrambleKey, ui));
}

void LoadSampleFiles(ListModel& fileList, SettingsStore& settings, Ui& ui, const QString& programFolder) {
    // A missing key reads as the word False, which unscrambles to a text that names no file.
    const QString stored = settings.read(key::Snapshot, QStringLiteral("False"));
    const QString record = UnscrambleText(stored, kSnapshotScrambleKey, ui);
    const QStringList paths = record.isEmpty() ? QStringList() : record.split(kSeparator);
    for (const QString& path : paths) {
        if (PathExists(path) && !ListContains(fileList, path))
            fileList.append(path);
    }
    if (ui.message(kOpenSampleFolderQuestion, Buttons::YesNo, Icon::None) == Answer::Yes) {
        const QString folder = SampleFolder(programFolder) + u'/';
        // Without a desktop program for folders the answer would do nothing at all.
        if (!ui.openExternal(folder))
            ui.message(
                QStringLiteral("No program is set up to open folders here. The sample files are in:\n") +
                folder);
    }
}

void LoadSamplesAndKeyword(ListModel& fileList, ListModel& keywordList, SettingsStore& settings, Ui& ui,
                           const QString& programFolder) {
    Procedure p(ui, kLoadSamplesProcedure);
    p.step(100, [&] { LoadSampleFiles(fileList, settings, ui, programFolder); });
    p.step(102, [&] { keywordList.append(kSampleKeyword); });
}

} // namespace tl
