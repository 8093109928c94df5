/*
 * Restyles the main window from a skin file in the program's folder, and shortens titles by whole
 * words. ApplySkin does nothing unless that file is an ordinary visible file. Otherwise it
 * recolours the window and some kinds of child widget, then applies the file as a style sheet.
 */
#include "appearance.h"

#include "app_error.h"
#include "form1.h"

#include <QCheckBox>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QRadioButton>
#include <QRegularExpression>

namespace tl {

QString skinFile(const QString& programFolder) {
    return programFolder + QStringLiteral("/x/o.cjs");
}

namespace {

// Fills the widget's background with its button colour by copying that colour into the window
// role.
void paintButtonFace(QWidget* w) {
    QPalette p = w->palette();
    p.setColor(QPalette::Window, p.color(QPalette::Button));
    w->setPalette(p);
    w->setAutoFillBackground(true);
}

} // namespace

void ApplySkin(Form1& form) {
    const QString path = skinFile(form.programFolder());
    // An ordinary file only: a hidden one or a folder of that name is no skin.
    const QFileInfo info(path);
    if (!info.exists() || !info.isFile() || info.isHidden())
        return;
    paintButtonFace(&form);
    const QList<QWidget*> children = form.findChildren<QWidget*>();
    for (QWidget* w : children) {
        if (qobject_cast<QRadioButton*>(w) || qobject_cast<QCheckBox*>(w) || qobject_cast<QGroupBox*>(w) ||
            qobject_cast<QLabel*>(w))
            paintButtonFace(w);
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw AppError(QStringLiteral("Could not read the skin file %1: %2").arg(path, file.errorString()));
    QString sheet = QString::fromUtf8(file.readAll());
    // The skin's images sit beside it, whatever the working folder is.
    static const QRegularExpression relativeUrl(
        QStringLiteral("url\\(\\s*([\"']?)(?![:/\\s\"')]|[A-Za-z][A-Za-z0-9+.-]*:)"));
    sheet.replace(relativeUrl, QStringLiteral("url(\\1") + info.absolutePath() + u'/');
    form.setStyleSheet(sheet);
}

// At least one word is cut whenever a space exists, even from a short title: "A B C" becomes "A
// B".
QString ShortenTitle(const QString& fullTitle) {
    QString title = fullTitle;
    do {
        const qsizetype space = title.lastIndexOf(u' ');
        if (space < 0)
            break;
        title = title.left(space);
    } while (title.size() > TitleLimit);
    return title;
}

} // namespace tl
