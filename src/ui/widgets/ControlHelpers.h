// Small layout helpers shared by the program's windows: sizes given at the
// design resolution of 96 pixels per inch, scaled to the screen, and the
// OK/Cancel pair centred at the foot of a dialog, and windows fitted to the
// screen they open on.
//
// User interface thread only.
#pragma once

class QString;
class QWidget;

namespace corvanta {

// The design resolution that sizes in the windows' code are written for.
constexpr double DesignPixelsPerInch = 96;

// `pixels` at the design resolution, scaled to the primary screen's logical
// resolution and rounded.
int ScalePixels(int pixels);
// The same for a screen of `pixelsPerInch`.
int ScalePixels(int pixels, double pixelsPerInch);

// Centres the buttons around the middle of their parent: with W half the
// parent's width, OK's left edge goes to W - 85 and Cancel's to W + 3
// (scaled pixels). Their tops stay where they are. Called from a dialog's
// resize handling.
void CenterOKCancel(QWidget& ok, QWidget& cancel);

// Fits a top-level window to the available area of its screen (the primary
// screen when it has none yet): no larger than the area, down to the
// window's minimum size, and centred on it with its frame inside. A window
// whose minimum exceeds the area keeps its top left corner, and with it the
// title bar, on the screen. Called before the window is shown.
void FitToScreen(QWidget& window);

// Moves the controls inside `container` that Tab reaches to right after
// `anchor` in the window's tab order, keeping their own order: controls made
// after the dialog's buttons (a frame for the chosen class) are reached
// before the buttons, not after.
void PlaceInTabOrderAfter(QWidget* anchor, QWidget* container);

// Gives each caption label inside `container` (a label with a buddy) an
// Alt-key mnemonic: the first letter of one of its words, else any of its
// letters, that neither an earlier caption nor `taken` uses. A caption
// with no free letter keeps its text.
void AssignMnemonics(QWidget* container, QString taken);
// The mnemonic letter of a caption ("Ba&ttery": "t"), lower case; empty
// when it has none.
QString MnemonicOf(const QString& caption);

}  // namespace corvanta
