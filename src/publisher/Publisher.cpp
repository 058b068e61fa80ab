/*
 * Holds what the publisher classes share: the installation id, its check and the factory that
 * makes them. An id comes either from the settings or from EnsureInstallationID, and a flag
 * remembers which, so that a newly made one can be saved.
 */
#include "publisher/Publisher.h"

#include <cctype>
#include <cstdio>
#include <random>

namespace corvanta {

CORVANTA_DEFINE_CLASS(TPublisher)

void TPublisher::DescribeClass(TClassDescription<TPublisher>& c) {
  c.TypeDescription("Publisher");
  c.Property("InstallationID", &T::InstallationID, &T::SetInstallationID)
      .Caption("Installation ID")
      .Help("names this installation to the home's hub for good; made when empty")
      .Check(InstallationIDProblem);
}

void TPublisher::EnsureInstallationID() {
  if (!FInstallationID.empty()) return;
  FInstallationID = NewInstallationID();
  FInstallationIDIsNew = true;
}

void TPublisher::InternalLoadSettings(TSettingsStore& store) {
  // The base class loads first, and the flag is cleared after it; an id made before a load would
  // therefore lose its mark as new.
  TFactoryObject::InternalLoadSettings(store);
  // Loaded from the file: whatever is there now is what the file says.
  FInstallationIDIsNew = false;
}

std::string NewInstallationID() {
  std::random_device source;
  std::uniform_int_distribution<uint32_t> digits;
  char text[9];
  // Zero padding keeps small numbers at 8 digits: 0x2a gives "0000002a". The ninth char holds the
  // terminator.
  std::snprintf(text, sizeof text, "%08x", digits(source));
  return text;
}

std::string InstallationIDProblem(const std::string& text) {
  if (text.empty()) return "";
  const bool hex = text.size() == 8 && std::all_of(text.begin(), text.end(), [](char c) {
                     return std::isxdigit(static_cast<unsigned char>(c)) != 0;
                   });
  return hex ? "" : "Please enter Installation ID as 8 hex digits, or leave it empty";
}

TPublisherFactory& PublisherFactory() {
  static TPublisherFactory factory;
  return factory;
}

void RegisterPublisherClass(TClassRef classType) { PublisherFactory().RegisterClass(classType); }

}  // namespace corvanta
