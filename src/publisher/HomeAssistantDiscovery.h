// What the publisher announces to a Home Assistant hub: one entity per
// published value, each with its own state topic under the topic prefix,
// and the retained discovery config that describes it under the discovery
// prefix (<discovery prefix>/<component>/<object id>/config).
//
//   const TDiscoveryDevice device{.InstallationID = "1a2b3c4d", ...};
//   for (const TEntity& entity : PublishedEntities(allowCommands, "AUD"))
//     client.Publish(ConfigTopic("homeassistant", device, entity),
//                    DiscoveryConfig(device, entity), 1, true);
#pragma once

#include <string>
#include <vector>

namespace corvanta {

struct TEntity {
  // sensor, binary_sensor, select, button.
  std::string Component;
  // The state topic under the prefix and the last part of the unique id.
  std::string Key;
  std::string Name;
  std::string DeviceClass{};
  std::string StateClass{};
  std::string Unit{};
  int DisplayPrecision = -1;
  // The values of an enum sensor or a select.
  std::vector<std::string> Options{};
  // A live value, which the hub shows as unknown when it stops coming.
  bool Live = false;
  // diagnostic or config; empty for a primary entity.
  std::string Category{};
  // The entity's JSON attributes come from <key>/attributes.
  bool HasAttributes = false;
  // A select or button: it takes commands on <key>/set.
  bool TakesCommands = false;
  // The state is {"value":…,"last_reset":…}: a total that starts again
  // each day.
  bool ResetsDaily = false;
};

struct TDiscoveryDevice {
  std::string InstallationID;
  std::string TopicPrefix;
  // The controller's class.
  std::string Model;
  std::string Version;
};

// Seconds after which the hub shows a live value as unknown when no new one
// came; the publisher sends every live value more often than that.
constexpr int LiveValueExpiry = 900;

// The options of the mode override: none can start a forced export.
const std::vector<std::string>& ModeOverrideOptions();

// Every entity, in the order announced; the commands only when allowed,
// the earnings only in a known currency (ISO 4217, "AUD").
std::vector<TEntity> PublishedEntities(bool allowCommands, const std::string& currency);

// "corvanta_<installation id>_<key>": the entity's unique id and object id.
std::string UniqueID(const TDiscoveryDevice& device, const TEntity& entity);
std::string StateTopic(const TDiscoveryDevice& device, const std::string& key);
std::string AvailabilityTopic(const TDiscoveryDevice& device);
std::string ConfigTopic(const std::string& discoveryPrefix, const TDiscoveryDevice& device,
                        const TEntity& entity);
// The retained discovery config of `entity`, JSON.
std::string DiscoveryConfig(const TDiscoveryDevice& device, const TEntity& entity);

// Why `text` cannot be a topic prefix (empty, a wildcard, a NUL, an empty
// level at either end); empty when it can. `name` names the setting.
std::string TopicPrefixProblem(const std::string& name, const std::string& text);

}  // namespace corvanta
