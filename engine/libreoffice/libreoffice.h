// The spreadsheet application over LibreOffice: a private headless office per instance.
#pragma once

#include "spreadsheet.h"

#include <QString>
#include <chrono>

namespace tl {

// What a save does with a workbook in a format the office still reads but no longer writes
// (Excel 95, 5.0 and 4.0): write it as Excel 97–2003 under its own name (the workbook's
// saveNote says so), or fail the save as for any other format the office cannot write.
enum class OldExcelSave { AsExcel97, Refuse };

// Creates instances of the spreadsheet application, each a new soffice.bin with a throw-away
// profile; the factory throws AppError when none can be started.
SpreadsheetFactory libreOfficeFactory(OldExcelSave oldExcel = OldExcelSave::AsExcel97);

// True when a process named exactly soffice.bin runs for this user that this program did not
// start (its own offices carry a marker in their command line).
bool foreignLibreOfficeRunning();

// How long one call on an office may take before the office is taken for hung, ended, and the
// call fails: ordinary calls (60 s by default), and loads, stores and bulk reads (300 s).
void setLibreOfficeTimeLimits(std::chrono::milliseconds call, std::chrono::milliseconds file);

// The most memory each new office instance may take (bytes); 0 restores the default. An office
// that runs into it ends, and the call under way fails saying the file needs more memory than
// allowed. The default is three quarters of the machine's memory shared between the instances
// that run at once (or $TAMBERLINE_MEMORY_LIMIT_MB), at least 256 MB.
void setLibreOfficeMemoryLimit(long long bytes);
long long libreOfficeMemoryLimit();
long long defaultLibreOfficeMemoryLimit(int instancesAtOnce);

// The soffice.bin that instances are started from, empty when none is found.
QString libreOfficeExecutable();

} // namespace tl
