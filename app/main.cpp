// Tamberline: the window is the program.
#include "form1.h"

#include <QApplication>
#include <QFont>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tamberline"));
    QApplication::setOrganizationName(QStringLiteral("Vellmark"));
    QFont::insertSubstitution(QStringLiteral("Arial"), QStringLiteral("Liberation Sans"));
    tl::Form1 window;
    window.Form_Load();
    window.show();
    return app.exec();
}
