// The Amber account (API key, masked, and site) and the delay before the
// prices of a new interval are fetched.
// Main (user interface) thread only.
#pragma once

#include "prices/AmberPriceDataSource.h"
#include "ui/mapping/EditFrame.h"

namespace corvanta {

class TAmberPriceDataSourceFrame : public TAutoEditFrame<TAmberPriceDataSource> {
 public:
  explicit TAmberPriceDataSourceFrame(QWidget* parent);
};

}  // namespace corvanta
