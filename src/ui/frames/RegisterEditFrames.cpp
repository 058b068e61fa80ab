#include "ui/frames/RegisterEditFrames.h"

#include <mutex>

#include "ui/frames/AmberPriceDataSourceFrame.h"
#include "ui/frames/LocalVoltsPriceDataSourceEditFrame.h"
#include "ui/frames/ManualUsageEstimatorFrame.h"
#include "ui/frames/NullPowerEstimatorFrame.h"
#include "ui/frames/SigenergyBatteryControllerEditFrame.h"
#include "ui/frames/SolcastPowerEstimatorEditFrame.h"
#include "ui/frames/StandardBatteryManagerFrame.h"
#include "ui/frames/SungrowBatteryControllerEditFrame.h"
#include "ui/mapping/EditFrameFactory.h"

namespace corvanta {

void RegisterEditFrames() {
  static std::once_flag registered;
  std::call_once(registered, [] {
    TEditFrameFactory& factory = EditFrameFactory();
    factory.RegisterEditFrame<TStandardBatteryManagerFrame>();
    factory.RegisterEditFrame<TAmberPriceDataSourceFrame>();
    factory.RegisterEditFrame<TLocalVoltsPriceDataSourceEditFrame>();
    factory.RegisterEditFrame<TSolcastPowerEstimatorEditFrame>();
    factory.RegisterEditFrame<TManualUsageEstimatorFrame>();
    factory.RegisterEditFrame<TNullPowerEstimatorFrame>();
    factory.RegisterEditFrame<TSigenergyBatteryControllerEditFrame>();
    factory.RegisterEditFrame<TSungrowBatteryControllerEditFrame>();
  });
}

}  // namespace corvanta
