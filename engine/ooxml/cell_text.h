// The text the office shows for a cell of the model, or nothing with the reason when the
// native rendering cannot be certain of it.
#pragma once

#include "ooxml_model.h"

#include <QString>
#include <memory>
#include <optional>

namespace tl::ooxml {

class CellTexts {
public:
    explicit CellTexts(const WorkbookModel& book);
    ~CellTexts();
    std::optional<QString> text(const Sheet& sheet, const Cell& cell, QString* why = nullptr) const;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

// "B12"
QString cellName(int row, int column);

} // namespace tl::ooxml
