// The structure of an Excel 97-2003 (.xls) file read before the office loads it: the compound
// file's sector chains, the Workbook stream's records, and how far each sheet's cells reach.
// The office loads a damaged .xls up to the first broken record and says nothing; this tells a
// complete load from a partial one.
#pragma once

#include "xml_check.h"

#include <QByteArray>
#include <QString>

#include <optional>
#include <vector>

namespace tl::lo {

// Every sheet's reach in the workbook's order (modules left out), or nothing when the file is not
// a BIFF8 workbook this check can judge (older Excel formats, encrypted files): those are the
// office's to judge. Throws AppError (the reason, without the path) when the file is damaged.
std::optional<std::vector<SheetReach>> readBiffReach(const QByteArray& file);

} // namespace tl::lo
