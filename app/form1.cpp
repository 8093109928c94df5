/*
 * Builds the program's single working window and routes Qt's events to the handlers named after
 * the window's classic controls. The constructor makes the window's Ui, the controls, the two list
 * models and the event wiring, in that order, because each step uses what the one before it made.
 * Every handler runs inside guardEvent, so a failure becomes a warning box and never reaches Qt's
 * event loop. Button clicks, frame hovers and the list's mouse, key and drag events pass through
 * eventFilter and hoverHandlers_. The option controls store each change in settings_ as it is
 * made, and Form_Load reads those settings back at start-up.
 */
#include "form1.h"

#include "app_error.h"
#include "appearance.h"
#include "error_report.h"
#include "hand_cursor.h"
#include "paths.h"
#include "samples.h"

#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QGroupBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QShortcut>
#include <QTreeWidget>
#include <cmath>
#include <cstdio>
#include <unistd.h>

namespace tl {

namespace {

const QString LoadName = QStringLiteral("in Quorvane2021/08/31.Form1.Form_Load ");
const QString HelpName = QStringLiteral("in Quorvane2021/08/31.Form1.PushButton9_Click ");
const QString BrowseName = QStringLiteral("in Quorvane2021/08/31.Form1.PushButton10_Click ");

const QString HomePage = QStringLiteral("https://www.vellmark.example/");
const QString ContactPage = QStringLiteral("https://www.vellmark.example/contact/");

// Twips to pixels at 96 dpi; Qt scales for other densities.
int px(int twips) {
    // Fifteen twips make one pixel at 96 dpi, and adding 7 before the division rounds to the
    // nearest pixel instead of down: 7000 twips gives 7007 / 15 = 467 px, where plain division
    // gives 466. This holds only for non-negative input.
    return (twips + 7) / 15;
}
QRect twips(int left, int top, int width, int height) {
    return QRect(px(left), px(top), px(width), px(height));
}

QFont windowFont() {
    QFont f(QStringLiteral("Arial"));
    f.setPointSizeF(9);
    f.setBold(true);
    return f;
}
QFont buttonFont() {
    QFont f(QStringLiteral("Arial"));
    f.setPointSizeF(11.25);
    f.setBold(true);
    return f;
}

void paintWhite(QWidget* w) {
    QPalette p = w->palette();
    p.setColor(QPalette::Window, Qt::white);
    w->setPalette(p);
    w->setAutoFillBackground(true);
}

int classicButtons(Qt::MouseButtons b) {
    // Translates Qt's button flags into the classic bit values (1 left, 2 right, 4 middle), so
    // holding left and right together gives 3.
    return (b & Qt::LeftButton ? 1 : 0) | (b & Qt::RightButton ? 2 : 0) | (b & Qt::MiddleButton ? 4 : 0);
}
int classicShift(Qt::KeyboardModifiers m) {
    // The same translation for modifiers (1 Shift, 2 Ctrl, 4 Alt), so Ctrl+Alt gives 6; other
    // modifiers such as Meta are dropped.
    return (m & Qt::ShiftModifier ? 1 : 0) | (m & Qt::ControlModifier ? 2 : 0) |
           (m & Qt::AltModifier ? 4 : 0);
}
// The classic virtual key code of a Qt key, where the list handlers care.
int classicKey(int qtKey) {
    switch (qtKey) {
    case Qt::Key_Delete:
        return 46;
    case Qt::Key_Insert:
        return 45;
    case Qt::Key_Backspace:
        return 8;
    case Qt::Key_Tab:
        return 9;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return 13;
    case Qt::Key_Escape:
        return 27;
    case Qt::Key_Space:
        return 32;
    case Qt::Key_PageUp:
        return 33;
    case Qt::Key_PageDown:
        return 34;
    case Qt::Key_End:
        return 35;
    case Qt::Key_Home:
        return 36;
    case Qt::Key_Left:
        return 37;
    case Qt::Key_Up:
        return 38;
    case Qt::Key_Right:
        return 39;
    case Qt::Key_Down:
        return 40;
    default:
        break;
    }
    // Qt's codes for digits and capital letters equal their ASCII codes, which are also the
    // classic ones, so they pass through unchanged.
    if ((qtKey >= Qt::Key_0 && qtKey <= Qt::Key_9) || (qtKey >= Qt::Key_A && qtKey <= Qt::Key_Z))
        return qtKey;
    if (qtKey >= Qt::Key_F1 && qtKey <= Qt::Key_F24)
        return 112 + (qtKey - Qt::Key_F1);
    // Any other key gives 0, which the list handlers treat as no key of interest.
    return 0;
}

// The application's icon: drawn, so nothing but the program is needed.
QIcon applicationIcon() {
    QIcon icon;
    // Several sizes are drawn so that every place the icon is shown can pick a pixmap that needs
    // no scaling.
    for (int size : {16, 32, 48, 64}) {
        QPixmap pm(size, size);
        pm.fill(Qt::transparent);
        QPainter p(&pm);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0x1f, 0x6f, 0xb2));
        p.drawRoundedRect(QRectF(0, 0, size, size), size / 6.0, size / 6.0);
        p.setBrush(Qt::white);
        const double u = size / 8.0;
        p.drawRect(QRectF(1.5 * u, 1.5 * u, 5 * u, 1.2 * u)); // the T's bar
        p.drawRect(QRectF(3.4 * u, 1.5 * u, 1.2 * u, 5 * u)); // its stem
        p.setBrush(QColor(0xf2, 0x6b, 0x3a));
        p.drawRect(QRectF(1.5 * u, 5.6 * u, 1.4 * u, 0.9 * u)); // a deleted row
        p.end();
        icon.addPixmap(pm);
    }
    return icon;
}

} // namespace

Form1::Form1(SpreadsheetFactory factory, QWidget* parent)
    : QWidget(parent), factory_(std::move(factory)), programFolder_(ProgramFolder()),
      customPointer_(Qt::PointingHandCursor) {
    // The window's Ui must exist before the controls are made, because ui() is used from here on.
    windowUi_ = std::make_unique<WindowUi>(this);
    ui_ = windowUi_.get();
    setObjectName(QStringLiteral("Form1"));
    createControls();
    // The status line: the progress bar's text, which the next run replaces.
    windowUi_->setNoticeShown([this](const QString& text) { ProgressBar1->setText(text); });
    // The models wrap the tree widgets that createControls made, and wireEvents comes last because
    // it connects to all of them.
    fileList_ = std::make_unique<TreeListModel>(ListView1);
    keywordList_ = std::make_unique<TreeListModel>(ListView2);
    wireEvents();
}

Form1::~Form1() {
    // A run still working on its own thread is ended and joined before the members it uses are
    // destroyed.
    abandonRun();
}

void Form1::setSpreadsheetFactory(SpreadsheetFactory factory) {
    factory_ = std::move(factory);
}

void Form1::createControls() {
    setFont(windowFont());
    // The size is fixed, because every control is placed at an absolute twip position and nothing
    // is laid out.
    setFixedSize(px(15960), px(6255));
    // Mouse tracking delivers moves with no button held, which the hover rule needs; each control
    // below turns it on for itself too.
    setMouseTracking(true);

    auto button = [](QPushButton*& b, const char* name, const QString& caption, QWidget* parent,
                     QRect geometry) {
        b = new QPushButton(caption, parent);
        b->setObjectName(QLatin1String(name));
        b->setFont(buttonFont());
        b->setGeometry(geometry);
        b->setMouseTracking(true);
        // Without auto-default, Return in the text box or a list does not press whichever button
        // has the focus.
        b->setAutoDefault(false);
    };
    auto frame = [this](QGroupBox*& g, const char* name, const QString& caption, QRect geometry) {
        g = new QGroupBox(caption, this);
        g->setObjectName(QLatin1String(name));
        g->setGeometry(geometry);
        g->setMouseTracking(true);
        paintWhite(g);
    };
    auto list = [this](QTreeWidget*& t, const char* name, QRect geometry, const QString& tip) {
        t = new QTreeWidget(this);
        t->setObjectName(QLatin1String(name));
        t->setGeometry(geometry);
        // No columns until Form_Load gives each list its header label and width.
        t->setColumnCount(0);
        t->setHeaderHidden(false);
        t->setRootIsDecorated(false);
        t->setItemsExpandable(false);
        t->setUniformRowHeights(true);
        t->setSelectionMode(QAbstractItemView::SingleSelection);
        t->setSelectionBehavior(QAbstractItemView::SelectRows);
        t->setEditTriggers(QAbstractItemView::NoEditTriggers);
        t->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        t->header()->setStretchLastSection(false);
        t->setToolTip(tip);
        t->viewport()->setMouseTracking(true);
    };

    frame(Frame4, "Frame4", QStringLiteral("Save Results To This Folder"), twips(120, 5340, 7800, 810));
    Text1 = new QLineEdit(Frame4);
    Text1->setObjectName(QStringLiteral("Text1"));
    Text1->setGeometry(twips(240, 300, 6495, 345));
    button(PushButton10, "PushButton10", QStringLiteral("..."), Frame4, twips(6840, 300, 720, 345));

    frame(Frame3, "Frame3", QStringLiteral("Match Option"), twips(8040, 60, 7800, 800));
    Combo1 = new QComboBox(Frame3);
    Combo1->setObjectName(QStringLiteral("Combo1"));
    Combo1->setGeometry(twips(240, 300, 7320, 345));

    frame(Frame2, "Frame2", QStringLiteral("Row Column Option"), twips(120, 4560, 7800, 735));
    Option2 = new QRadioButton(QStringLiteral("Delete Columns"), Frame2);
    Option2->setObjectName(QStringLiteral("Option2"));
    Option2->setGeometry(twips(1920, 300, 1770, 255));
    Option1 = new QRadioButton(QStringLiteral("Delete Rows"), Frame2);
    Option1->setObjectName(QStringLiteral("Option1"));
    Option1->setGeometry(twips(240, 300, 1500, 255));
    // Rows is the default deletion mode, because deleteMode() reads Option2 alone.
    Option1->setChecked(true);
    paintWhite(Option1);
    paintWhite(Option2);

    frame(Frame1, "Frame1", QStringLiteral("Ignore Option"), twips(120, 3750, 7800, 735));
    Check2 = new QCheckBox(QStringLiteral("Ignore keyword case"), Frame1);
    Check2->setObjectName(QStringLiteral("Check2"));
    Check2->setGeometry(twips(240, 300, 2160, 255));
    paintWhite(Check2);

    button(PushButton8, "PushButton8", QStringLiteral("Load Multiple Keywords From File"), this,
           twips(12000, 4185, 3840, 405));
    button(PushButton5, "PushButton5", QStringLiteral("Clear List"), this, twips(8040, 4695, 3840, 405));
    button(PushButton4, "PushButton4", QStringLiteral("Add Keyword"), this, twips(8040, 4185, 3840, 405));
    list(ListView1, "ListView1", twips(120, 120, 7800, 2535),
         QStringLiteral("Drag and drop files here. Double-click item to remove it. Move | line to right and "
                        "out of window to reveal full names."));
    // The drag-drop mode resets acceptDrops, so it comes first.
    ListView1->setDragDropMode(QAbstractItemView::NoDragDrop);
    ListView1->setAcceptDrops(true);
    ListView1->viewport()->setAcceptDrops(true);
    list(ListView2, "ListView2", twips(8040, 960, 7800, 3135),
         QStringLiteral("Move | line to right and out of window to reveal full names."));
    ProgressBar1 = new ProgressBar(this);
    ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
    ProgressBar1->setGeometry(twips(8040, 5730, 7800, 405));
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setValue(0);
    ProgressBar1->setTextVisible(true);
    ProgressBar1->setAlignment(Qt::AlignCenter);
    ProgressBar1->setText(QStringLiteral("Progress Bar"));
    button(PushButton1, "PushButton1", QStringLiteral("Add Excel File(s)"), this,
           twips(120, 2760, 3840, 405));
    button(PushButton6, "PushButton6", QStringLiteral("Add All Excel File(s) In Folder"), this,
           twips(4080, 2760, 3840, 405));
    button(PushButton7, "PushButton7", QStringLiteral("Start Deleting"), this, twips(8040, 5205, 7800, 405));
    button(PushButton2, "PushButton2", QStringLiteral("Clear List"), this, twips(120, 3270, 3840, 405));
    button(PushButton3, "PushButton3", QStringLiteral("Load Sample/Example Files"), this,
           twips(4080, 3270, 3840, 405));
    button(PushButton9, "PushButton9", QStringLiteral("Help"), this, twips(12000, 4695, 3840, 405));
}

void Form1::wireEvents() {
    // The three arrays run in parallel: entry i of clicks and of moves belongs to buttons[i], so
    // reordering one of them means reordering all three.
    const QList<QPushButton*> buttons{PushButton1, PushButton2, PushButton3, PushButton4, PushButton5,
                                      PushButton6, PushButton7, PushButton8, PushButton9, PushButton10};
    using Click = void (Form1::*)();
    const Click clicks[] = {&Form1::PushButton1_Click, &Form1::PushButton2_Click, &Form1::PushButton3_Click,
                            &Form1::PushButton4_Click, &Form1::PushButton5_Click, &Form1::PushButton6_Click,
                            &Form1::PushButton7_Click, &Form1::PushButton8_Click, &Form1::PushButton9_Click,
                            &Form1::PushButton10_Click};
    const Click moves[] = {&Form1::PushButton1_MouseMove, &Form1::PushButton2_MouseMove,
                           &Form1::PushButton3_MouseMove, &Form1::PushButton4_MouseMove,
                           &Form1::PushButton5_MouseMove, &Form1::PushButton6_MouseMove,
                           &Form1::PushButton7_MouseMove, &Form1::PushButton8_MouseMove,
                           &Form1::PushButton9_MouseMove, &Form1::PushButton10_MouseMove};
    for (int i = 0; i < 10; ++i) {
        connect(buttons[i], &QPushButton::clicked, this,
                [this, f = clicks[i]] { guardEvent([&] { (this->*f)(); }); });
        // The filter is what lets the hover rule see mouse moves over the buttons, through
        // hoverHandlers_.
        buttons[i]->installEventFilter(this);
        hoverHandlers_[buttons[i]] = moves[i];
    }
    hoverHandlers_[Frame1] = &Form1::Frame1_MouseMove;
    hoverHandlers_[Frame2] = &Form1::Frame2_MouseMove;
    hoverHandlers_[Frame3] = &Form1::Frame3_MouseMove;
    hoverHandlers_[Frame4] = &Form1::Frame4_MouseMove;
    for (QGroupBox* g : {Frame1, Frame2, Frame3, Frame4})
        g->installEventFilter(this);

    connect(Combo1, &QComboBox::currentIndexChanged, this, [this](int index) {
        // An index of -1 means nothing is selected, as after Form_Load's setCurrentIndex(-1), and
        // is not stored as the user's choice.
        if (index >= 0)
            guardEvent([this] { Combo1_Click(); });
    });
    connect(Check2, &QCheckBox::toggled, this, [this] { guardEvent([this] { Check2_Click(); }); });
    connect(Text1, &QLineEdit::textChanged, this, [this] { guardEvent([this] { Text1_Change(); }); });

    ListView1->installEventFilter(this);
    ListView1->viewport()->installEventFilter(this);
    // The viewport filter runs before the tree widget handles the press, so ListView1_MouseDown
    // comes first and this signal, with the item already selected, comes after.
    connect(ListView1, &QTreeWidget::itemPressed, this,
            [this](QTreeWidgetItem* item) { guardEvent([&] { ListView1_ItemClick(item); }); });
    ListView2->installEventFilter(this);
    ListView2->viewport()->installEventFilter(this);
    // Only the viewport of ListView2 gets a hover handler; its key presses come through the filter
    // on the widget itself.
    hoverHandlers_[ListView2->viewport()] = &Form1::ListView2_MouseMove;

    // F1 is the desktop's key for help: it does what the Help button does.
    auto* help = new QShortcut(QKeySequence(Qt::Key_F1), this);
    connect(help, &QShortcut::activated, this, [this] { guardEvent([this] { PushButton9_Click(); }); });

    // The preview has no place of its own on the window: F5, which nothing else here takes (the
    // lists and the text box have no use for it), and the context menu of "Start Deleting".
    PreviewAction = new QAction(QStringLiteral("Preview..."), this);
    PreviewAction->setObjectName(QStringLiteral("PreviewAction"));
    // As a window shortcut, F5 works wherever the focus is inside this window.
    PreviewAction->setShortcut(QKeySequence(Qt::Key_F5));
    PreviewAction->setShortcutContext(Qt::WindowShortcut);
    addAction(PreviewAction);
    PushButton7->addAction(PreviewAction);
    PushButton7->setContextMenuPolicy(Qt::ActionsContextMenu);
    PushButton7->setToolTip(QStringLiteral("F5 or right-click: preview what would be deleted"));
    connect(PreviewAction, &QAction::triggered, this, [this] { guardEvent([this] { Preview_Click(); }); });
}

void Form1::guardEvent(const std::function<void()>& handler) {
    try {
        handler();
    } catch (...) {
        try {
            // The report goes through ui(), so a test's Ui sees it as well.
            ui().message(describeException(std::current_exception()), Buttons::Ok, Icon::Warning,
                         QStringLiteral("Application Error"));
        } catch (...) {
            // Showing the failure failed too: nothing more can be told.
        }
    }
}

bool Form1::eventFilter(QObject* watched, QEvent* event) {
    // Every handler called from the filter is wrapped, so a throw never escapes into Qt's event
    // delivery.
    auto guarded = [this](auto&& f) { guardEvent(f); };
    const QEvent::Type type = event->type();
    if (watched == ListView1->viewport()) {
        switch (type) {
        case QEvent::MouseButtonPress: {
            auto* e = static_cast<QMouseEvent*>(event);
            const QPoint p = e->position().toPoint();
            guarded([&] {
                ListView1_MouseDown(classicButtons(e->button()), classicShift(e->modifiers()), p.x(), p.y());
            });
            // Returning false lets the tree widget still select, scroll and emit itemPressed after
            // the classic handler has seen the event.
            return false;
        }
        case QEvent::MouseMove: {
            auto* e = static_cast<QMouseEvent*>(event);
            const QPoint p = e->position().toPoint();
            guarded([&] {
                ListView1_MouseMove(classicButtons(e->buttons()), classicShift(e->modifiers()), p.x(), p.y());
            });
            return false;
        }
        case QEvent::MouseButtonRelease: {
            auto* e = static_cast<QMouseEvent*>(event);
            const QPoint p = e->position().toPoint();
            guarded([&] {
                ListView1_MouseUp(classicButtons(e->button()), classicShift(e->modifiers()), p.x(), p.y());
            });
            return false;
        }
        case QEvent::MouseButtonDblClick:
            guarded([&] { ListView1_DblClick(); });
            return false;
        case QEvent::DragEnter:
        case QEvent::DragMove: {
            auto* e = static_cast<QDragMoveEvent*>(event);
            // The handler may change the effect; Qt::IgnoreAction refuses the drag, and any other
            // value is what the drag is told.
            Qt::DropAction effect = e->proposedAction();
            guarded([&] { ListView1_OLEDragOver(e->mimeData(), effect); });
            if (effect == Qt::IgnoreAction) {
                e->ignore();
            } else {
                e->setDropAction(effect);
                e->accept();
            }
            // Drag events are consumed here, so the tree widget's own drag handling, turned off by
            // NoDragDrop, never sees them.
            return true;
        }
        case QEvent::Drop: {
            auto* e = static_cast<QDropEvent*>(event);
            guarded([&] { ListView1_OLEDragDrop(e->mimeData()); });
            // The drop is accepted whether or not the handler added anything, because the handler
            // reports on its own.
            e->acceptProposedAction();
            return true;
        }
        default:
            return false;
        }
    }
    if (watched == ListView1 && type == QEvent::KeyPress) {
        auto* e = static_cast<QKeyEvent*>(event);
        guarded([&] { ListView1_KeyDown(classicKey(e->key()), classicShift(e->modifiers())); });
        // Key presses go on to the tree widget afterwards, so its own navigation still works.
        return false;
    }
    if (watched == ListView2 && type == QEvent::KeyPress) {
        auto* e = static_cast<QKeyEvent*>(event);
        guarded([&] { ListView2_KeyDown(classicKey(e->key()), classicShift(e->modifiers())); });
        return false;
    }
    if (type == QEvent::MouseMove) {
        const auto it = hoverHandlers_.find(watched);
        if (it != hoverHandlers_.end()) {
            (this->*(it->second))();
            // A plain move is the control's alone: passed on, it would reach the window's own
            // handler and undo the pointer. A move with a button held belongs to the control.
            if (static_cast<QMouseEvent*>(event)->buttons() == Qt::NoButton &&
                watched != ListView2->viewport())
                return true;
        }
    }
    // Events no branch consumed go through the base filter, which stops none of them.
    return QWidget::eventFilter(watched, event);
}

void Form1::mouseMoveEvent(QMouseEvent* event) {
    // Moves over the bare window fall back to the default pointer, and the base handler still
    // runs.
    Form_MouseMove();
    QWidget::mouseMoveEvent(event);
}

void Form1::closeEvent(QCloseEvent* event) {
    event->accept();
    // The close is accepted before Form_Unload, which ends the process unless a test has set an
    // unload action.
    Form_Unload();
}

// ---- RunOptions ----

int Form1::keywordCount() const {
    return keywordList_->count();
}
QString Form1::keyword(int index) const {
    return keywordList_->text(index);
}
int Form1::matchRule() const {
    // Returns the combo's raw index: 0 for matching, 1 for containing, and -1 while nothing is
    // selected.
    return Combo1->currentIndex();
}
bool Form1::ignoreCase() const {
    return Check2->isChecked();
}
DeleteMode Form1::deleteMode() const {
    return Option2->isChecked() ? DeleteMode::Columns : DeleteMode::Rows;
}

// ---- BatchView ----

int Form1::fileCount() const {
    return fileList_->count();
}
QString Form1::fileAt(int index) const {
    return fileList_->text(index);
}
QString Form1::outputFolder() const {
    return Text1->text();
}

void Form1::setProgressValue(double percent) {
    // The bar holds whole numbers; a fraction rounds half to even.
    const double v = std::nearbyint(percent);
    // Written as a negated range test so that NaN fails it too and throws, instead of reaching
    // setValue.
    if (!(v >= ProgressBar1->minimum() && v <= ProgressBar1->maximum()))
        throw AppError(QStringLiteral("Invalid property value"), 380);
    ProgressBar1->setValue(int(v));
}

void Form1::setProgressText(const QString& text) {
    ProgressBar1->setText(text);
}

// ---- Start-up ----

void Form1::loadCustomPointer(const QString& path) {
    // The member keeps the cursor for customPointer(), and windowUi_ gets it so that
    // Pointer::Custom shows this image.
    customPointer_ = loadCursorFile(path);
    windowUi_->setCustomCursor(customPointer_);
}

void Form1::Form_Load() {
    Procedure proc(ui(), LoadName);
    proc.step(100, [&] { ApplySkin(*this); });
    proc.step(102, [&] {
        const QString cursorFile = programFolder_ + QStringLiteral("/HAND-M.CUR");
        if (PathExists(cursorFile))
            loadCustomPointer(cursorFile);
    });
    proc.step(104, [&] {
        // The home page is opened only when the draw from 1 to 100 comes out 7.
        if (ui().randomDraw(1, 100) == 7)
            ui().openExternal(HomePage);
    });
    proc.step(104, [&] {
        // The snapshot is recorded only while no snapshot setting is stored yet.
        if (settings_.read(key::Snapshot, QString()).isEmpty())
            recordSampleSnapshot();
    });
    proc.step(106, [&] {
        setWindowTitle(ProductTitle);
        // The desktop theme's icon is preferred, and the drawn one is used where the theme has
        // none.
        setWindowIcon(QIcon::fromTheme(QStringLiteral("example.vellmark.tamberline"), applicationIcon()));
    });
    proc.step(108, [&] { ui().setApplicationTitle(ShortenTitle(ProductTitle)); });
    proc.step(110, [&] {
        ListView1->setHeaderLabels({QStringLiteral("Excel File(s)")});
        ListView1->setColumnWidth(0, px(7000));
    });
    proc.step(112, [&] {
        ListView2->setHeaderLabels({QStringLiteral("Keyword Text To Match By")});
        ListView2->setColumnWidth(0, px(7000));
    });
    proc.step(114, [&] {
        const QSignalBlocker quiet(Combo1); // adding entries selects none yet
        Combo1->addItem(QStringLiteral("Cell Matching Keyword"));
        Combo1->addItem(QStringLiteral("Cell Containing Keyword"));
        // The combo is left with no selection, so that step 116 changes the index and its handler
        // stores the value read from settings.
        Combo1->setCurrentIndex(-1);
    });
    // This set is not blocked, so Combo1_Click stores the index again; likewise Check2 and Text1
    // write their settings back when their values change here.
    proc.step(116, [&] { Combo1->setCurrentIndex(settings_.comboIndex()); });
    proc.step(118, [&] { Check2->setChecked(settings_.ignoreCase()); });
    proc.step(120, [&] { Text1->setText(settings_.outputFolder()); });
    proc.step(122, [&] { checkInstalled(); });
}

void Form1::recordSampleSnapshot() {
    RecordSampleSnapshot(settings_, ui(), programFolder_);
}

void Form1::checkInstalled() {
    // When the check decides the program cannot go on, it ends the program with exit code 1
    // through endProgram.
    CheckInstalled(ui(), factory_, [this] { endProgram(1); });
}

void Form1::endProgram(int exitCode) {
    // A test's unload action replaces ending the process entirely.
    if (unloadAction_) {
        unloadAction_();
        return;
    }
    // Every setting is already stored. The process ends here, also from inside a run or a scan
    // that is waiting in the event loop; the spreadsheet instances end with it.
    std::fflush(nullptr);
    ::_exit(exitCode);
}

void Form1::Form_Unload() {
    endProgram(0);
}

void Form1::Combo1_Click() {
    // Stored as decimal text, and only for indices 0 and up, because the connection in wireEvents
    // filters out -1.
    settings_.write(key::ComboIndex, QString::number(Combo1->currentIndex()));
}

void Form1::Check2_Click() {
    settings_.write(key::IgnoreCase, Check2->isChecked() ? QStringLiteral("1") : QStringLiteral("0"));
}

void Form1::Text1_Change() {
    // Runs on every keystroke, so the stored folder always matches what is in the box.
    settings_.write(key::Text1, Text1->text());
}

void Form1::PushButton9_Click() {
    Procedure proc(ui(), HelpName);
    proc.step(100, [&] {
        ui().message(QStringLiteral("Questions? Please contact Team Vellmark at ") + ContactPage, Buttons::Ok,
                     Icon::None, QString());
    });
}

void Form1::PushButton10_Click() {
    Procedure proc(ui(), BrowseName);
    QString result;
    // The last folder is seeded from settings each time, so the dialog opens where the previous
    // browse ended.
    proc.step(100, [&] { lastFolder_ = settings_.read(key::LastFolderDot, QString()); });
    proc.step(102,
              [&] { result = ui().browseForFolder(QStringLiteral("Please select folder:"), lastFolder_); });
    // An empty result means the dialog was cancelled, and the box and the settings are then left
    // alone.
    if (proc.check(104, [&] { return result.isEmpty(); }))
        return;
    proc.step(106, [&] { lastFolder_ = result; });
    proc.step(108, [&] { settings_.write(key::LastFolderDot, result); });
    // The output folder is always given a trailing slash: choosing /home/u/out puts /home/u/out/
    // in the box. Setting the text also fires Text1_Change, which stores it.
    if (proc.branch(110, [&] { return !result.endsWith(u'/'); })) {
        proc.step(112, [&] { Text1->setText(result + u'/'); });
    } else {
        proc.step(114, [&] { Text1->setText(result); });
    }
}

// ---- Hover rule ----

void Form1::hoverRule(bool overButton) {
    // While the hourglass shows, no hover may replace it; whatever ends the busy state restores
    // the pointer.
    if (ui().pointer() == Pointer::Hourglass)
        return;
    // Custom is the hand image once HAND-M.CUR is loaded, and Qt's pointing hand before that.
    ui().setPointer(overButton ? Pointer::Custom : Pointer::Default);
}

void Form1::PushButton1_MouseMove() {
    hoverRule(true);
}
void Form1::PushButton2_MouseMove() {
    hoverRule(true);
}
void Form1::PushButton3_MouseMove() {
    hoverRule(true);
}
void Form1::PushButton4_MouseMove() {
    hoverRule(true);
}
void Form1::PushButton5_MouseMove() {
    hoverRule(true);
}
void Form1::PushButton6_MouseMove() {
    hoverRule(true);
}
void Form1::PushButton7_MouseMove() {
    hoverRule(true);
}
void Form1::PushButton8_MouseMove() {
    hoverRule(true);
}
void Form1::PushButton9_MouseMove() {
    hoverRule(true);
}
void Form1::PushButton10_MouseMove() {
    hoverRule(true);
}
void Form1::Form_MouseMove() {
    hoverRule(false);
}
void Form1::Frame1_MouseMove() {
    hoverRule(false);
}
void Form1::Frame2_MouseMove() {
    hoverRule(false);
}
void Form1::Frame3_MouseMove() {
    hoverRule(false);
}
void Form1::Frame4_MouseMove() {
    hoverRule(false);
}
void Form1::ListView2_MouseMove() {
    hoverRule(false);
}

} // namespace tl
