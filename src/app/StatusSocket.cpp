#include "app/StatusSocket.h"

#include <nlohmann/json.hpp>

#include "common/StrUtils.h"

namespace corvanta {

namespace {

std::string ErrorLine(const std::string& message) {
  return nlohmann::json{{"error", message}}.dump(-1, ' ', false,
                                                 nlohmann::json::error_handler_t::replace);
}

// The request a line names: "status", "watch", or another word; "" when
// the line names none.
std::string RequestName(const std::string& line) {
  const std::string word(Trim(line));
  if (word.empty() || word.front() != '{') return word;
  const nlohmann::json request = nlohmann::json::parse(word, nullptr, false);
  if (request.is_object() && request.contains("request") && request["request"].is_string()) {
    return request["request"].get<std::string>();
  }
  return "";
}

}  // namespace

TLocalSocketAnswer StatusSocketAnswer(const std::string& request, const std::string& status) {
  if (Trim(request).empty()) return {};
  const std::string name = RequestName(request);
  if (name == "status") return {.Line = status};
  if (name == "watch") return {.Line = status, .Follow = true};
  if (name.empty()) {
    return {.Line = ErrorLine(R"(expected {"request":"status"} or {"request":"watch"})")};
  }
  // The name is the client's: cut short, so a long one is not sent back whole.
  return {.Line = ErrorLine("unknown request \"" + name.substr(0, 64) +
                            "\"; expected status or watch")};
}

TStatusSocket::TStatusSocket(const std::string& path, std::string status)
    : FServer(path, StatusSocketAnswer, ErrorLine("too many clients"), status),
      FPublished(std::move(status)) {}

void TStatusSocket::Publish(std::string status) {
  if (status == FPublished) return;
  FPublished = status;
  FServer.Publish(std::move(status));
}

}  // namespace corvanta
