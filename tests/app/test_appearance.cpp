// The window's look and title: the short title's cut rule, the skin file with its colour rule,
// and the delivered hand pointer.
#include "app_error.h"
#include "appearance.h"
#include "form1.h"
#include "hand_cursor.h"
#include "scripted_form.h"
#include "test_support.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QtTest>

using namespace tl;

namespace {

// The colour a widget fills its background with. The skin tests compare these values before and
// after ApplySkin.
QColor background(QWidget* w) {
    return w->palette().color(QPalette::Window);
}

// The seven controls whose background ApplySkin sets: white without a skin file, the window's
// button colour with one.
QList<QWidget*> sevenControls(test::ScriptedForm1& w) {
    return {w.Frame1, w.Frame2, w.Frame3, w.Frame4, w.Option1, w.Option2, w.Check2};
}

// Writes over bytes that already exist, so the array must already reach `at` plus the value's
// size. Both helpers write little-endian.
void putU16(QByteArray& b, qsizetype at, quint16 v) {
    qToLittleEndian(v, b.data() + at);
}
void putU32(QByteArray& b, qsizetype at, quint32 v) {
    qToLittleEndian(v, b.data() + at);
}

// The layout of a bitmap inside a one-image cursor file, as its header states it.
struct BitmapLayout {
    // The defaults describe a well-formed 1-bit 8x8 image. The rejection rows change one field at
    // a time from these values.
    quint32 headerSize = 40;
    qint32 width = 8;
    qint32 height = 8; // colour rows; the header states twice that (colour plus mask rows)
    quint16 bpp = 1;
    quint32 coloursUsed = 0;
};

// A cursor file with one bitmap image: the 22-byte file header, then the bitmap header, then
// `body` (colour table, colour rows and mask as the test wants them, complete or not).
QByteArray cursorFile(const BitmapLayout& layout, const QByteArray& body) {
    // The bitmap header always takes 40 bytes, whatever headerSize claims, so a test can state a
    // size that does not match the bytes that follow. Fields not set here stay zero.
    QByteArray dib(40, '\0');
    putU32(dib, 0, layout.headerSize);
    putU32(dib, 4, quint32(layout.width));
    // The stated height is doubled because colour rows and mask rows are counted together, as the
    // layout's height comment says.
    putU32(dib, 8, quint32(layout.height) * 2);
    putU16(dib, 12, 1);
    putU16(dib, 14, layout.bpp);
    putU32(dib, 32, layout.coloursUsed);
    dib += body;
    QByteArray file(22, '\0');
    // The file header states type 2 and one image. The badCursorFiles data writes type 1 to make
    // an icon instead.
    putU16(file, 2, 2);
    putU16(file, 4, 1);
    // Offset 14 holds the image's byte count and offset 18 where it starts. 22 puts the image
    // right after this header.
    putU32(file, 14, quint32(dib.size()));
    putU32(file, 18, 22);
    return file + dib;
}

// A 1-bit 8x8 bitmap's body: two-colour table (black, white), colour rows, mask rows.
QByteArray twoColourBody(char colourByte, char maskByte) {
    QByteArray body;
    body += QByteArray("\0\0\0\0\xff\xff\xff\0", 8);
    // Each colour row is one byte, enough for eight 1-bit pixels, padded with three zero bytes to
    // four. The colour rows therefore take 32 bytes after the 8-byte table.
    for (int row = 0; row < 8; ++row)
        body += QByteArray(1, colourByte) + QByteArray(3, '\0');
    // The mask rows use the same padded layout. With a mask byte of 0xff, smallCursorFiles expects
    // the top-left pixel to be fully transparent.
    for (int row = 0; row < 8; ++row)
        body += QByteArray(1, maskByte) + QByteArray(3, '\0');
    return body;
}

} // namespace

// Each test builds its own scripted form. tmp_ lives for the whole case and holds every program
// folder and skin file the tests write.
class TestAppearance : public QObject {
    Q_OBJECT

    QTemporaryDir tmp_;

private slots:
    // Runs once before any test, so every form built later uses the folders under tmp_.
    void initTestCase() { test::isolateUserFolders(tmp_.path() + "/home"); }

    // The rows pin the cut rule. A title of two or more words always loses its last word, and
    // words keep being dropped while the result is longer than 40 characters and still holds a
    // space. A single word is never cut, however long.
    void shortenTitle_data() {
        QTest::addColumn<QString>("full");
        QTest::addColumn<QString>("shortened");
        QTest::newRow("one word stays") << "Tamberline"
                                        << "Tamberline";
        QTest::newRow("three words lose one") << "Tamberline Row Deleter"
                                              << "Tamberline Row";
        QTest::newRow("two words") << "Tamberline Pro"
                                   << "Tamberline";
        // 61 characters: dropping the last four words gives 55, 49, 45 and then 39, the first
        // length within 40.
        QTest::newRow("sixty-one characters cut four times")
            << "Quick Brown Fox Jumps Over The Lazy Dog Again And Again Today"
            << "Quick Brown Fox Jumps Over The Lazy Dog";
        // After one cut the text is exactly 40 characters, which is within the limit, so cutting
        // stops. One more letter, in the next row, makes 41 and forces a second cut, down to 32.
        QTest::newRow("exactly forty after one cut") << "abcdefghij abcdefghij abcdefghij abcdefg tail"
                                                     << "abcdefghij abcdefghij abcdefghij abcdefg";
        QTest::newRow("forty-one after one cut") << "abcdefghij abcdefghij abcdefghij abcdefgh tail"
                                                 << "abcdefghij abcdefghij abcdefghij";
        QTest::newRow("long single word kept") << QString(50, u'x') << QString(50, u'x');
        QTest::newRow("long word after a short one") << "ab " + QString(50, u'x') << "ab";
        // After one cut the 45 letters hold no space, so no further cut is possible and the result
        // stays over 40.
        QTest::newRow("no space left before limit") << QString(45, u'y') + " z" << QString(45, u'y');
        // The cut happens at the last space, so a leading space leaves nothing. A trailing space
        // is itself the last space, so only it goes.
        QTest::newRow("leading space") << " Tamberline"
                                       << "";
        QTest::newRow("trailing space") << "Tamberline "
                                        << "Tamberline";
        QTest::newRow("empty") << ""
                               << "";
    }
    void shortenTitle() {
        QFETCH(QString, full);
        QFETCH(QString, shortened);
        QCOMPARE(ShortenTitle(full), shortened);
    }

    // A folder with no skin file: the seven controls are still made white and fill their
    // background, the window keeps its colour, and no style sheet is set.
    void withoutSkinFile() {
        test::ScriptedForm1 w;
        w.setProgramFolder(tmp_.path() + "/bare");
        const QColor windowBefore = background(&w);
        ApplySkin(w);
        for (QWidget* c : sevenControls(w)) {
            QCOMPARE(background(c), QColor(Qt::white));
            QVERIFY(c->autoFillBackground());
        }
        QCOMPARE(background(&w), windowBefore);
        QVERIFY(w.styleSheet().isEmpty());
    }

    // A folder standing where the skin file would be counts as no skin file.
    void skinPathThatIsNoFile() {
        test::ScriptedForm1 w;
        QDir().mkpath(tmp_.path() + "/dir/x/o.cjs");
        w.setProgramFolder(tmp_.path() + "/dir");
        ApplySkin(w);
        QVERIFY(w.styleSheet().isEmpty());
        QCOMPARE(background(w.Frame1), QColor(Qt::white));
    }

    void withSkinFile() {
        test::ScriptedForm1 w;
        const QString folder = tmp_.path() + "/skinned";
        test::writeFile(folder + "/x/o.cjs", "QPushButton { border-radius: 5px; }\n");
        w.setProgramFolder(folder);
        // The colours are read before ApplySkin. The checks below then show that the skin gave the
        // window the button colour and left the list, the text box and the button alone.
        const QColor face = w.palette().color(QPalette::Button);
        const QColor listBefore = w.ListView1->palette().color(QPalette::Base);
        const QColor textBefore = w.Text1->palette().color(QPalette::Base);
        const QColor buttonBefore = w.PushButton7->palette().color(QPalette::Button);
        ApplySkin(w);
        QCOMPARE(background(&w), face);
        for (QWidget* c : sevenControls(w))
            QCOMPARE(background(c), face);
        QCOMPARE(w.ListView1->palette().color(QPalette::Base), listBefore);
        QCOMPARE(w.Text1->palette().color(QPalette::Base), textBefore);
        QCOMPARE(w.PushButton7->palette().color(QPalette::Button), buttonBefore);
        // When the skin names no images, the style sheet is the skin file's text unchanged.
        QCOMPARE(w.styleSheet(), QString("QPushButton { border-radius: 5px; }\n"));
    }

    // A relative url() in the skin is made absolute against the skin's own folder, which <x>
    // stands for. Absolute paths, ":/" resources and URLs with a scheme are kept as they are.
    // Quote characters stay, and a space inside the parentheses before a quote is dropped.
    void skinImagesBesideTheSkin_data() {
        QTest::addColumn<QString>("rule");
        QTest::addColumn<QString>("applied");
        QTest::newRow("plain") << "image: url(a.png);"
                               << "image: url(<x>/a.png);";
        QTest::newRow("quoted") << "image: url(\"a b.png\");"
                                << "image: url(\"<x>/a b.png\");";
        QTest::newRow("single quotes") << "image: url( 'a.png');"
                                       << "image: url('<x>/a.png');";
        QTest::newRow("absolute") << "image: url(/usr/a.png);"
                                  << "image: url(/usr/a.png);";
        QTest::newRow("resource") << "image: url(:/a.png);"
                                  << "image: url(:/a.png);";
        QTest::newRow("scheme") << "image: url(file:///a.png);"
                                << "image: url(file:///a.png);";
        QTest::newRow("two") << "a: url(b.png); c: url(d.png);"
                             << "a: url(<x>/b.png); c: url(<x>/d.png);";
    }
    void skinImagesBesideTheSkin() {
        QFETCH(QString, rule);
        QFETCH(QString, applied);
        test::ScriptedForm1 w;
        const QString folder = tmp_.path() + "/images";
        test::writeFile(folder + "/x/o.cjs", ("QComboBox::down-arrow { " + rule + " }").toUtf8());
        w.setProgramFolder(folder);
        ApplySkin(w);
        // replace changes the fetched copy, turning <x> into folder + "/x", the folder that holds
        // the skin file.
        QCOMPARE(w.styleSheet(), "QComboBox::down-arrow { " + applied.replace("<x>", folder + "/x") + " }");
    }

    // TL_BIN_DIR names the folder of the built program, where the delivered skin, its arrow image
    // and the hand cursor file must be.
    void deliveredSkinAtStart() {
        // The skin shipped beside the program is the one the start-up applies.
        const QString bin = qEnvironmentVariable("TL_BIN_DIR");
        QVERIFY(QFile::exists(bin + "/x/o.cjs"));
        QVERIFY(QFile::exists(bin + "/HAND-M.CUR"));
        // The factory returns an empty pointer, so the form starts with no spreadsheet application
        // behind it.
        test::ScriptedForm1 w([] { return std::unique_ptr<SpreadsheetApplication>(); });
        w.setProgramFolder(bin);
        w.setUnloadAction([] {}); // no instance here: the start-up check's message, then nothing
        w.Form_Load();
        // Form_Load may show messages, but none may carry the "Application Error" caption, which
        // would mean the start-up failed.
        for (const ShownMessage& m : w.ui().messages)
            QVERIFY2(m.caption != u"Application Error", qPrintable(m.text));
        QVERIFY(w.styleSheet().contains("QPushButton"));
        // The skin's relative arrow image has become an absolute url into bin/x, and that image
        // loads.
        QVERIFY(w.styleSheet().contains("url(" + bin + "/x/down-arrow.png)"));
        QVERIFY(!QImage(bin + "/x/down-arrow.png").isNull());
        QCOMPARE(background(w.Check2), w.palette().color(QPalette::Button));
        // The form's pointer is a bitmap cursor rather than one of the built-in shapes, which
        // shows that the hand cursor file was loaded.
        QCOMPARE(w.customPointer().shape(), Qt::BitmapCursor);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        // Showing and grabbing the window paints it once with the skin in place.
        QVERIFY(!w.grab().isNull());
    }

    // Under the delivered skin the keyboard's place shows on every control that can take it: the
    // control looks different with the focus than without.
    void focusIsVisible_data() {
        // One row per control that the test expects to take the focus from the keyboard.
        QTest::addColumn<QString>("control");
        for (const char* name : {"PushButton1", "PushButton7", "PushButton9", "PushButton10", "Option1",
                                 "Check2", "Text1", "Combo1", "ListView1", "ListView2"})
            QTest::newRow(name) << QString::fromLatin1(name);
    }
    void focusIsVisible() {
        QFETCH(QString, control);
        const QString bin = qEnvironmentVariable("TL_BIN_DIR");
        // The form is loaded as at start-up, so the delivered skin is the one applied.
        test::ScriptedForm1 w([] { return std::unique_ptr<SpreadsheetApplication>(); });
        w.setProgramFolder(bin);
        w.setUnloadAction([] {});
        w.Form_Load();
        w.show();
        // The window must be active, or setFocus would not move the keyboard focus and both
        // pictures would be the same.
        QVERIFY(QTest::qWaitForWindowActive(&w));
        auto* target = w.findChild<QWidget*>(control);
        QVERIFY(target);
        // A control that cannot take tab focus fails here rather than in the picture comparison.
        QVERIFY(target->focusPolicy() & Qt::TabFocus);
        // Another control holds the focus first, so the picture is of the target without it.
        QWidget* other = target == w.Text1 ? static_cast<QWidget*>(w.Combo1) : w.Text1;
        other->setFocus(Qt::TabFocusReason);
        // QTRY_VERIFY processes events until the focus change has arrived, so the grab shows the
        // settled state.
        QTRY_VERIFY(other->hasFocus());
        const QImage without = target->grab().toImage();
        target->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(target->hasFocus());
        const QImage with = target->grab().toImage();
        QVERIFY2(with != without, "the control looks the same with the focus as without");
    }

    void messagesShowShortTitle() {
        test::ScriptedForm1 w([] { return std::unique_ptr<SpreadsheetApplication>(); });
        w.setProgramFolder(tmp_.path() + "/bare");
        w.setUnloadAction([] {});
        w.Form_Load();
        // clearRecord drops what Form_Load showed, so messages.front() is the message sent below.
        w.ui().clearRecord();
        w.ui().setApplicationTitle(ShortenTitle("Tamberline Row Deleter"));
        // The cast sends message through the Ui interface, the path the program itself uses.
        static_cast<Ui&>(w.ui()).message("x");
        // The caption follows the title given to setApplicationTitle, while the window title is
        // checked to be the one-word form.
        QCOMPARE(w.ui().messages.front().caption, QString("Tamberline Row"));
        QCOMPARE(w.windowTitle(), QString("Tamberline"));
    }

    void handCursor() {
        // TL_SOURCE_DIR names the source tree, and the hand cursor is read from its resources
        // folder.
        const QCursor c = loadCursorFile(qEnvironmentVariable("TL_SOURCE_DIR") + "/resources/HAND-M.CUR");
        QCOMPARE(c.shape(), Qt::BitmapCursor);
        // 32x32 with the hot spot at the fingertip, (10, 0). The three pixel checks show a
        // transparent corner, the black outline at the tip and white inside the finger.
        QCOMPARE(c.hotSpot(), QPoint(10, 0));
        const QImage image = c.pixmap().toImage();
        QCOMPARE(image.size(), QSize(32, 32));
        QCOMPARE(qAlpha(image.pixel(0, 31)), 0);        // transparent corner
        QCOMPARE(image.pixel(10, 0) | 0u, 0xff000000u); // outline at the fingertip
        QCOMPARE(image.pixel(10, 5) | 0u, 0xffffffffu); // the finger
    }

    // Each row is a file that cursorFromBytes must reject with AppError. The later rows start from
    // a well-formed 1-bit 8x8 image and break one field at a time.
    void badCursorFiles_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("text") << QByteArray("not a cursor at all, really");
        QByteArray icon(22, '\0');
        icon[2] = 1; // an icon, not a cursor
        icon[4] = 1;
        QTest::newRow("icon") << icon;
        // Type 2 with one image, but the image is said to be 255 bytes long starting at byte 22,
        // past the end of a 22-byte file.
        QByteArray outside(22, '\0');
        outside[2] = 2;
        outside[4] = 1;
        outside[14] = char(0xff);
        outside[18] = 22;
        QTest::newRow("image outside the file") << outside;

        const QByteArray body = twoColourBody('\xff', '\0');
        BitmapLayout layout;
        layout.coloursUsed = 0x80000000u; // read as a signed count it went negative
        QTest::newRow("colour count with the top bit set") << cursorFile(layout, body);
        layout.coloursUsed = 0xffffffffu;
        QTest::newRow("colour count of all ones") << cursorFile(layout, body);
        // One bit per pixel allows two colours, so a stated count of 3 is refused. With eight bits
        // the limit is 256, so 257 is refused.
        layout.coloursUsed = 3;
        QTest::newRow("more colours than one bit allows") << cursorFile(layout, body);
        layout.bpp = 8;
        layout.coloursUsed = 257;
        QTest::newRow("more colours than eight bits allow") << cursorFile(layout, body);
        layout = BitmapLayout();
        // A header size near the top of the 32-bit range, far larger than the bytes that follow.
        layout.headerSize = 0xfffffff0u;
        QTest::newRow("header larger than the image") << cursorFile(layout, body);
        layout = BitmapLayout();
        // The 8-byte table and five of the eight padded colour rows, with no mask.
        QTest::newRow("colour rows cut short") << cursorFile(layout, body.left(8 + 4 * 5));
        layout.bpp = 8;
        layout.coloursUsed = 2; // pixels of index 0xff point past the two-entry table
        // The 8-bit body is a two-entry table, then eight rows of eight 0xff pixels (already a
        // multiple of four bytes, so no padding), then eight 4-byte mask rows.
        QTest::newRow("colour outside the table")
            << cursorFile(layout, QByteArray(8, '\0') + QByteArray(8 * 8, '\xff') + QByteArray(8 * 4, '\0'));
        layout = BitmapLayout();
        // Widths above 256 are refused.
        layout.width = 257;
        QTest::newRow("wider than 256") << cursorFile(layout, body);
        layout = BitmapLayout();
        // A height of zero leaves no rows to read.
        layout.height = 0;
        QTest::newRow("no rows") << cursorFile(layout, body);
        layout = BitmapLayout();
        layout.bpp = 24;
        QTest::newRow("24-bit colour") << cursorFile(layout, body);
    }
    void badCursorFiles() {
        QFETCH(QByteArray, bytes);
        // Only the exception type is checked, not its message.
        QVERIFY_THROWS_EXCEPTION(AppError, cursorFromBytes(bytes));
    }

    // Small bitmaps the reader accepts: a count of 0 means the full table of the depth, and the
    // mask makes pixels transparent.
    void smallCursorFiles_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QRgb>("topLeft");
        BitmapLayout layout;
        // With coloursUsed 0 the table has the full size for the depth, two entries for one bit,
        // so the eight table bytes still give the colours.
        QTest::newRow("full table implied, white")
            << cursorFile(layout, twoColourBody('\xff', '\0')) << QRgb(0xffffffff);
        QTest::newRow("full table implied, black")
            << cursorFile(layout, twoColourBody('\0', '\0')) << QRgb(0xff000000);
        layout.coloursUsed = 2;
        QTest::newRow("two colours stated")
            << cursorFile(layout, twoColourBody('\xff', '\0')) << QRgb(0xffffffff);
        // A mask byte of 0xff hides every pixel of its row, so the top-left pixel is QRgb(0),
        // transparent.
        QTest::newRow("masked out") << cursorFile(layout, twoColourBody('\xff', '\xff')) << QRgb(0);
        layout = BitmapLayout();
        // The 32 bytes of mask rows are cut off. The reader accepts a missing mask, and the pixels
        // stay opaque.
        QByteArray noMask = twoColourBody('\0', '\0');
        noMask.chop(8 * 4);
        QTest::newRow("mask missing") << cursorFile(layout, noMask) << QRgb(0xff000000);
    }
    void smallCursorFiles() {
        QFETCH(QByteArray, bytes);
        QFETCH(QRgb, topLeft);
        // Converted to ARGB32 so that pixel() returns alpha and colour in the same form as the
        // expected QRgb values.
        const QImage image = cursorFromBytes(bytes).pixmap().toImage().convertToFormat(QImage::Format_ARGB32);
        QCOMPARE(image.size(), QSize(8, 8));
        QCOMPARE(image.pixel(0, 0), topLeft);
    }
};

QTEST_MAIN(TestAppearance)
#include "test_appearance.moc"
