// The text the office shows for a cell of the model, or nothing with the reason when the
// native rendering cannot be certain of it.
#pragma once

#include "ooxml_model.h"

#include <QString>
#include <memory>
#include <optional>
#include <string>

namespace tl::ooxml {

class CellTexts {
public:
    explicit CellTexts(const WorkbookModel& book);
    ~CellTexts();
    std::optional<QString> text(const Sheet& sheet, const Cell& cell, QString* why = nullptr) const;
    // The text of a number or truth value appended in UTF-8, without a QString for the common
    // formats; false, with nothing appended and the reason in `why`, where text() has none.
    bool appendText(const Sheet& sheet, const Cell& cell, std::string& out, QString* why = nullptr) const;
    // True for a text cell shown as it is stored (under General): its text is the stored one.
    bool showsAsStored(const Cell& cell) const;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

// "B12"
QString cellName(int row, int column);

} // namespace tl::ooxml
