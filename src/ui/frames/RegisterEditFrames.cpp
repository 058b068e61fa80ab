#include "ui/frames/RegisterEditFrames.h"

#include <mutex>

#include "battery/SigenergyBatteryController.h"
#include "battery/SungrowBatteryController.h"
#include "estimation/NullPowerEstimator.h"
#include "estimation/SolcastPowerEstimator.h"
#include "prices/AmberPriceDataSource.h"
#include "prices/LocalVoltsPriceDataSource.h"
#include "publisher/MQTTPublisher.h"
#include "publisher/NullPublisher.h"
#include "ui/frames/FieldTableFrame.h"
#include "ui/frames/ManualUsageEstimatorFrame.h"
#include "ui/frames/StandardBatteryManagerFrame.h"
#include "ui/mapping/EditFrameFactory.h"

namespace corvanta {
namespace {

// The classes whose frames are their settings' rows: the settings shown, in
// the order shown. A setting left out is not edited (the Sungrow controller
// reads its export limit from the inverter).
struct TFieldTable {
  TClassRef ComponentClass;
  std::vector<std::string> Rows;
};

std::vector<TFieldTable> FieldTables() {
  return {
      {TAmberPriceDataSource::StaticClassType(), {"APIKey", "SiteID", "GetPriceDelay"}},
      {TLocalVoltsPriceDataSource::StaticClassType(), {"APIKey", "PartnerID", "GetPriceDelay"}},
      {TSolcastPowerEstimator::StaticClassType(),
       {"APIKey", "ResourceID1", "ArrayName1", "ResourceID2", "ArrayName2", "Percentile"}},
      {TNullPowerEstimator::StaticClassType(), {}},
      {TSigenergyBatteryController::StaticClassType(),
       {"Address", "SlaveAddress", "MaxExportPower"}},
      {TSungrowBatteryController::StaticClassType(), {"Address", "SlaveAddress"}},
      // The installation id is made by the program and kept as it is.
      {TNullPublisher::StaticClassType(), {}},
      {TMQTTPublisher::StaticClassType(),
       {"Address", "Username", "Password", "TLS", "CAFile", "TopicPrefix", "DiscoveryPrefix",
        "Discovery", "AllowCommands", "OverrideMinutes", "LiveInterval"}},
  };
}

}  // namespace

void RegisterEditFrames() {
  static std::once_flag registered;
  std::call_once(registered, [] {
    TEditFrameFactory& factory = EditFrameFactory();
    // Frames with a layout or behaviour of their own.
    factory.RegisterEditFrame<TStandardBatteryManagerFrame>();
    factory.RegisterEditFrame<TManualUsageEstimatorFrame>();
    for (TFieldTable& table : FieldTables()) {
      factory.Register(table.ComponentClass,
                       FieldTableFrameMaker(table.ComponentClass, std::move(table.Rows)));
    }
  });
}

}  // namespace corvanta
