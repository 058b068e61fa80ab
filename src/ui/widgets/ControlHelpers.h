// Sizes scaled to the screen, and the placing of a dialog's OK and Cancel
// buttons. Main (user interface) thread only.
#pragma once

class QWidget;

namespace corvanta {

// `pixels` at 96 dots per inch scaled to the primary screen's logical
// resolution: pixels x DPI / 96, rounded. Unscaled without a screen.
int ScalePixels(int pixels);

// Called when a dialog is resized: with W half the width of the buttons'
// parent, OK's left edge goes to W - ScalePixels(85) and Cancel's to
// W + ScalePixels(3); their heights and tops stay.
void CenterOKCancel(QWidget* ok, QWidget* cancel);

}  // namespace corvanta
