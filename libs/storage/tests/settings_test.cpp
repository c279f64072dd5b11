#include <gtest/gtest.h>

#include <set>

#include "core/json/value.hpp"
#include "proto/codec/workflow_text.hpp"
#include "storage/database.hpp"
#include "test_db.hpp"

namespace brindlecrest::storage {
namespace {

using testing::LogCapture;
using testing::ManualClock;
using testing::TestDb;

TEST(Settings, KeyValueRowsKeepTheLastWrite) {
  ManualClock clock;
  TestDb t{clock.clock()};
  EXPECT_FALSE(t.settings.get_app_setting("telemetry_consent")->has_value());
  ASSERT_TRUE(t.settings.put_app_setting("telemetry_consent", "\"granted\""));
  clock.advance(10);
  ASSERT_TRUE(t.settings.put_app_setting("telemetry_consent", "\"denied\""));
  EXPECT_EQ(t.settings.get_app_setting("telemetry_consent")->value(), "\"denied\"");
  EXPECT_EQ(t.integer("SELECT updated_at FROM app_settings"), clock.now->seconds);
}

TEST(Settings, GlobalRowFallsBackToDefaultsWhenMissingOrGarbage) {
  TestDb t;
  const proto::AppSettings defaults{};
  EXPECT_EQ(*t.settings.load_app_settings(), defaults);
  for (const char* garbage : {"not json", "[]", "{\"min_available_ram_mb\":1}",
                              "{\"min_available_ram_mb\":-1,"
                              "\"max_cpu_percent\":1,\"max_active_browsers\":1,\"max_active_light_workers\":1,"
                              "\"log_retention_days\":1,\"cdp_timeout_ms\":1}"}) {
    SCOPED_TRACE(garbage);
    ASSERT_TRUE(t.settings.put_app_setting("global", garbage));
    auto loaded = t.settings.load_app_settings();
    ASSERT_TRUE(loaded);
    EXPECT_EQ(*loaded, defaults);
  }
  proto::AppSettings s;
  s.max_cpu_percent = 75.5f;
  s.log_retention_days = 30;
  s.behaviors.close_to_tray = false;
  ASSERT_TRUE(t.settings.save_app_settings(s));
  EXPECT_EQ(*t.settings.load_app_settings(), s);
  EXPECT_EQ(t.text("SELECT value_json FROM app_settings WHERE key = 'global'"),
            R"({"min_available_ram_mb":1536,"max_cpu_percent":75.5,"max_active_browsers":50,)"
            R"("max_active_light_workers":500,"log_retention_days":30,"cdp_timeout_ms":15000,)"
            R"("behaviors":{"check_profile_proxies_on_startup":true,"close_to_tray":false}})");
  // Float text of the stored row: shortest form that reads back as the same f32.
  s.max_cpu_percent = 0.1f;
  s.min_available_ram_mb = 18446744073709551615u;
  ASSERT_TRUE(t.settings.save_app_settings(s));
  EXPECT_EQ(t.text("SELECT value_json FROM app_settings WHERE key = 'global'"),
            R"({"min_available_ram_mb":18446744073709551615,"max_cpu_percent":0.1,"max_active_browsers":50,)"
            R"("max_active_light_workers":500,"log_retention_days":30,"cdp_timeout_ms":15000,)"
            R"("behaviors":{"check_profile_proxies_on_startup":true,"close_to_tray":false}})");
  EXPECT_EQ(*t.settings.load_app_settings(), s);
  auto no_behaviors = proto::AppSettings::from_json_text(
      R"({"min_available_ram_mb":1,"max_cpu_percent":2,"max_active_browsers":3,"max_active_light_workers":4,"log_retention_days":5,"cdp_timeout_ms":6})");
  ASSERT_TRUE(no_behaviors);
  EXPECT_EQ(no_behaviors->behaviors, proto::BehaviorSettings{});
}

// Reads the columns from a JSON object and stamps times plus a checksum of the other members.
class JsonWorkflowCodec : public WorkflowCodec {
 public:
  core::Result<WorkflowFields, core::json::JsonError> read(std::string_view document) const override {
    auto v = core::json::parse(document);
    if (!v || !v->is_object() || !v->get_string("id"))
      return core::Err(core::json::JsonError{core::json::JsonErrorKind::Data, "not a workflow", 0, 0});
    auto s = [&](const char* k) { return std::string(v->get_string(k).value_or("")); };
    return WorkflowFields{s("id"), s("name"), s("description"), s("created_at"), s("updated_at"), s("checksum")};
  }
  core::Result<std::string, core::json::JsonError> stamp(std::string_view document, std::string_view created_at,
                                                         std::string_view updated_at) const override {
    auto v = TRY(core::json::parse(document));
    v.erase("checksum");
    v.erase("created_at");
    v.erase("updated_at");
    std::string content = core::json::write_compact(v);
    v.set("checksum", "sum:" + std::to_string(std::hash<std::string>{}(content)));
    v.set("created_at", std::string(created_at));
    v.set("updated_at", std::string(updated_at));
    return core::json::write_compact(v);
  }
};

TEST(Workflows, SaveFillsTimesAndRecomputesTheChecksum) {
  ManualClock clock;
  TestDb t{clock.clock()};
  JsonWorkflowCodec codec;
  WorkflowRepository workflows(t.db, codec);
  ASSERT_TRUE(workflows.save_workflow(R"({"id":"w1","name":"One","description":"d","nodes":[1]})"));
  auto first = workflows.get_workflow_json("w1");
  ASSERT_TRUE(first) << first.error().display();
  std::string now_text = format_timestamp(*clock.now);
  EXPECT_EQ(first->fields.created_at, now_text);
  EXPECT_EQ(t.text("SELECT created_at || '|' || updated_at FROM workflows"), now_text + "|" + now_text);
  std::string checksum = first->fields.checksum;
  EXPECT_FALSE(checksum.empty());

  // Edited content with the old checksum carried along, a new name and its own updated_at.
  clock.advance(60);
  auto edited = core::json::parse(first->json_content).value();
  edited.set("name", "Renamed");
  edited.set("nodes", core::json::Value::array({1, 2}));
  edited.set("updated_at", "2030-01-01T00:00:00+00:00");
  ASSERT_TRUE(workflows.save_workflow(core::json::write_compact(edited)));
  auto second = *workflows.get_workflow_json("w1");
  EXPECT_NE(second.fields.checksum, checksum);
  EXPECT_EQ(second.fields.name, "Renamed");
  EXPECT_EQ(t.text("SELECT created_at FROM workflows"), now_text);
  EXPECT_EQ(t.text("SELECT updated_at FROM workflows"), "2030-01-01T00:00:00+00:00");

  auto missing = workflows.get_workflow_json("ghost");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), "Workflow not found: ghost");
  ASSERT_TRUE(t.workflows.delete_workflow("ghost"));
}

TEST(Workflows, ListSkipsAnUnreadableRowNamingIt) {
  ManualClock clock;
  TestDb t{clock.clock()};
  JsonWorkflowCodec codec;
  WorkflowRepository workflows(t.db, codec);
  ASSERT_TRUE(workflows.save_workflow(R"({"id":"old","name":"a","description":""})"));
  clock.advance(1);
  ASSERT_TRUE(workflows.save_workflow(R"({"id":"new","name":"b","description":""})"));
  t.exec(
      "INSERT INTO workflows (id, name, description, json_content, created_at, updated_at) VALUES ('bad', 'x', '', "
      "'garbage', 't', '2024-01-01T00:00:00+00:00')");
  LogCapture logs;
  auto list = *workflows.list_workflows();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].fields.id, "new");
  ASSERT_EQ(logs.warnings().size(), 1u);
  EXPECT_EQ(logs.warnings()[0].field("workflow_id"), "bad");
  auto single = workflows.get_workflow_json("bad");
  ASSERT_FALSE(single);
  EXPECT_EQ(single.error().kind, StorageError::Kind::Serialization);
}

TEST(Workflows, ListSkipsARowWhoseColumnsHaveTheWrongStorageTypeNamingIt) {
  ManualClock clock;
  TestDb t{clock.clock()};
  JsonWorkflowCodec codec;
  WorkflowRepository workflows(t.db, codec);
  ASSERT_TRUE(workflows.save_workflow(R"({"id":"good","name":"a","description":""})"));
  // Text affinity turns numbers into text, but a blob stays a blob.
  t.exec(
      "INSERT INTO workflows (id, name, description, json_content, created_at, updated_at) VALUES ('blob-content', "
      "'x', '', x'7B7D', 't', '2024-01-01T00:00:00+00:00');"
      "INSERT INTO workflows (id, name, description, json_content, created_at, updated_at) VALUES (x'6964', 'x', '', "
      "'{}', 't', '2024-01-01T00:00:00+00:00')");
  LogCapture logs;
  auto list = workflows.list_workflows();
  ASSERT_TRUE(list) << list.error().display();
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0].fields.id, "good");
  auto warned = logs.warnings();
  ASSERT_EQ(warned.size(), 2u);
  std::set<std::string> named;
  for (const auto& w : warned) {
    EXPECT_EQ(w.message, "Skipping stored workflow that cannot be read");
    named.insert(w.field("workflow_id"));
  }
  EXPECT_EQ(named, (std::set<std::string>{"blob-content", "x'6964'"}));
}

TEST(Workflows, DefinitionCodecStoresTheCanonicalDocumentWithItsContentHash) {
  ManualClock clock;
  TestDb t{clock.clock()};
  ASSERT_TRUE(t.workflows.save_workflow(R"({"name":"One","id":"w1","description":"d","checksum":"stale","nodes":[]})"));
  auto stored = t.workflows.get_workflow_json("w1");
  ASSERT_TRUE(stored) << stored.error().display();
  const std::string now_text = format_timestamp(*clock.now);
  EXPECT_EQ(stored->fields.id, "w1");
  EXPECT_EQ(stored->fields.name, "One");
  EXPECT_EQ(stored->fields.created_at, now_text);
  EXPECT_EQ(stored->fields.updated_at, now_text);
  auto back = proto::codec::workflow_from_json(stored->json_content);
  ASSERT_TRUE(back) << back.error().display();
  EXPECT_TRUE(back->verify_checksum());
  EXPECT_EQ(stored->fields.checksum, back->checksum);
  // Written in the model's own key order, whatever order it came in.
  EXPECT_EQ(stored->json_content, proto::codec::serialize_workflow(*back));
  EXPECT_TRUE(stored->json_content.starts_with(R"({"schema_version":2,"id":"w1","name":"One")"));
  EXPECT_EQ(t.workflows.list_workflows()->size(), 1u);

  auto refused = t.workflows.save_workflow(R"({"name":"no id"})");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, StorageError::Kind::Serialization);
  EXPECT_NE(refused.error().display().find("missing field `id`"), std::string::npos) << refused.error().display();
}

}  // namespace
}  // namespace brindlecrest::storage
