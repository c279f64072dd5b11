#pragma once

// The front end's protocol as type descriptions: every command's signature (its arguments as
// the front end sends them and its result), the typed events and the further payload types,
// gathered into one type collection. The TypeScript bindings are written from it.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/type_describe.hpp"
#include "core/json/type_model.hpp"
#include "core/result.hpp"

namespace brindlecrest::desktop::bindings {

namespace types = core::json::types;

using DescribeFn = types::DescPtr (*)(types::TypeCollection&);

// One command as declared: its name, whether it runs as its own task, the keys its arguments
// travel under (lower camel case, in order) with their types, its reply and its doc text.
struct CommandDeclaration {
  std::string_view name;
  bool asynchronous = true;
  std::vector<std::string_view> keys;
  std::vector<DescribeFn> arguments;
  DescribeFn reply = nullptr;
  std::string_view doc;
};

struct CommandSignature {
  std::string name;
  std::string docs;
  bool asynchronous = true;
  // Declared (snake_case) name and the key it travels under, with its description.
  struct Argument {
    std::string name;
    std::string key;
    types::DescPtr type;
  };
  std::vector<Argument> arguments;
  types::DescPtr reply;   // the success type
  types::DescPtr result;  // the result type: ok = reply, err = AppErrorDto
};

struct TypedEvent {
  std::string name;
  types::DescPtr payload;
};

struct Bindings {
  types::TypeCollection types;
  std::vector<CommandSignature> commands;  // declaration order
  std::vector<TypedEvent> events;          // ordered by name
};

// Why the bindings could not be made or written; `display()` is the text the command line prints.
struct BindingsError {
  enum class Kind : std::uint8_t {
    DuplicateEvent,  // name: two typed events share it
    TypeNameClash,   // name, first, second: two different types carry one name
    Write,           // name: the path, text: why it cannot be written
  };
  Kind kind = Kind::Write;
  std::string name;
  std::string first;
  std::string second;
  std::string text;

  std::string display() const {
    switch (kind) {
      case Kind::DuplicateEvent:
        return "Another event with name " + name + " is already registered!";
      case Kind::TypeNameClash:
        return "two types are named " + name + ": " + first + " and " + second;
      case Kind::Write:
        return "cannot write " + name + ": " + text;
    }
    return text;
  }
};

struct EventDeclaration {
  std::string_view name;
  DescribeFn payload;
};

// The typed events in registration order, and the extra exported payload types.
std::span<const EventDeclaration> typed_event_declarations();
std::span<const DescribeFn> extra_type_declarations();

// Describes the commands, then the typed events, then the extra payload types. Fails with
// "Another event with name <name> is already registered!" when two typed events share a name.
core::Result<Bindings, BindingsError> build_bindings(std::span<const CommandDeclaration> commands,
                                                   std::span<const EventDeclaration> events);

// With the application's command table and events.
core::Result<Bindings, BindingsError> build_bindings();

// The application's 124 commands, in declaration order.
std::span<const CommandDeclaration> command_declarations();

// The type collection the application describes into: module paths of the desktop's and the
// model's types.
types::TypeCollection new_type_collection();

// profile_id -> profileId
std::string camel_case_of(std::string_view name);

}  // namespace brindlecrest::desktop::bindings
