/*
 * Implements the connection's connect, read and write steps on one platform socket, which the
 * object holds for its whole life and reopens on each connect. The send buffer size is remembered
 * apart from the socket, so it can be set before a link exists and is applied again on the next
 * one.
 */
#include "battery/NativeTCPConnection.h"

#include "runtime/Logging.h"

namespace corvanta {

TNativeTCPConnection::TNativeTCPConnection()
    : TNativeTCPConnection(std::make_unique<TPlatformSocket>()) {}

TNativeTCPConnection::TNativeTCPConnection(std::unique_ptr<TPlatformSocket> socket)
    : TTCPConnection("TNativeTCPConnection"), FSocket(std::move(socket)) {}

// The socket closes with its member, after the background work has ended.
TNativeTCPConnection::~TNativeTCPConnection() { StopBackgroundWork(); }

// Noted at the last successful connect and kept after the link closes.
std::string TNativeTCPConnection::PeerIP() const { return FSavedPeerIP; }

std::string TNativeTCPConnection::LastConnectError() const { return FSocket->LastConnectError(); }

bool TNativeTCPConnection::InternalConnect() {
  // Nothing is changed on failure; address and port are filled in from the peer only where they
  // were not given.
  if (!FSocket->Connect(FAddress, FPort, ConnectionTimeout())) return false;
  FSavedPeerIP = FSocket->RemoteAddress();
  if (FAddress.empty()) FAddress = FSavedPeerIP;
  if (FPort < 1) FPort = FSocket->RemotePort();
  // The loopback link needs no tuning.
  if (FSendBufferSize >= 0 && FSavedPeerIP != "127.0.0.1") ApplySendBufferSize();
  return true;
}

void TNativeTCPConnection::ApplySendBufferSize() {
  try {
    FSocket->SetSendBufferSize(FSendBufferSize);
  } catch (const std::exception& e) {
    // Logged only: a refused buffer size must not fail the connect.
    DebugMsg(std::string("Error in TNativeTCPConnection.SetSocketSendBufferSize: ") + e.what());
  }
}

int TNativeTCPConnection::GetSendBufferSize() const {
  const int size = FSocket->SendBufferSize();
  return size >= 0 ? size : FSendBufferSize.load();
}

void TNativeTCPConnection::SetSendBufferSize(int size) {
  // Stored first, so the next connect uses it even if no link is open now.
  FSendBufferSize = size;
  if (size >= 0 && FSocket->Connected()) ApplySendBufferSize();
}

bool TNativeTCPConnection::WaitForDataAvailable(int timeoutMs) {
  return FSocket->WaitForData(timeoutMs);
}

bool TNativeTCPConnection::InternalWrite(const std::string& text) {
  const auto* data = reinterpret_cast<const uint8_t*>(text.data());
  return FSocket->Send(data, text.size()) == static_cast<int>(text.size());
}

int TNativeTCPConnection::InternalReadData(TBytes& bytes, int count) {
  // Sized for the full request, then cut to what came: 4 of 10 bytes leave 4, and a result of 0 or
  // less leaves none.
  bytes.resize(static_cast<size_t>(count));
  const int received = FSocket->Receive(bytes.data(), count, ReadTimeout());
  bytes.resize(static_cast<size_t>(received > 0 ? received : 0));
  return received;
}

int TNativeTCPConnection::InternalSendData(const TBytes& bytes) {
  return FSocket->Send(bytes.data(), bytes.size());
}

}  // namespace corvanta
