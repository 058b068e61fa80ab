// A connection to a TCP peer: its address and port.
#pragma once

#include <string>
#include <string_view>

#include "battery/Connection.h"

namespace corvanta {

// A host name or IP address with an optional ":port" (an IPv6 address in
// brackets when it carries a port).
struct TTCPAddress {
  std::string Host;
  int Port = 0;
};
// `defaultPort` when the text carries no port, or one that is not 1 to 65535
// (the whole text is then the host, which fails visibly when connecting).
TTCPAddress ParseTCPAddress(std::string_view text, int defaultPort);
// Why `text` is no such address, as the prompt of the Address setting (a
// port that is not 1 to 65535, an empty host, an unclosed bracket); empty
// when it is one, and for the empty text, which the setting's Required mark
// refuses on its own.
std::string TCPAddressProblem(const std::string& text);

class TTCPConnection : public TConnection {
 public:
  explicit TTCPConnection(std::string className);

  const std::string& Address() const { return FAddress; }
  void SetAddress(const std::string& value) { FAddress = value; }
  int Port() const { return FPort; }
  void SetPort(int value) { FPort = value; }
  // Blocking unless the transport says otherwise.
  virtual bool GetBlockingMode() const { return true; }
  virtual void SetBlockingMode(bool) {}
  virtual std::string PeerIP() const { return ""; }

  // Address:Port; an IPv6 address in brackets.
  std::string ConnectionDetailsStr() const override;
  // The keys prefix + "Address" (default empty) and prefix + "Port" (used
  // when greater than 0).
  void LoadSettings(const TSettingsStore& store, const std::string& prefix) override;
  void WriteSettings(TSettingsStore& store, const std::string& prefix) const override;
  // In non-blocking mode a part sent is taken off the front of `bytes`, so
  // the caller can send the rest later.
  int SendData(TBytes& bytes) override;

 protected:
  // The worker sets them on connecting when they were left empty.
  std::string FAddress;
  int FPort = 0;
};

}  // namespace corvanta
