/*
 * Builds the entity descriptions that MQTT discovery hands to a Home Assistant hub.
 * PublishedEntities yields the entity list, and for each entry ConfigTopic gives the topic and
 * DiscoveryConfig the JSON text to announce there. An entity's key ties the parts together: its
 * unique ID and its state, attribute and command topics are built from it. The functions only
 * return values; nothing here sends a message. TopicPrefixProblem checks a topic prefix as text,
 * apart from the others.
 */
#include "publisher/HomeAssistantDiscovery.h"

#include <nlohmann/json.hpp>

#include "battery/MainsBatteryController.h"
#include "common/EnumUtils.h"
#include "management/DecisionSummary.h"

namespace corvanta {

namespace {

constexpr const char* ProgramName = "Corvanta";

// Casts 0 to Count() - 1 to the enum, so the enumerators must run from 0 without gaps. The hub
// accepts only listed options as the state of an "enum" sensor, so published states must use these
// same texts.
template <class E>
std::vector<std::string> EnumTexts() {
  std::vector<std::string> texts;
  for (int64_t i = 0; i < TEnumUtils<E>::Count(); ++i) {
    texts.push_back(EnumValueToString(static_cast<E>(i)));
  }
  return texts;
}

TEntity PowerSensor(std::string key, std::string name) {
  return {.Component = "sensor",
          .Key = std::move(key),
          .Name = std::move(name),
          .DeviceClass = "power",
          .StateClass = "measurement",
          .Unit = "kW",
          .DisplayPrecision = 2};
}

TEntity PriceSensor(std::string key, std::string name) {
  // Not "monetary": that class wants a currency and totals only.
  return {.Component = "sensor",
          .Key = std::move(key),
          .Name = std::move(name),
          .StateClass = "measurement",
          .Unit = "c/kWh",
          .DisplayPrecision = 1};
}

// The hub's energy dashboard takes kWh that only ever rise, a fall read as
// a new meter.
TEntity EnergySensor(std::string key, std::string name) {
  return {.Component = "sensor",
          .Key = std::move(key),
          .Name = std::move(name),
          .DeviceClass = "energy",
          .StateClass = "total_increasing",
          .Unit = "kWh",
          .DisplayPrecision = 2};
}

// `hasAttributes` makes DiscoveryConfig announce a second topic for details beside the ON/OFF
// state.
TEntity ProblemSensor(std::string key, std::string name, bool hasAttributes = false) {
  return {.Component = "binary_sensor",
          .Key = std::move(key),
          .Name = std::move(name),
          .DeviceClass = "problem",
          .HasAttributes = hasAttributes};
}

// Marks a copy of the entity as one whose value goes stale: DiscoveryConfig then adds an expiry.
// Entities not wrapped in this, such as the sell price, keep their last value in the hub however
// old it is.
TEntity Live(TEntity entity) {
  entity.Live = true;
  return entity;
}

}  // namespace

// Built on the first call and kept until the program ends, so the returned reference stays valid.
// These are the texts the hub offers and sends back as commands, so changing one changes what
// arrives on the command topic.
const std::vector<std::string>& ModeOverrideOptions() {
  static const std::vector<std::string> options{"Auto", "Self Consumption",
                                                "Self Consumption With Curtailment"};
  return options;
}

// Keys must differ from each other and from "availability", whose topic the device uses. Changing
// a key changes the unique ID, and the hub then sees a new entity without the old one's history.
std::vector<TEntity> PublishedEntities(bool allowCommands, const std::string& currency) {
  std::vector<TEntity> entities{
      Live({.Component = "sensor",
            .Key = "soc",
            .Name = "State of charge",
            .DeviceClass = "battery",
            .StateClass = "measurement",
            .Unit = "%",
            .DisplayPrecision = 0}),
      Live({.Component = "sensor",
            .Key = "capacity",
            .Name = "Stored energy",
            .DeviceClass = "energy_storage",
            .StateClass = "measurement",
            .Unit = "kWh",
            .DisplayPrecision = 1}),
      Live(PowerSensor("solar_power", "Solar power")),
      Live(PowerSensor("inverter_power", "Inverter power (generating +)")),
      Live(PowerSensor("grid_power", "Grid power (import +)")),
      Live(PowerSensor("battery_power", "Battery power (charging +)")),
      Live(PowerSensor("load_power", "Load power")),
      Live({.Component = "sensor",
            .Key = "battery_status",
            .Name = "Battery status",
            .DeviceClass = "enum",
            .Options = EnumTexts<TBatteryControllerStatus>()}),
      {.Component = "sensor",
       .Key = "command",
       .Name = "Command",
       .DeviceClass = "enum",
       .Options = EnumTexts<TBatteryControllerMode>()},
      PowerSensor("export_limit", "Export limit"),
      {.Component = "sensor",
       .Key = "price_mode",
       .Name = "Price mode",
       .DeviceClass = "enum",
       .Options = EnumTexts<TPriceMode>()},
      PriceSensor("sell_price", "Sell price"),
      PriceSensor("price_floor", "Min sell price in force"),
      {.Component = "sensor",
       .Key = "energy_to_sell",
       .Name = "Energy available to sell",
       .DeviceClass = "energy_storage",
       .StateClass = "measurement",
       .Unit = "kWh",
       .DisplayPrecision = 1},
      {.Component = "sensor", .Key = "why", .Name = "Why"},
      {.Component = "sensor",
       .Key = "last_decision",
       .Name = "Last decision",
       .DeviceClass = "timestamp",
       .Category = "diagnostic",
       .HasAttributes = true},
      ProblemSensor("failsafe", "Failsafe in force", true),
      ProblemSensor("inverter_unreachable", "Inverter unreachable"),
      ProblemSensor("price_stale", "Price feed stale"),
      {.Component = "binary_sensor", .Key = "dry_run", .Name = "Dry run", .Category = "diagnostic"},
      EnergySensor("exported_today", "Exported today"),
      EnergySensor("imported_today", "Imported today"),
      EnergySensor("exported_total", "Exported in total"),
      EnergySensor("imported_total", "Imported in total"),
  };
  // The currency becomes the unit of the amount; with an empty one the entity is left out
  // altogether.
  if (!currency.empty()) {
    // "monetary" takes a currency and the state class "total" only.
    entities.push_back({.Component = "sensor",
                        .Key = "earned_today",
                        .Name = "Earned today",
                        .DeviceClass = "monetary",
                        .StateClass = "total",
                        .Unit = currency,
                        .DisplayPrecision = 2,
                        .ResetsDaily = true});
  }
  // Without permission the select and the button are missing from the list, so no command topic is
  // announced for them.
  if (allowCommands) {
    entities.push_back({.Component = "select",
                        .Key = "mode",
                        .Name = "Mode override",
                        .Options = ModeOverrideOptions(),
                        .Category = "config",
                        .TakesCommands = true});
    entities.push_back({.Component = "button",
                        .Key = "decide",
                        .Name = "Decide now",
                        .Category = "config",
                        .TakesCommands = true});
  }
  return entities;
}

// For installation "a1" and key "soc" this gives "corvanta_a1_soc". The installation ID keeps two
// installations on one broker apart.
std::string UniqueID(const TDiscoveryDevice& device, const TEntity& entity) {
  return "corvanta_" + device.InstallationID + "_" + entity.Key;
}

// `key` may hold further levels, as in "mode/set". The prefix is joined unchecked; one ending in
// '/' would give an empty level.
std::string StateTopic(const TDiscoveryDevice& device, const std::string& key) {
  return device.TopicPrefix + "/" + key;
}

std::string AvailabilityTopic(const TDiscoveryDevice& device) {
  return StateTopic(device, "availability");
}

// With the discovery prefix "homeassistant", "soc" of installation "a1" gets
// "homeassistant/sensor/corvanta_a1_soc/config". The hub takes the kind of entity from the second
// level.
std::string ConfigTopic(const std::string& discoveryPrefix, const TDiscoveryDevice& device,
                        const TEntity& entity) {
  return discoveryPrefix + "/" + entity.Component + "/" + UniqueID(device, entity) + "/config";
}

// Fields left empty in the entity are omitted instead of sent as empty strings. dump() throws when
// a string is not valid UTF-8, which includes the device texts and the currency.
std::string DiscoveryConfig(const TDiscoveryDevice& device, const TEntity& entity) {
  const std::string uniqueID = UniqueID(device, entity);
  nlohmann::ordered_json config{
      {"name", entity.Name},
      {"unique_id", uniqueID},
      {"default_entity_id", entity.Component + "." + uniqueID},
  };
  // A button has no state; a select shows what is actually in force.
  if (entity.Component != "button") config["state_topic"] = StateTopic(device, entity.Key);
  if (!entity.DeviceClass.empty()) config["device_class"] = entity.DeviceClass;
  if (!entity.StateClass.empty()) config["state_class"] = entity.StateClass;
  if (!entity.Unit.empty()) config["unit_of_measurement"] = entity.Unit;
  // 0 is a real precision (the state of charge uses it), so only a negative value means none.
  if (entity.DisplayPrecision >= 0) config["suggested_display_precision"] = entity.DisplayPrecision;
  if (!entity.Options.empty()) config["options"] = entity.Options;
  // The hub shows the entity as unavailable when no new value comes within this many seconds.
  if (entity.Live) config["expire_after"] = LiveValueExpiry;
  if (!entity.Category.empty()) config["entity_category"] = entity.Category;
  if (entity.HasAttributes) {
    config["json_attributes_topic"] = StateTopic(device, entity.Key + "/attributes");
  }
  // The state of such an entity has to be a JSON object with `value` and `last_reset`, not a bare
  // number; the reset time tells the hub that a fall to zero starts a new day.
  if (entity.ResetsDaily) {
    config["value_template"] = "{{ value_json.value }}";
    config["last_reset_value_template"] = "{{ value_json.last_reset }}";
  }
  if (entity.Component == "binary_sensor") {
    config["payload_on"] = "ON";
    config["payload_off"] = "OFF";
  }
  if (entity.TakesCommands) {
    config["command_topic"] = StateTopic(device, entity.Key + "/set");
    // A retained command would be replayed to the program at every restart.
    config["retain"] = false;
    // At least once: a command can be delivered twice.
    config["qos"] = 1;
  }
  // Shared by all entities of the device, so one message there changes the availability of all of
  // them.
  config["availability_topic"] = AvailabilityTopic(device);
  // The same identifier in each entity's config makes the hub group them as one device.
  config["device"] = {
      {"identifiers", {"corvanta_" + device.InstallationID}},
      {"name", std::string(ProgramName) + " " + device.InstallationID},
      {"manufacturer", ProgramName},
      {"model", device.Model},
      {"sw_version", device.Version},
  };
  config["origin"] = {{"name", ProgramName}, {"sw_version", device.Version}};
  return config.dump();
}

// Returns an empty string for a usable prefix, otherwise a prompt containing `name`.
// "home/corvanta" passes; "/home" and "home/#" do not.
std::string TopicPrefixProblem(const std::string& name, const std::string& text) {
  const std::string prompt = "Please enter " + name +
                             " as topic levels separated by '/', without '+', '#' or an "
                             "empty first or last level";
  // The empty test comes first because front() and back() are undefined on an empty string.
  if (text.empty() || text.front() == '/' || text.back() == '/') return prompt;
  // '+' and '#' are MQTT wildcards, not allowed in a topic published to, and neither is a NUL. The
  // explicit length 3 keeps the NUL in the search set; without it the string would end after '#'.
  if (text.find_first_of(std::string("+#\0", 3)) != std::string::npos) return prompt;
  return "";
}

}  // namespace corvanta
