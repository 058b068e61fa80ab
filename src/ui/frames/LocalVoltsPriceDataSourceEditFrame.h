// The LocalVolts account (API key, masked, and partner) and the delay before
// the prices of a new interval are fetched.
// Main (user interface) thread only.
#pragma once

#include "prices/LocalVoltsPriceDataSource.h"
#include "ui/mapping/EditFrame.h"

namespace corvanta {

class TLocalVoltsPriceDataSourceEditFrame : public TAutoEditFrame<TLocalVoltsPriceDataSource> {
 public:
  explicit TLocalVoltsPriceDataSourceEditFrame(QWidget* parent);
};

}  // namespace corvanta
