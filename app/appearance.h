// The window's look (the delivered style sheet x/o.cjs) and the short application title.
#pragma once

#include <QString>

namespace tl {

class Form1;

// The full product title, shown by the main window.
inline const QString ProductTitle = QStringLiteral("Tamberline");
// The longest short title.
constexpr int TitleLimit = 40;

// The skin file beside the program.
QString skinFile(const QString& programFolder);

// With the skin file: the window and its option buttons, check boxes, group boxes and labels
// take the button-face colour and the style sheet is applied. Without it nothing changes.
// Throws AppError when the file is there but cannot be read.
void ApplySkin(Form1& form);

// Cuts the last word off the title, again while it is longer than TitleLimit. A title with no
// space left to cut at keeps the text reached so far.
QString ShortenTitle(const QString& fullTitle);

} // namespace tl
