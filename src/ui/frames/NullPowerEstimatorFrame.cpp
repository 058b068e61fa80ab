/*
 * Hands the parent to TAutoEditFrame and adds no controls.
 */
#include "ui/frames/NullPowerEstimatorFrame.h"

namespace corvanta {

TNullPowerEstimatorFrame::TNullPowerEstimatorFrame(QWidget* parent) : TAutoEditFrame(parent) {}

}  // namespace corvanta
