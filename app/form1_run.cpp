// "Start Deleting": the batch run over the file list, guarded by the window's run flag, and the
// summary the "Done." box shows behind "Show Details...". The run works on a thread of its own;
// whatever it reads from the window or shows there goes through the bridge to the window's
// thread, so the window repaints, moves and answers its other controls all the while.
#include "form1.h"

#include "batch_report.h"
#include "error_report.h"
#include "paths.h"
#include "run_stop.h"
#include "run_summary.h"

#include <QDir>
#include <QHash>
#include <QPushButton>
#include <QSaveFile>

#include <algorithm>
#include <chrono>
#include <memory>

namespace tl {

namespace {

// Keeps one workbook's deletions for the summary and passes each on to the window's listener.
class FileRecord : public DeletionListener {
public:
    FileRecord(DeletionListener* next, std::function<void(const ScanProgress&)> progress)
        : next_(next), progress_(std::move(progress)) {}
    void progressed(const ScanProgress& at) override {
        progress_(at);
        if (next_)
            next_->progressed(at);
    }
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
    std::function<void(const ScanProgress&)> progress_;
};

// The window's Ui as the run's thread uses it: boxes and choosers are shown by the window's
// thread while the run waits for the answer. The run's own yields are not needed: the window's
// thread handles its events all along.
class RunThreadUi : public Ui {
public:
    // `inPreview`: a failure's report is not shown as a box of its own; the preview shows it
    // beside its file (the report's first failure of each file is kept for that).
    RunThreadUi(GuiBridge& bridge, Form1& window, Pointer shown, bool inPreview)
        : bridge_(bridge), window_(window), pointer_(shown), inPreview_(inPreview) {}

    Answer message(const QString& text, Buttons buttons, Icon icon, const QString& caption) override {
        if (inPreview_ && buttons == Buttons::Ok && caption == QLatin1String("Application Error"))
            return Answer::Ok;
        return bridge_.call([&] { return window_.ui().message(text, buttons, icon, caption); });
    }
    QString inputBox(const QString& prompt, const QString& defaultAnswer) override {
        return bridge_.call([&] { return window_.ui().inputBox(prompt, defaultAnswer); });
    }
    QString openFileDialog(const QString& title, const QString& filter) override {
        return bridge_.call([&] { return window_.ui().openFileDialog(title, filter); });
    }
    QString browseForFolder(const QString& prompt, const QString& initialFolder) override {
        return bridge_.call([&] { return window_.ui().browseForFolder(prompt, initialFolder); });
    }
    bool openExternal(const QString& urlOrFolder) override {
        return bridge_.call([&] { return window_.ui().openExternal(urlOrFolder); });
    }
    Answer detailedMessage(const QString& text, const QString& details, bool offerSave) override {
        return bridge_.call([&] { return window_.ui().detailedMessage(text, details, offerSave); });
    }
    PreviewChoice preview(const QString& text, const QList<PreviewFile>& files) override {
        return bridge_.call([&] { return window_.ui().preview(text, files); });
    }
    QString saveFileDialog(const QString& title, const QString& suggestedPath,
                           const QString& filter) override {
        return bridge_.call([&] { return window_.ui().saveFileDialog(title, suggestedPath, filter); });
    }
    void notice(const QString& text) override {
        bridge_.post([w = &window_, text] { w->ui().notice(text); });
    }
    int randomDraw(int low, int high) override {
        return bridge_.call([&] { return window_.ui().randomDraw(low, high); });
    }
    void processEvents() override {}
    Pointer pointer() const override { return pointer_; }
    // The engine sets the hourglass at every row it tests: only a change goes to the window.
    void setPointer(Pointer pointer) override {
        if (pointer == pointer_)
            return;
        pointer_ = pointer;
        bridge_.post([w = &window_, pointer] { w->ui().setPointer(pointer); });
    }
    QString applicationTitle() const override {
        return bridge_.call([&] { return window_.ui().applicationTitle(); });
    }
    void setApplicationTitle(const QString& title) override {
        bridge_.call([&] { window_.ui().setApplicationTitle(title); });
    }

private:
    GuiBridge& bridge_;
    Form1& window_;
    Pointer pointer_;
    bool inPreview_;
};

// The file list, the output folder and the progress bar as the run's thread sees them: read
// and set on the window's thread, each when the run comes to it.
class RunThreadView : public BatchView {
public:
    RunThreadView(GuiBridge& bridge, Form1& window) : bridge_(bridge), window_(window) {}
    int fileCount() const override {
        count_ = bridge_.call([&] { return window_.fileCount(); });
        return count_;
    }
    QString fileAt(int index) const override {
        return bridge_.call([&] { return window_.fileAt(index); });
    }
    QString outputFolder() const override {
        return bridge_.call([&] { return window_.outputFolder(); });
    }
    // Waited for: a value the bar cannot show is a failure of the run's step.
    void setProgressValue(double percent) override {
        bridge_.call([&] { window_.setProgressValue(percent); });
        fileStart_ = percent;
    }
    void setProgressText(const QString& text) override {
        bridge_.post([w = &window_, text] { w->setProgressText(text); });
        fileText_ = text;
    }
    // The bar moves on within the file's share as its worksheets are scanned, and its text says
    // where the scan is; told to the window at most every tenth of a second or each percent.
    void scanned(const ScanProgress& at) {
        if (at.sheets <= 0 || count_ <= 0)
            return;
        const double within = (at.sheet - 1 + (at.rows > 0 ? double(at.row) / at.rows : 0.0)) / at.sheets;
        const int value = std::clamp(int(fileStart_ + within * 100.0 / count_), 0, 100);
        const auto now = std::chrono::steady_clock::now();
        if (value == shownValue_ && now - shownAt_ < std::chrono::milliseconds(100))
            return;
        shownValue_ = value;
        shownAt_ = now;
        const QString text = fileText_ + QStringLiteral(" (") + ScanProgressText(at) + u')';
        bridge_.post([w = &window_, value, text] {
            w->ProgressBar1->setValue(value);
            w->setProgressText(text);
        });
    }

private:
    GuiBridge& bridge_;
    Form1& window_;
    mutable int count_ = 0;
    double fileStart_ = 0;
    QString fileText_;
    int shownValue_ = -1;
    std::chrono::steady_clock::time_point shownAt_;
};

// The options a workbook is done with, taken from the controls as its steps begin. Read live,
// every examined cell would wait for the window's thread, and a change part way through a
// workbook would mix two rules in one file; a change during a run still holds from the next
// workbook on.
class WorkbookOptions : public RunOptions {
public:
    WorkbookOptions(GuiBridge& bridge, const Form1& window) : bridge_(bridge), window_(window) {}
    void take() {
        taken_ = bridge_.call([&] {
            FixedRunOptions o;
            for (int k = 1; k <= window_.keywordCount(); ++k)
                o.keywords << window_.keyword(k);
            o.rule = window_.matchRule();
            o.ignore = window_.ignoreCase();
            o.mode = window_.deleteMode();
            return o;
        });
    }
    int keywordCount() const override { return taken_.keywordCount(); }
    QString keyword(int index) const override { return taken_.keyword(index); }
    int matchRule() const override { return taken_.matchRule(); }
    bool ignoreCase() const override { return taken_.ignoreCase(); }
    DeleteMode deleteMode() const override { return taken_.deleteMode(); }

private:
    GuiBridge& bridge_;
    const Form1& window_;
    FixedRunOptions taken_;
};

// Lets the user pick a file and writes a run's report there (CSV, as tamberline-batch writes it).
void saveRunReport(Ui& ui, const QString& outputFolder, const QString& csv) {
    const QString path = ui.saveFileDialog(
        QStringLiteral("Save Report"), QDir(outputFolder).filePath(QStringLiteral("tamberline-report.csv")),
        QStringLiteral("CSV Files (*.csv)|*.csv|All Files (*)|*|"));
    if (path.isEmpty())
        return;
    QSaveFile file(path);
    const QByteArray bytes = csv.toUtf8();
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        ui.message(QStringLiteral("The report %1 could not be written: %2").arg(path, file.errorString()),
                   Buttons::Ok, Icon::Warning, QString());
}

// The line above a preview: that nothing was saved, and what the run itself will want first.
QString PreviewText(bool stopped, const QString& outputFolder) {
    QString text = stopped ? QStringLiteral("Stopped. Up to the stop, Start Deleting would delete these rows "
                                            "and columns; nothing has been saved.")
                           : QStringLiteral("Start Deleting would delete these rows and columns; nothing has "
                                            "been saved.");
    if (!FolderExists(outputFolder))
        text += QStringLiteral("\nThe output folder does not exist yet: ") +
                (outputFolder.isEmpty() ? QStringLiteral("none is given.") : outputFolder);
    return text;
}

} // namespace

// During a run the button reads "Stop": its click gives up the workbook in hand and starts no
// other; the files done stay done, and the box says "Stopped." with the same details.
void Form1::PushButton7_Click() {
    if (running_) {
        stop_.request_stop();
        return;
    }
    startRun(false);
}

// The run without its saves: what each file would lose, shown before anything is deleted. The
// preview's "Start Deleting" goes on into the run itself, as the button would.
void Form1::Preview_Click() {
    if (running_)
        return;
    startRun(true);
}

void Form1::noteRoute(const QString& source, const QString& route) {
    std::lock_guard lock(routesMutex_);
    routes_.insert(source, route);
}

void Form1::startRun(bool preview) {
    running_ = true;
    PushButton7->setText(QStringLiteral("Stop"));
    if (!runContext_) {
        runContext_ = std::make_unique<QObject>();
        runContext_->moveToThread(&runThread_);
        runThread_.setObjectName(QStringLiteral("Tamberline run"));
        runThread_.start();
    }
    stop_ = std::stop_source();
    bridge_.reopen();
    // What the run keeps from the moment of the click; the rest it reads as it comes to it.
    RunStart start{factory_, probe_, listener_, deleteMode(), ui().pointer(), stop_.get_token(), preview};
    QMetaObject::invokeMethod(
        runContext_.get(),
        [this, start = std::move(start)] {
            PreviewChoice choice = PreviewChoice::Back;
            try {
                choice = runOnWorker(start);
            } catch (const RunStopped&) {
                // The window went while the run waited for it.
            }
            bridge_.post([this, choice] {
                // From the preview into the run: one run to the user, ended once.
                if (choice == PreviewChoice::Run) {
                    startRun(false);
                    return;
                }
                running_ = false;
                PushButton7->setText(QStringLiteral("Start Deleting"));
                emit runEnded();
            });
        },
        Qt::QueuedConnection);
}

PreviewChoice Form1::runOnWorker(const RunStart& start) {
    RunThreadUi ui(bridge_, *this, start.pointer, start.preview);
    RunThreadView view(bridge_, *this);
    WorkbookOptions options(bridge_, *this);
    RunSummary summary(start.mode);
    std::unique_ptr<FileRecord> current;
    QHash<QString, QString> saveNotes;

    BatchServices services;
    services.newInstance = start.factory;
    services.foreignInstanceRunning = start.probe;
    services.stop = start.stop;
    services.dryRun = start.preview;
    services.workbookStarting = [&](const QString&) { options.take(); };
    services.listenerFor = [&](const QString&) -> DeletionListener* {
        current = std::make_unique<FileRecord>(start.listener,
                                               [&view](const ScanProgress& at) { view.scanned(at); });
        return current.get();
    };
    services.saveNoted = [&](const QString& source, const QString& note) { saveNotes.insert(source, note); };
    services.workbookFinished = [&](const QString& source, const QString& output, WorkbookOutcome how,
                                    const QString& failure) {
        FileOutcome outcome;
        outcome.source = source;
        outcome.output = output;
        outcome.status = StatusOf(how, start.preview);
        outcome.reason = failure;
        {
            std::lock_guard lock(routesMutex_);
            outcome.route = routes_.take(source);
        }
        outcome.saveNote = saveNotes.take(source);
        if (current && how != WorkbookOutcome::Stopped) {
            outcome.deletions = current->deletions();
            outcome.kept = current->kept();
        }
        current.reset();
        summary.add(std::move(outcome));
    };
    PreviewChoice choice = PreviewChoice::Back;
    services.showDone = [&](bool stopped) {
        if (start.preview) {
            choice = ui.preview(PreviewText(stopped, view.outputFolder()), summary.preview());
            return;
        }
        if (ui.detailedMessage(stopped ? QStringLiteral("Stopped.") : QStringLiteral("Done."),
                               summary.details(), true) == Answer::Yes)
            saveRunReport(ui, view.outputFolder(), summary.reportCsv());
    };
    {
        std::lock_guard lock(routesMutex_);
        routes_.clear();
    }
    // The window's own flag is set from the click to the end of the last box; the run's steps
    // test and clear one of their own.
    bool runFlag = false;
    RunBatch(runFlag, view, options, ui, services);
    std::lock_guard lock(routesMutex_);
    routes_.clear();
    return choice;
}

void Form1::abandonRun() {
    if (!runThread_.isRunning())
        return;
    bridge_.abandon();
    stop_.request_stop();
    runThread_.quit();
    runThread_.wait();
    runContext_.reset();
    running_ = false;
}

} // namespace tl
