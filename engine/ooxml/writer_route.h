// Which route a workbook takes: the native one (read and written in-process) or the office.
// The automatic choice takes the native route when the reader accepts the workbook, no deletion
// could change what a formula shows, and the writer carries every feature the deletions touch;
// otherwise the office does the workbook, exactly as it would have from the start.
#pragma once

#include "spreadsheet.h"

#include <QString>
#include <functional>

namespace tl::ooxml {

enum class EngineChoice { Auto, Native, Office };

// "auto", "native", "office"; false for anything else.
bool parseEngineChoice(const QString& text, EngineChoice* choice);

struct RouteNote {
    bool native = false;
    QString reason; // why the office did the workbook; empty for the native route
};

// "native", or "office: " and why: the route as the report and the run's summary name it.
QString routeText(const RouteNote& note);

// Told, once per opened workbook when its instance ends, which route it took.
using RouteObserver = std::function<void(const QString& source, const RouteNote& note)>;

// Instances that open each workbook on the chosen route. `office` makes the office instances,
// started only when a workbook needs one. With EngineChoice::Native a workbook the native
// route cannot take fails with the reason instead of going to the office.
SpreadsheetFactory routedFactory(SpreadsheetFactory office, EngineChoice choice, RouteObserver observer = {});

} // namespace tl::ooxml
