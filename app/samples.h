// The delivered sample workbooks: the record of the Samples folder made at first start, and
// "Load Sample/Example Files", which puts the recorded files into the file list with the sample
// keyword. Qt Core only; the window passes its lists, settings and Ui.
#pragma once

#include "list_model.h"

#include <QString>

namespace tl {

class SettingsStore;
class Ui;

inline const QString kLoadSamplesProcedure = QStringLiteral("in Quorvane2021/08/31.Form1.PushButton3_Click ");
inline const QString kSampleKeyword = QStringLiteral("37");
inline const QString kSnapshotScrambleKey = QStringLiteral("tinplate");
inline const QString kOpenSampleFolderQuestion = QStringLiteral(
    "Would you like this software to open the folder where these sample files are stored (so that you can "
    "view them before working with them)?");

// The program folder followed by "/Samples".
QString SampleFolder(const QString& programFolder);

// The scrambling of the "Snapshot" record. Each character with a code from 1 to 255 is shifted
// by the code of the next key character and wraps within 1 to 255; any other character (code 0,
// or beyond the single-byte range) is kept as it is, so every text comes back unchanged through
// UnscrambleText and keeps its length. The key position advances on every character. Lets the
// window handle its events once per character. An empty key leaves the text unchanged.
QString ScrambleText(const QString& text, const QString& key, Ui& ui);
QString UnscrambleText(const QString& text, const QString& key, Ui& ui);

// True when an item of the list has exactly this text (letter case counts).
bool ListContains(const ListModel& list, const QString& text);

// Records the full paths of the files in the Samples folder, scrambled, in setting "Snapshot".
void RecordSampleSnapshot(SettingsStore& settings, Ui& ui, const QString& programFolder);

// Appends the recorded sample files that still exist and are not listed yet, then offers to open
// the Samples folder.
void LoadSampleFiles(ListModel& fileList, SettingsStore& settings, Ui& ui, const QString& programFolder);

// PushButton3_Click: the sample files, then the sample keyword (every time), each step guarded.
void LoadSamplesAndKeyword(ListModel& fileList, ListModel& keywordList, SettingsStore& settings, Ui& ui,
                           const QString& programFolder);

} // namespace tl
