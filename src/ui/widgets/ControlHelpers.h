// Small layout helpers shared by the program's windows: sizes given at the
// design resolution of 96 pixels per inch, scaled to the screen, and the
// OK/Cancel pair centred at the foot of a dialog, and windows fitted to the
// screen they open on.
//
// User interface thread only.
#pragma once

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

}  // namespace corvanta
