/*
 * Pins the canonical byte encoding of a workflow and the SHA-256 content hash taken from it. Small
 * definitions are compared byte for byte, while rich() supplies one definition with every node
 * kind, which the mutation tests change one field at a time. One group of changes has to keep the
 * hash and the other has to alter it. The remaining tests cover ties in sorting, the stored
 * checksum and very deep values. Checksums already stored stop matching when the encoding changes,
 * so a new expected hash here is more than a test update.
 */
#include <functional>

#include <gtest/gtest.h>

#include "proto/content_hash.hpp"
#include "proto/tests/fixtures.hpp"

namespace brindlecrest::proto {
namespace {

using namespace testing;
using V = JsonValue;
using K = NodeKind;

std::string hex(const std::string& bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  // The bytes are read as unsigned so that values from 0x80 up give table indexes 0 to 15 after
  // the shift. The byte 0xc3 becomes "c3".
  for (unsigned char c : bytes) {
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 0xF]);
  }
  return out;
}

std::string canonical_value(const V& v) {
  std::string out;
  // write_canonical appends to the string it is given, so the string has to start empty for an
  // exact comparison.
  write_canonical(v, out);
  return hex(out);
}

// Every node kind with every optional field present, so each field's part of the bytes
// can be mutated on its own.
WorkflowDefinition rich() {
  // The mutation tests address nodes, parameters and edges by their position in these lists, so
  // add new nodes at the end. The graph is meant for hashing only: several nodes have no edge at
  // all, which compiling would reject as orphans.
  WorkflowDefinition d = workflow("rich");
  d.name = "Rich";
  // Listed with b before a, and with one description present and one absent, so that order and
  // description can be varied.
  d.parameters = {
      WorkflowParameter{ParameterName("b"), "string", "B", "help", V("dflt"), true},
      WorkflowParameter{ParameterName("a"), "number", "A", std::nullopt, V(3), false},
  };
  // Holds a nested array, an object with unsorted keys and a negative integer, so that variables
  // cover nested and plain values.
  d.variables = {{"z", V::array({1, 2.5, "x"})}, {"y", V::object({{"k2", nullptr}, {"k1", true}})}, {"x", V(-7)}};
  SelectorConfig sel{"#p", "//p", "Press"};
  auto cc =
      ConditionConfig{Operand::variable(VariablePath{{"v", "w"}}), ComparisonOperator::Lt, Operand::literal(V(10))};
  d.nodes = {
      start("s"),
      node("nav", K{K::Navigate{"https://a.test/", "load"}}),
      node("click", K{K::Click{sel, ClickType::Double, MouseButton::Middle, 5u, 6u}}),
      node("type", K{K::TypeText{"hello", sel, 7u, true}}),
      node("wait", K{K::Wait{WaitKind{WaitKind::NetworkIdle{900}}}}),
      node("cond", K{K::Condition{cc}}),
      node("loop", K{K::Loop{LoopKind{LoopKind::WhileCondition{cc, 4}}}}),
      node("each", K{K::Loop{LoopKind{LoopKind::ForEach{VariablePath{{"rows", "all"}}, VariableName("row")}}}}),
      node("shot", K{K::Screenshot{ScreenshotMode::Clip, ClipRegion{1, 2, 3, 4, 0.5}, ImageFormat::Webp}}),
      node("eval", K{K::Evaluate{"1+1", VariablePath{{"out"}}}}),
      reload("reload"),
      node("hover", K{K::Hover{sel}}),
      node("scroll", K{K::Scroll{1.5, -2.0}}),
      node("callnode", K{K::WorkflowCall{WorkflowRef{WorkflowId("child"), ContentHash("sha256:00")},
                                         {{"q", V(1)}, {"p", V::object({{"m", 1}, {"l", 2}})}}}}),
  };
  // Only this node has a policy. The others keep the default, so both the present and the absent
  // form are encoded.
  d.nodes[1].policy = ExecutionPolicy{1000u, 3u, true};
  // e3 and e4 run between the same two nodes and differ only in id and condition.
  d.edges = {
      edge("e1", "s", "nav"),
      edge("e2", "nav", "click", EdgeCondition::OnSuccess),
      edge("e3", "cond", "loop", EdgeCondition::OnTrue),
      edge("e4", "cond", "loop", EdgeCondition::OnFalse),
  };
  return d;
}

// The expected strings are adjacent literals, one for each piece written, which the compiler joins
// into one. Keep that split when editing, as it shows which piece has moved. The hash is checked
// beside the bytes, so a change in either step can be told apart.
TEST(ContentHash, MatchesHandDerivedBytes) {
  WorkflowDefinition empty = workflow("wf");
  EXPECT_EQ(hex(empty.canonical_bytes()),
            "00000002"
            "00000002"
            "7766"
            "00000000"
            "00000000"
            "00000000"
            "00000000");
  EXPECT_EQ(empty.content_hash(), "sha256:18556f800c39188ce7a8c75a9e0425903f14536cfb62c253ae0184620685de27");

  WorkflowDefinition one = workflow("wf", {start("s")});
  EXPECT_EQ(hex(one.canonical_bytes()),
            "00000002"
            "00000002"
            "7766"
            "00000000"
            "00000000"
            "00000001"
            "00000001"
            "73"
            "00"
            "00"
            "00"
            "00"
            "00000000");
  EXPECT_EQ(one.content_hash(), "sha256:e16b7d39a42ab0fde9f62d35885f1b9a8d9f2b18fe97bb0104c54f9143f36f00");

  // The edge leads back into the start node, which compiling refuses. Encoding does not validate,
  // so the definition can still be hashed.
  WorkflowDefinition full = workflow("w", {start("s")}, {edge("e1", "s", "s", EdgeCondition::OnTrue)});
  // The description "ignored" is left out of the bytes, while the label and the default value are
  // part of them.
  full.parameters = {WorkflowParameter{ParameterName("p"), "string", "L", "ignored", V("x"), true}};
  full.variables = {{"n", V(1.0)}};
  full.nodes[0].policy = ExecutionPolicy{5u, 2u, true};
  EXPECT_EQ(hex(full.canonical_bytes()),
            "00000002"
            "00000001"
            "77"
            "00000001"
            "00000001"
            "70"
            "00000006"
            "737472696e67"
            "00000001"
            "4c"
            "01"
            "03"
            "00000001"
            "78"
            "01"
            "00000001"
            "00000001"
            "6e"
            "02"
            "02"
            "3ff0000000000000"
            "00000001"
            "00000001"
            "73"
            "01"
            "0000000000000005"
            "01"
            "00000002"
            "01"
            "00"
            "00000001"
            "00000002"
            "6531"
            "00000001"
            "73"
            "00000001"
            "73"
            "03");
  EXPECT_EQ(full.content_hash(), "sha256:e7371d074d85025ea1709d907fec4d1bb73498128f762388abec784f373d0da9");
}

// The same number gives different bytes as an integer and as a floating-point value, so V(1) and
// V(1.0) are not interchangeable. The two large unsigned rows around 2^63 mark where a value stops
// fitting a signed 64-bit integer. The object row lists its keys out of order, so it also fixes
// the order in which they are written.
TEST(ContentHash, EncodesJsonValuesByTagAndNumberKind) {
  const struct {
    V value;
    const char* bytes;
  } cases[] = {
      {V(), "00"},
      {V(true), "0101"},
      {V(1),
       "02"
       "00"
       "0000000000000001"},
      {V(1.0),
       "02"
       "02"
       "3ff0000000000000"},
      {V(-1),
       "02"
       "00"
       "ffffffffffffffff"},
      {V(std::uint64_t{9223372036854775807ull}),
       "02"
       "00"
       "7fffffffffffffff"},
      {V(std::uint64_t{9223372036854775808ull}),
       "02"
       "01"
       "8000000000000000"},
      {V(std::uint64_t{18446744073709551615ull}),
       "02"
       "01"
       "ffffffffffffffff"},
      {V(-0.0),
       "02"
       "02"
       "8000000000000000"},
      {V("é"),
       "03"
       "00000002"
       "c3a9"},
      {V::array({2, 1}),
       "04"
       "00000002"
       "0200"
       "0000000000000002"
       "0200"
       "0000000000000001"},
      {V::object({{"b", nullptr}, {"a", false}, {"\xc3\xa9", nullptr}, {"B", nullptr}}),
       "05"
       "00000004"
       "00000001"
       "42"
       "00"
       "00000001"
       "61"
       "0100"
       "00000001"
       "62"
       "00"
       "00000002"
       "c3a9"
       "00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(canonical_value(c.value), c.bytes);
  }
}

// Names, dates, positions and the order of parameters, nodes and edges can change without a new
// hash. The stored checksum is left out too; otherwise saving it would make it stale at once.
TEST(ContentHash, IgnoresPresentationAndListOrder) {
  const std::string base = rich().content_hash();
  const std::function<void(WorkflowDefinition&)> same[] = {
      [](auto& d) { d.name = "other"; },
      [](auto& d) { d.description = "d"; },
      [](auto& d) { d.author = "me"; },
      [](auto& d) { d.created_at = "2020"; },
      [](auto& d) { d.updated_at = "2021"; },
      [](auto& d) { d.checksum = "sha256:ff"; },
      [](auto& d) {
        // Position is the only part of a node changed here, and it does not enter the bytes.
        d.nodes[3].position = {10, -3};
      },
      [](auto& d) { d.parameters[0].description.reset(); },
      [](auto& d) { std::swap(d.parameters[0], d.parameters[1]); },
      [](auto& d) { std::reverse(d.nodes.begin(), d.nodes.end()); },
      [](auto& d) { std::reverse(d.edges.begin(), d.edges.end()); },
  };
  for (std::size_t i = 0; i < std::size(same); ++i) {
    SCOPED_TRACE(i);
    // Each change starts from a fresh definition, so a failure points to that one change and not
    // to a mix with earlier ones.
    WorkflowDefinition d = rich();
    same[i](d);
    EXPECT_EQ(d.content_hash(), base);
  }
}

TEST(ContentHash, ChangesWithEveryMeaningfulField) {
  // Returns a reference into the node's variant, so assignments reach the definition itself. The
  // index is the position in rich(); if it no longer fits the expected kind, std::get throws
  // instead of changing the wrong node.
  auto cfg = [](WorkflowDefinition& d, std::size_t i) -> K::Value& { return d.nodes[i].kind.value; };
  const std::string base = rich().content_hash();
  // Each entry alters one thing that has to count. Some are chosen to be narrow: NetworkIdle
  // becomes DomStable with the same 900, -7 becomes -7.0, and the id gains only a trailing space.
  // Add an entry here when a new field joins the encoding.
  const std::function<void(WorkflowDefinition&)> changes[] = {
      [](auto& d) { d.schema_version = 3; },
      [](auto& d) { d.id = WorkflowId("rich "); },
      [](auto& d) { d.parameters[0].type = "text"; },
      [](auto& d) { d.parameters[0].label = "b"; },
      [](auto& d) { d.parameters[0].default_value.reset(); },
      [](auto& d) { d.parameters[1].required = true; },
      [](auto& d) { d.variables["x"] = V(-7.0); },
      [](auto& d) {
        // Same elements in another order. Arrays inside values keep their order, unlike the
        // parameter, node and edge lists.
        d.variables["z"] = V::array({2.5, 1, "x"});
      },
      [](auto& d) { d.variables.erase("y"); },
      [](auto& d) { d.nodes[1].policy.timeout_ms.reset(); },
      [](auto& d) { d.nodes[1].policy.max_retries = 4; },
      [](auto& d) { d.nodes[1].policy.continue_on_error = false; },
      [&](auto& d) { std::get<K::Navigate>(cfg(d, 1)).wait_until = ""; },
      [&](auto& d) { std::get<K::Click>(cfg(d, 2)).selector.semantic_anchor.reset(); },
      [&](auto& d) { std::get<K::Click>(cfg(d, 2)).mouse_button = MouseButton::Right; },
      [&](auto& d) { std::get<K::Click>(cfg(d, 2)).wait_after_ms = 0; },
      [&](auto& d) { std::get<K::TypeText>(cfg(d, 3)).clear_before_typing = false; },
      [&](auto& d) { std::get<K::TypeText>(cfg(d, 3)).selector.reset(); },
      [&](auto& d) { std::get<K::Wait>(cfg(d, 4)).wait = WaitKind{WaitKind::DomStable{900}}; },
      [&](auto& d) { std::get<K::Condition>(cfg(d, 5)).condition.op = ComparisonOperator::Lte; },
      [&](auto& d) {
        // The path segments trade places, so a path is encoded in sequence and not as a set of
        // names.
        std::get<K::Condition>(cfg(d, 5)).condition.left = Operand::variable(VariablePath{{"w", "v"}});
      },
      [&](auto& d) { std::get<LoopKind::WhileCondition>(std::get<K::Loop>(cfg(d, 6)).loop.value).max_iterations = 5; },
      [&](auto& d) {
        std::get<LoopKind::ForEach>(std::get<K::Loop>(cfg(d, 7)).loop.value).item_variable = VariableName("row2");
      },
      [&](auto& d) { std::get<K::Screenshot>(cfg(d, 8)).clip->scale.reset(); },
      [&](auto& d) { std::get<K::Screenshot>(cfg(d, 8)).format = ImageFormat::Png; },
      [&](auto& d) { std::get<K::Evaluate>(cfg(d, 9)).return_variable.reset(); },
      [&](auto& d) { std::get<K::Hover>(cfg(d, 11)).selector.primary = "#q"; },
      [&](auto& d) { std::get<K::Scroll>(cfg(d, 12)).relative_y = -0.0; },
      [&](auto& d) { std::get<K::WorkflowCall>(cfg(d, 13)).workflow_ref.content_hash.reset(); },
      [&](auto& d) { std::get<K::WorkflowCall>(cfg(d, 13)).input_parameters["q"] = V(1.0); },
      [](auto& d) { d.nodes[10].kind = K{K::Start{}}; },
      [](auto& d) { d.edges[1].condition = EdgeCondition::OnFailure; },
      [](auto& d) { d.edges[0].id = EdgeId("e0"); },
  };
  for (std::size_t i = 0; i < std::size(changes); ++i) {
    SCOPED_TRACE(i);
    WorkflowDefinition d = rich();
    changes[i](d);
    // Compares with the base only; two different changes are not checked against each other.
    EXPECT_NE(d.content_hash(), base);
  }
}

TEST(ContentHash, EqualSortKeysKeepListOrder) {
  // Nodes sharing an id keep their list order in the bytes, so swapping them shows.
  WorkflowDefinition d = workflow("wf", {start("x"), reload("x")});
  std::string before = d.content_hash();
  // The two nodes differ in kind, so the swap is visible in the bytes. With equal nodes the hash
  // would stay the same.
  std::swap(d.nodes[0], d.nodes[1]);
  EXPECT_NE(d.content_hash(), before);

  // Both edges share source and target, and they are listed with b before a. The nodes s and t do
  // not exist, which encoding does not check.
  WorkflowDefinition e = workflow("wf", {}, {edge("b", "s", "t"), edge("a", "s", "t")});
  std::string e_before = e.content_hash();
  std::swap(e.edges[0], e.edges[1]);
  EXPECT_EQ(e.content_hash(), e_before);  // the edge id breaks the tie
}

TEST(ContentHash, ChecksumIsSetAndVerifiedExactly) {
  WorkflowDefinition d = rich();
  // rich() sets no checksum, and a missing one counts as not verified.
  EXPECT_FALSE(d.verify_checksum());
  const std::string hash = d.content_hash();
  // "sha256:" has 7 characters and the 32-byte digest gives 64 hex digits, 71 in all.
  ASSERT_EQ(hash.size(), 71u);
  d.update_checksum();
  EXPECT_EQ(d.checksum, hash);
  EXPECT_TRUE(d.verify_checksum());
  // Storing the checksum leaves the hash as it was, so a second update gives the same text.
  EXPECT_EQ(d.content_hash(), hash);
  d.update_checksum();
  EXPECT_EQ(d.checksum, hash);

  std::string upper = hash;
  // Starts at index 7 to keep the "sha256:" prefix as it is. Only the digits change case, and the
  // comparison still refuses them.
  for (std::size_t i = 7; i < upper.size(); ++i) upper[i] = static_cast<char>(std::toupper(upper[i]));
  d.checksum = upper;
  EXPECT_FALSE(d.verify_checksum());
  d.checksum = hash + " ";
  EXPECT_FALSE(d.verify_checksum());
  // Puts the valid checksum back, so that the failure below comes from the changed URL alone.
  d.checksum = hash;
  std::get<K::Navigate>(d.nodes[1].kind.value).url = "https://b.test/";
  EXPECT_FALSE(d.verify_checksum());
}

}  // namespace
}  // namespace brindlecrest::proto

namespace brindlecrest::proto {
namespace {

TEST(ContentHash, DeepValuesEncodeWithoutRecursion) {
  // Far deeper than any reader allows; only an iterative encoder survives it under ASan.
  JsonValue v = JsonValue::array({1});
  // Each round wraps the value so far in a two-element array, with a small object as the second
  // element. The encoder therefore has to come back to work left over at each of the 100000
  // levels, not just follow a single chain down.
  for (int i = 0; i < 100000; ++i) {
    JsonValue outer = JsonValue::empty_array();
    outer.push_back(std::move(v));
    outer.push_back(JsonValue::object({{"k", i}}));
    // Moves keep each round cheap; copying would duplicate the whole nested value every time.
    // Destroying v at the end of the test passes through the same depth.
    v = std::move(outer);
  }
  std::string out;
  write_canonical(v, out);
  // The length 10 is given explicitly because the literal contains zero bytes, at which a plain C
  // string would end.
  EXPECT_EQ(out.substr(0, 10), std::string("\x04\x00\x00\x00\x02\x04\x00\x00\x00\x02", 10));
  // Each round adds an array header (5), an object header (5), the key "k" (5) and an integer
  // (10), 25 bytes in all. The innermost array adds 5 + 10, for a total of 2,500,015.
  EXPECT_EQ(out.size(), 100000u * (5 + 5 + 5 + 10) + 5 + 10);
}

}  // namespace
}  // namespace brindlecrest::proto
