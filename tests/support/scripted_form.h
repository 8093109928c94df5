// The real window with its dialogs answered from presets: every question must be preset on
// ui(), while pointer changes, the title and event-loop yields still reach the real window.
#pragma once

#include "form1.h"
#include "scripted_ui.h"
#include "window_ui.h"

#include <QStringList>
#include <QTreeWidget>

namespace tl::test {

// The texts of a list control's entries as the user sees them, top to bottom.
inline QStringList shown(QTreeWidget* tree) {
    QStringList texts;
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        texts << tree->topLevelItem(i)->text(0);
    return texts;
}

class ScriptedForm1 : public Form1 {
public:
    explicit ScriptedForm1(SpreadsheetFactory factory = {}, QWidget* parent = nullptr)
        : Form1(std::move(factory), parent), script_(&windowUi()) {
        setUi(&script_);
    }
    ~ScriptedForm1() override { setUi(nullptr); }

    ScriptedUi& ui() { return script_; }

private:
    ScriptedUi script_;
};

} // namespace tl::test
