// The one working window: both lists, the run's option controls, the output folder and every
// button. Its handlers are the program's operations; they are spread over form1*.cpp by area.
//
// How the list's Qt events reach the classic handlers (wired in form1.cpp):
//  - ListView1 viewport mouse press:  ListView1_MouseDown, then ListView1_ItemClick when the press
//    hit an item (the item is then already selected);
//  - mouse move (with or without a button): ListView1_MouseMove;  release: ListView1_MouseUp;
//  - double-click: ListView1_DblClick;  key press: ListView1_KeyDown(key code, shift state) with
//    the classic key codes (46 Delete);
//  - drag enter / drag move: ListView1_OLEDragOver (set effect to Qt::IgnoreAction to refuse);
//    drop: ListView1_OLEDragDrop.
// x and y are in the list viewport's own pixels; button and shift use the classic bit values
// (button 1 left, 2 right, 4 middle; shift 1 Shift, 2 Ctrl, 4 Alt).
#pragma once

#include "app_settings.h"
#include "batch_run.h"
#include "file_list.h"
#include "gui_bridge.h"
#include "progress_bar.h"
#include "run_options.h"
#include "spreadsheet.h"
#include "tree_list_model.h"
#include "window_ui.h"

#include <QCursor>
#include <QHash>
#include <QThread>
#include <QWidget>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stop_token>

class QAction;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLineEdit;
class QMimeData;
class QPushButton;
class QRadioButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace tl {

class Form1 : public QWidget, public RunOptions, public BatchView {
    Q_OBJECT
public:
    // The factory makes spreadsheet instances for the start-up check and the run; with an empty
    // one no instance can be made, as if none were installed. No running-instance probe is set
    // at first: nobody else's application is taken to run.
    explicit Form1(SpreadsheetFactory factory = {}, QWidget* parent = nullptr);
    ~Form1() override;

    // Every dialog, opener, yield and pointer change of the window goes through ui(): the
    // window's own WindowUi unless another Ui (a test's, wrapping windowUi()) is put in its place.
    Ui& ui() { return *ui_; }
    WindowUi& windowUi() { return *windowUi_; }
    // nullptr returns to windowUi(); the Ui given must outlive its use here.
    void setUi(Ui* ui) { ui_ = ui ? ui : windowUi_.get(); }
    AppSettings& settings() { return settings_; }
    ListModel& fileList() { return *fileList_; }
    ListModel& keywordList() { return *keywordList_; }

    // Where HAND-M.CUR, drag.ico, x/o.cjs and Samples are looked for; the executable's folder
    // unless a test points it elsewhere. No trailing "/".
    QString programFolder() const { return programFolder_; }
    void setProgramFolder(const QString& folder) { programFolder_ = folder; }

    SpreadsheetFactory spreadsheetFactory() const { return factory_; }
    void setSpreadsheetFactory(SpreadsheetFactory factory);
    // Tells whether somebody else's spreadsheet application runs (the warning before a run).
    void setRunningInstanceProbe(RunningInstanceProbe probe) { probe_ = std::move(probe); }
    // Which route the workbook `source` took ("native", or "office: " and why), told by the
    // factory's instances as they end (on the run's thread); the run's summary names it.
    void noteRoute(const QString& source, const QString& route);
    // Sees every deletion of a run (optional; the window does not own it).
    void setDeletionListener(DeletionListener* listener) { listener_ = listener; }

    // The hand image (HAND-M.CUR) once loaded; Qt's pointing hand before that.
    const QCursor& customPointer() const { return customPointer_; }

    // RunOptions, read live from the controls.
    int keywordCount() const override;
    QString keyword(int index) const override;
    int matchRule() const override;
    bool ignoreCase() const override;
    DeleteMode deleteMode() const override;

    // BatchView: the file list, the output folder and the progress bar.
    int fileCount() const override;
    QString fileAt(int index) const override;
    QString outputFolder() const override;
    void setProgressValue(double percent) override;
    void setProgressText(const QString& text) override;
    QString progressText() const { return ProgressBar1->text(); }

    // True from the click that starts a run to the end of its last box. The run itself works
    // on a thread of its own, so the window answers the user throughout.
    bool running() const { return running_; }

    // What closing the window does instead of ending the process (tests).
    void setUnloadAction(std::function<void()> action) { unloadAction_ = std::move(action); }

    // ---- Controls, in the window's creation order; each objectName is its member name. ----
    QGroupBox* Frame4 = nullptr;
    QLineEdit* Text1 = nullptr;
    QPushButton* PushButton10 = nullptr;
    QGroupBox* Frame3 = nullptr;
    QComboBox* Combo1 = nullptr;
    QGroupBox* Frame2 = nullptr;
    QRadioButton* Option2 = nullptr;
    QRadioButton* Option1 = nullptr;
    QGroupBox* Frame1 = nullptr;
    QCheckBox* Check2 = nullptr;
    QPushButton* PushButton8 = nullptr;
    QPushButton* PushButton5 = nullptr;
    QPushButton* PushButton4 = nullptr;
    QTreeWidget* ListView1 = nullptr;
    // CommonDialog1 is ui().openFileDialog(title, filter); its buffer is maxFileDialogChars.
    QTreeWidget* ListView2 = nullptr;
    ProgressBar* ProgressBar1 = nullptr;
    QPushButton* PushButton1 = nullptr;
    QPushButton* PushButton6 = nullptr;
    QPushButton* PushButton7 = nullptr;
    QPushButton* PushButton2 = nullptr;
    QPushButton* PushButton3 = nullptr;
    QPushButton* PushButton9 = nullptr;
    // No place of the window is free for a button of its own: F5 and the context menu of
    // PushButton7 (its tooltip says so).
    QAction* PreviewAction = nullptr;
    // SkinFramework1 is the style sheet that ApplySkin puts on the window.

    // ---- Drag-to-reorder state of the file list (form1_filelist.cpp). ----
    // Moving a file-list entry by dragging it; told of every removal from the list.
    FileListDragGesture FileListDrag;

    // ---- Handlers. ----
    // Window (form1.cpp).
    void Form_Load();
    void Form_Unload();
    void Combo1_Click();
    void Check2_Click();
    void Text1_Change();
    void PushButton9_Click();
    void PushButton10_Click();
    // The batch run (form1_run.cpp).
    void PushButton7_Click();
    // The run's deletions without its saves, shown before anything is deleted (F5, and the
    // context menu of "Start Deleting"); from the preview the user starts the run or goes back.
    void Preview_Click();
    // Hover rule: a hand over every push button, the default pointer over the rest; the
    // hourglass is never replaced.
    void PushButton1_MouseMove();
    void PushButton2_MouseMove();
    void PushButton3_MouseMove();
    void PushButton4_MouseMove();
    void PushButton5_MouseMove();
    void PushButton6_MouseMove();
    void PushButton7_MouseMove();
    void PushButton8_MouseMove();
    void PushButton9_MouseMove();
    void PushButton10_MouseMove();
    void Form_MouseMove();
    void Frame1_MouseMove();
    void Frame2_MouseMove();
    void Frame3_MouseMove();
    void Frame4_MouseMove();
    void ListView2_MouseMove();

    // File list (form1_filelist.cpp).
    void PushButton1_Click();
    void PushButton2_Click();
    void PushButton6_Click();
    void ListView1_KeyDown(int keyCode, int shift);
    void ListView1_DblClick();
    void ListView1_MouseDown(int button, int shift, int x, int y);
    void ListView1_ItemClick(QTreeWidgetItem* item);
    void ListView1_MouseMove(int button, int shift, int x, int y);
    void ListView1_MouseUp(int button, int shift, int x, int y);
    void ListView1_OLEDragOver(const QMimeData* data, Qt::DropAction& effect);
    void ListView1_OLEDragDrop(const QMimeData* data);
    // The workbooks, folders and file:// URLs the program was started with, appended as a drop
    // appends them; an argument that is no local file is named in one message.
    void addStartPaths(const QStringList& arguments);

    // Keyword list and samples (form1_keywords.cpp).
    void PushButton3_Click();
    void PushButton4_Click();
    void PushButton5_Click();
    void PushButton8_Click();
    void ListView2_KeyDown(int keyCode, int shift);

signals:
    // A run has ended: its last box was answered and running() is false again.
    void runEnded();

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    void createControls();
    void wireEvents();
    void hoverRule(bool overButton);
    void loadCustomPointer(const QString& path);
    void recordSampleSnapshot();
    void checkInstalled();
    // Runs one way of adding files so that the list takes each file once; the files it already
    // held are told in a notice.
    void addFilesOnce(const std::function<void(ListModel&)>& add);
    // The run on its own thread, the window's controls read and changed through the bridge.
    struct RunStart {
        SpreadsheetFactory factory;
        RunningInstanceProbe probe;
        DeletionListener* listener;
        DeleteMode mode;
        Pointer pointer;
        std::stop_token stop;
        bool preview; // a dry run, shown in the preview
    };
    void startRun(bool preview);
    // What the user chose in the preview; Back after a run that saves.
    PreviewChoice runOnWorker(const RunStart& start);
    // Ends a run under way and waits for its thread (the window goes).
    void abandonRun();
    void endProgram(int exitCode);
    // Runs an event handler that has no report of its own: an unexpected failure is shown as an
    // application error and the program goes on (nothing may escape into Qt's event loop).
    void guardEvent(const std::function<void()>& handler);

    std::unique_ptr<WindowUi> windowUi_;
    Ui* ui_ = nullptr;
    AppSettings settings_;
    std::unique_ptr<TreeListModel> fileList_;
    std::unique_ptr<TreeListModel> keywordList_;
    SpreadsheetFactory factory_;
    RunningInstanceProbe probe_;
    DeletionListener* listener_ = nullptr;
    std::mutex routesMutex_;
    QHash<QString, QString> routes_; // of the run's files, until each is finished
    QString programFolder_;
    QCursor customPointer_;
    bool running_ = false;
    QString lastFolder_; // the browse button's last folder
    std::function<void()> unloadAction_;
    std::map<QObject*, void (Form1::*)()> hoverHandlers_;

    GuiBridge bridge_{this};
    QThread runThread_;
    std::unique_ptr<QObject> runContext_; // lives on runThread_: the run's jobs are queued to it
    std::stop_source stop_;
};

} // namespace tl
