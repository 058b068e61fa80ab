// Small layout helpers shared by the program's windows: sizes given at the
// design resolution of 96 pixels per inch, scaled to the screen, and the
// OK/Cancel pair centred at the foot of a dialog.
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

}  // namespace corvanta
