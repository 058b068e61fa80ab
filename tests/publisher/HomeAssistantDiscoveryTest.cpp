/*
 * Checks the JSON configs that announce entities to a hub over MQTT, with no broker involved.
 * PublishedEntities yields the entities for a command flag and a currency, Config renders one of
 * them for a fixed device and parses the result, and the tests compare its fields with literal
 * values. The tests share only that constant device, so they can run in any order.
 */
#include "publisher/HomeAssistantDiscovery.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <set>

namespace corvanta {
namespace {

// The tests spell these values out in the topics and ids they expect, so a change here must be
// repeated there.
const TDiscoveryDevice Device{.InstallationID = "1a2b3c4d",
                              .TopicPrefix = "corvanta/1a2b3c4d",
                              .Model = "Sigenergy",
                              .Version = "1.4.0"};

// Parsing throws on malformed JSON, so a broken config fails the test that asked for it before any
// field is compared.
nlohmann::json Config(const TEntity& entity) {
  return nlohmann::json::parse(DiscoveryConfig(Device, entity));
}

TEST(HomeAssistantDiscoveryTest, EveryConfigNamesItsEntityDeviceAndAvailability) {
  // Both sets outlive the loop, so an id or topic used by two different entities shows up as a
  // failed insert.
  std::set<std::string> uniqueIDs;
  std::set<std::string> stateTopics;
  for (const TEntity& entity : PublishedEntities(true, "AUD")) {
    const nlohmann::json config = Config(entity);
    const std::string uniqueID = config.at("unique_id");
    EXPECT_TRUE(uniqueIDs.insert(uniqueID).second) << uniqueID;
    // For the key "soc" this is "corvanta_1a2b3c4d_soc"; the entity id and the config topic below
    // are built on the same string.
    EXPECT_EQ(uniqueID, "corvanta_1a2b3c4d_" + entity.Key);
    EXPECT_EQ(config.at("default_entity_id"), entity.Component + "." + uniqueID);
    EXPECT_EQ(ConfigTopic("homeassistant", Device, entity),
              "homeassistant/" + entity.Component + "/" + uniqueID + "/config");
    EXPECT_EQ(config.at("availability_topic"), "corvanta/1a2b3c4d/availability");
    EXPECT_EQ(config.at("device").at("identifiers"), nlohmann::json::array({"corvanta_1a2b3c4d"}));
    EXPECT_EQ(config.at("device").at("name"), "Corvanta 1a2b3c4d");
    EXPECT_EQ(config.at("device").at("model"), "Sigenergy");
    EXPECT_EQ(config.at("device").at("sw_version"), "1.4.0");
    EXPECT_FALSE(config.contains("object_id")) << "deprecated by the hub";
    // A button has no state to report in MQTT discovery, so it is exempt; for other components a
    // missing topic makes at() throw.
    if (entity.Component != "button") {
      const std::string topic = config.at("state_topic");
      EXPECT_TRUE(stateTopics.insert(topic).second) << topic;
      EXPECT_EQ(topic, "corvanta/1a2b3c4d/" + entity.Key);
    }
    // Object ids may hold letters, digits, '_' and '-' only.
    EXPECT_EQ(uniqueID.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_-"),
              std::string::npos);
  }
}

// The classes and units the hub needs to chart and convert each value.
TEST(HomeAssistantDiscoveryTest, ValuesCarryTheirClassesAndUnits) {
  // A nullptr means that the field must be absent from the config, not merely empty.
  const struct {
    const char* Key;
    const char* DeviceClass;
    const char* StateClass;
    const char* Unit;
    bool Expires;
  } cases[] = {
      {"soc", "battery", "measurement", "%", true},
      {"capacity", "energy_storage", "measurement", "kWh", true},
      {"grid_power", "power", "measurement", "kW", true},
      {"battery_power", "power", "measurement", "kW", true},
      {"export_limit", "power", "measurement", "kW", false},
      {"sell_price", nullptr, "measurement", "c/kWh", false},
      {"price_floor", nullptr, "measurement", "c/kWh", false},
      {"energy_to_sell", "energy_storage", "measurement", "kWh", false},
      {"command", "enum", nullptr, nullptr, false},
      {"last_decision", "timestamp", nullptr, nullptr, false},
      {"failsafe", "problem", nullptr, nullptr, false},
      {"inverter_unreachable", "problem", nullptr, nullptr, false},
      {"price_stale", "problem", nullptr, nullptr, false},
      {"exported_today", "energy", "total_increasing", "kWh", false},
      {"imported_today", "energy", "total_increasing", "kWh", false},
      {"exported_total", "energy", "total_increasing", "kWh", false},
      {"imported_total", "energy", "total_increasing", "kWh", false},
      {"earned_today", "monetary", "total", "AUD", false},
  };
  const std::vector<TEntity> entities = PublishedEntities(false, "AUD");
  for (const auto& c : cases) {
    const auto entity = std::find_if(entities.begin(), entities.end(),
                                     [&](const TEntity& e) { return e.Key == c.Key; });
    // Fatal, because the iterator is dereferenced next; a missing key therefore also ends the
    // checks of the rows after it.
    ASSERT_NE(entity, entities.end()) << c.Key;
    const nlohmann::json config = Config(*entity);
    const auto expect = [&](const char* name, const char* value) {
      if (value) {
        // The empty default turns a missing field into a readable mismatch instead of an
        // exception.
        EXPECT_EQ(config.value(name, ""), value) << c.Key << " " << name;
      } else {
        EXPECT_FALSE(config.contains(name)) << c.Key << " " << name;
      }
    };
    expect("device_class", c.DeviceClass);
    expect("state_class", c.StateClass);
    expect("unit_of_measurement", c.Unit);
    // Only the presence of the expiry is compared, not its length.
    EXPECT_EQ(config.contains("expire_after"), c.Expires) << c.Key;
  }
  // Dereferenced without a check of its own: the "last_decision" row in the table has already
  // asserted that the entity exists.
  const auto lastDecision = Config(*std::find_if(
      entities.begin(), entities.end(), [](const TEntity& e) { return e.Key == "last_decision"; }));
  EXPECT_EQ(lastDecision.at("entity_category"), "diagnostic");
  EXPECT_EQ(lastDecision.at("json_attributes_topic"), "corvanta/1a2b3c4d/last_decision/attributes");
}

// Without AllowCommands nothing that takes a command is announced; with it,
// the select offers exactly the three modes that cannot export.
TEST(HomeAssistantDiscoveryTest, CommandsAreAnnouncedOnlyWhenAllowed) {
  for (const TEntity& entity : PublishedEntities(false, "AUD")) {
    EXPECT_FALSE(Config(entity).contains("command_topic")) << entity.Key;
  }
  std::vector<std::string> commanded;
  for (const TEntity& entity : PublishedEntities(true, "AUD")) {
    const nlohmann::json config = Config(entity);
    if (!config.contains("command_topic")) continue;
    commanded.push_back(entity.Key);
    EXPECT_EQ(config.at("command_topic"), "corvanta/1a2b3c4d/" + entity.Key + "/set");
    // Commands must not stay on the broker, which would replay them to a later subscriber.
    EXPECT_EQ(config.at("retain"), false);
    EXPECT_EQ(config.at("entity_category"), "config");
  }
  // Comparing vectors fixes the order as well: "mode" has to be listed before "decide".
  EXPECT_EQ(commanded, (std::vector<std::string>{"mode", "decide"}));
  // Kept in a variable because the iterator found below points into it.
  const std::vector<TEntity> entities = PublishedEntities(true, "AUD");
  const auto select = std::find_if(entities.begin(), entities.end(),
                                   [](const TEntity& e) { return e.Component == "select"; });
  ASSERT_NE(select, entities.end());
  // JSON arrays compare in order, so rearranging the options fails too.
  EXPECT_EQ(
      Config(*select).at("options"),
      nlohmann::json::array({"Auto", "Self Consumption", "Self Consumption With Curtailment"}));
}

// Earnings are money in the price source's currency, a total that restarts
// each day and may fall, so the hub reads the value and its start from one
// JSON state; without a known currency they are not announced.
TEST(HomeAssistantDiscoveryTest, EarningsCarryTheirCurrencyAndTheStartOfTheirDay) {
  const std::vector<TEntity> entities = PublishedEntities(false, "AUD");
  const auto earned = std::find_if(entities.begin(), entities.end(),
                                   [](const TEntity& e) { return e.Key == "earned_today"; });
  ASSERT_NE(earned, entities.end());
  const nlohmann::json config = Config(*earned);
  EXPECT_EQ(config.at("value_template"), "{{ value_json.value }}");
  EXPECT_EQ(config.at("last_reset_value_template"), "{{ value_json.last_reset }}");
  // The other entities publish a plain value as their state, so a template that looks inside JSON
  // would not fit them.
  for (const TEntity& entity : entities) {
    if (entity.Key != "earned_today") {
      EXPECT_FALSE(Config(entity).contains("value_template")) << entity.Key;
    }
  }
  for (const TEntity& entity : PublishedEntities(true, "")) {
    EXPECT_NE(entity.Key, "earned_today");
    // Checking the class besides the key also catches a money entity announced under another name.
    EXPECT_NE(entity.DeviceClass, "monetary") << entity.Key;
  }
}

}  // namespace
}  // namespace corvanta
