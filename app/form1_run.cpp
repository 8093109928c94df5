// "Start Deleting": the batch run over the file list, guarded by the window's run flag, and the
// summary the "Done." box shows behind "Show Details...".
#include "form1.h"

#include "batch_report.h"
#include "run_summary.h"

#include <QDir>
#include <QHash>
#include <QSaveFile>

#include <memory>

namespace tl {

namespace {

// Keeps one workbook's deletions for the summary and passes each on to the window's listener.
class FileRecord : public DeletionListener {
public:
    explicit FileRecord(DeletionListener* next) : next_(next) {}
    void sheetStarted(const QString& sheet) override {
        recorder_.sheetStarted(sheet);
        if (next_)
            next_->sheetStarted(sheet);
    }
    void deleted(const Deletion& deletion) override {
        recorder_.deleted(deletion);
        if (next_)
            next_->deleted(deletion);
    }
    void refused(const Refusal& refusal) override {
        recorder_.refused(refusal);
        if (next_)
            next_->refused(refusal);
    }
    QList<RecordedDeletion> deletions() const { return recorder_.deletions(); }
    QList<RecordedKept> kept() const { return recorder_.kept(); }

private:
    DeletionRecorder recorder_;
    DeletionListener* next_;
};

} // namespace

void Form1::PushButton7_Click() {
    RunSummary summary(deleteMode());
    std::unique_ptr<FileRecord> current;
    QHash<QString, QString> saveNotes;

    BatchServices services;
    services.newInstance = factory_;
    services.foreignInstanceRunning = probe_;
    services.listenerFor = [&](const QString&) -> DeletionListener* {
        current = std::make_unique<FileRecord>(listener_);
        return current.get();
    };
    services.saveNoted = [&](const QString& source, const QString& note) { saveNotes.insert(source, note); };
    services.workbookFinished = [&](const QString& source, const QString& output, WorkbookOutcome how,
                                    const QString& failure) {
        FileOutcome outcome;
        outcome.source = source;
        outcome.output = output;
        outcome.status = how == WorkbookOutcome::Saved               ? FileStatus::Saved
                         : how == WorkbookOutcome::SavedWithRefusals ? FileStatus::SavedWithRefusals
                                                                     : FileStatus::Failed;
        outcome.reason = failure;
        outcome.route = routes_.take(source);
        outcome.saveNote = saveNotes.take(source);
        if (current) {
            outcome.deletions = current->deletions();
            outcome.kept = current->kept();
        }
        current.reset();
        summary.add(std::move(outcome));
    };
    services.showDone = [&] {
        if (ui().detailedMessage(QStringLiteral("Done."), summary.details(), true) == Answer::Yes)
            saveRunReport(summary.reportCsv());
    };
    routes_.clear();
    RunBatch(running_, *this, *this, ui(), services);
    routes_.clear();
}

void Form1::saveRunReport(const QString& csv) {
    const QString path = ui().saveFileDialog(
        QStringLiteral("Save Report"), QDir(outputFolder()).filePath(QStringLiteral("tamberline-report.csv")),
        QStringLiteral("CSV Files (*.csv)|*.csv|All Files (*)|*|"));
    if (path.isEmpty())
        return;
    QSaveFile file(path);
    const QByteArray bytes = csv.toUtf8();
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        ui().message(QStringLiteral("The report %1 could not be written: %2").arg(path, file.errorString()),
                     Buttons::Ok, Icon::Warning, QString());
}

} // namespace tl
