// A TCP connection over the platform's socket (SocketPlatform).
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "battery/SocketPlatform.h"
#include "battery/TCPConnection.h"

namespace corvanta {

class TNativeTCPConnection : public TTCPConnection {
 public:
  // A new, unconnected socket in blocking mode.
  TNativeTCPConnection();
  // Adopts `socket`, which may already be connected.
  explicit TNativeTCPConnection(std::unique_ptr<TPlatformSocket> socket);
  ~TNativeTCPConnection() override;

  bool GetBlockingMode() const override { return FSocket->Blocking(); }
  void SetBlockingMode(bool value) override { FSocket->SetBlocking(value); }
  std::string PeerIP() const override;
  // The socket's size while it is open, else the size set for the next link;
  // -1 leaves the system's size.
  int GetSendBufferSize() const override;
  void SetSendBufferSize(int size) override;
  // The socket's own wait: no lock, no reconnection.
  bool WaitForDataAvailable(int timeoutMs) override;
  std::string LastConnectError() const override;

 protected:
  bool InternalConnected() override { return FSocket->Connected(); }
  bool InternalConnect() override;
  void InternalDisconnect() override { FSocket->Close(); }
  bool InternalWrite(const std::string& text) override;
  int InternalBytesAvailable() override { return FSocket->BytesWaiting(); }
  bool InternalDataAvailable() override { return FSocket->WaitForData(0); }
  int InternalReadData(TBytes& bytes, int count) override;
  int InternalSendData(const TBytes& bytes) override;

 private:
  void ApplySendBufferSize();

  std::string FSavedPeerIP;
  std::atomic<int> FSendBufferSize{-1};
  const std::unique_ptr<TPlatformSocket> FSocket;
};

}  // namespace corvanta
