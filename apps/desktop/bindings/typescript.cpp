#include "desktop/bindings/typescript.hpp"

#include <algorithm>
#include <map>

#include "core/json/value.hpp"
#include "desktop/updater/shell_commands.hpp"
#include "platform/atomic_file.hpp"

namespace brindlecrest::desktop::bindings {

namespace {

using namespace types;

constexpr std::string_view kHeader =
    R"(// Written by `brindlecrest --export-bindings`: the back end's commands, events and types.
// Do not edit by hand; CI regenerates this file and fails when it differs.

import { emit as __emit, invoke as __invoke, listen as __listen, once as __once } from "./ipc/bridge";
import type { UnlistenFn as __UnlistenFn } from "./ipc/bridge";

export type Result<T, E> = { status: "ok"; data: T } | { status: "error"; error: E };
export type JsonValue = null | boolean | number | string | JsonValue[] | { [key in string]: JsonValue };

async function __call<T>(command: string, args?: Record<string, unknown>): Promise<Result<T, AppErrorDto>> {
  try {
    return { status: "ok", data: (await __invoke(command, args)) as T };
  } catch (e) {
    // A failure of the bridge itself (a script error) is not the command's answer.
    if (e instanceof Error) throw e;
    return { status: "error", error: e as AppErrorDto };
  }
}

type __EventApi<T> = {
  listen: (cb: (event: { event: string; payload: T }) => void) => Promise<__UnlistenFn>;
  once: (cb: (event: { event: string; payload: T }) => void) => Promise<__UnlistenFn>;
  emit: (payload: T) => Promise<void>;
};
type __Event<T> = __EventApi<T> & ((window: string) => __EventApi<T>);

function __event<T>(name: string): __Event<T> {
  const api = (window?: string): __EventApi<T> => ({
    listen: (cb) => __listen<T>(name, cb, window),
    once: (cb) => __once<T>(name, cb, window),
    emit: (payload) => __emit(name, payload, window),
  });
  return Object.assign((window: string) => api(window), api());
}
)";

std::string name_of_identity(std::string_view identity) {
  auto at = identity.rfind("::");
  return std::string(at == std::string_view::npos ? identity : identity.substr(at + 2));
}

std::string ts_string(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// A doc text as stored (each line with its leading blank) as a JSDoc block.
std::string jsdoc(std::string_view docs, std::string_view indent) {
  if (docs.empty()) return {};
  std::string out = std::string(indent) + "/**\n";
  std::size_t start = 0;
  while (start <= docs.size()) {
    auto end = docs.find('\n', start);
    if (end == std::string_view::npos) end = docs.size();
    std::string_view line = docs.substr(start, end - start);
    if (!line.empty() && line.front() == ' ') line.remove_prefix(1);
    std::string text(line);
    for (std::size_t p; (p = text.find("*/")) != std::string::npos;) text.replace(p, 2, "*\\/");
    out += std::string(indent) + " *" + (text.empty() ? "" : " " + text) + "\n";
    start = end + 1;
  }
  return out + std::string(indent) + " */\n";
}

const std::string* text_attribute(const Attributes& a, std::string_view name) {
  auto it = a.find(name);
  return it == a.end() ? nullptr : std::get_if<std::string>(&it->second);
}
bool bool_attribute(const Attributes& a, std::string_view name) {
  auto it = a.find(name);
  return it != a.end() && std::holds_alternative<bool>(it->second) && std::get<bool>(it->second);
}

class Writer {
 public:
  std::string type(const DescPtr& d, int depth) { return d ? type(*d, depth) : std::string("unknown"); }

  std::string type(const Desc& d, int depth) {
    return std::visit([&](const auto& k) { return kind(k, depth); }, d.value);
  }

  // A record's named fields; `depth` 0 writes one field per line.
  std::string object(const std::vector<NamedField>& fields, int depth, std::string_view extra = {}) {
    if (fields.empty() && extra.empty()) return "Record<string, never>";
    const bool multiline = depth == 0;
    std::string out = "{";
    if (!extra.empty())
      out += multiline ? std::string("\n  ") + std::string(extra) + ";" : " " + std::string(extra) + ";";
    for (const auto& f : fields) {
      const std::string* renamed = text_attribute(f.field.attributes, "rename_write");
      const std::string key = renamed ? *renamed : f.name;
      const bool may_miss = f.field.optional || text_attribute(f.field.attributes, "skip_if_none");
      std::string member = key + (may_miss ? "?" : "") + ": " + type(f.field.type, depth + 1);
      if (multiline) out += "\n" + jsdoc(f.field.docs, "  ") + "  " + member + ";";
      else out += " " + member + ";";
    }
    if (multiline) return out + "\n}";
    out.pop_back();
    return out + " }";
  }

 private:
  std::string kind(const PrimitiveDesc& p, int) {
    switch (p.kind) {
      case Primitive::Bool: return "boolean";
      case Primitive::Char:
      case Primitive::Str: return "string";
      default: return "number";  // 64-bit kinds travel as JSON numbers too
    }
  }
  std::string kind(const ListDesc& l, int depth) { return element(l.element, depth) + "[]"; }
  std::string kind(const MapDesc& m, int depth) {
    return "{ [key in " + type(m.key, depth + 1) + "]: " + type(m.value, depth + 1) + " }";
  }
  std::string kind(const RecordDesc& r, int depth) { return fields(r.fields, depth); }
  std::string kind(const EnumDesc& e, int depth) {
    const std::string* tag = text_attribute(e.attributes, "tag");
    const std::string* content = text_attribute(e.attributes, "content");
    const bool untagged = bool_attribute(e.attributes, "untagged");
    std::vector<std::string> alternatives;
    for (const auto& [name, v] : e.variants) {
      if (v.skip) continue;
      const std::string wire =
          text_attribute(v.attributes, "rename_write") ? *text_attribute(v.attributes, "rename_write") : name;
      const bool unit = std::holds_alternative<NoFields>(v.fields);
      std::string alt;
      if (untagged) {
        alt = unit ? "null" : fields(v.fields, depth + 1);
      } else if (tag && content) {
        alt = unit ? "{ " + *tag + ": " + ts_string(wire) + " }"
                   : "{ " + *tag + ": " + ts_string(wire) + "; " + *content + ": " + fields(v.fields, depth + 1) + " }";
      } else if (tag) {
        const auto* named = std::get_if<std::vector<NamedField>>(&v.fields);
        alt = named ? object(*named, depth + 1, *tag + ": " + ts_string(wire))
                    : "{ " + *tag + ": " + ts_string(wire) + " }";
      } else {
        alt = unit ? ts_string(wire) : "{ " + wire + ": " + fields(v.fields, depth + 1) + " }";
      }
      alternatives.push_back(std::move(alt));
    }
    if (alternatives.empty()) return "never";
    // A named enumeration of several alternatives is written one alternative per line.
    const bool lines = depth == 0 && alternatives.size() > 1 && alternatives.front().front() != '"';
    std::string out;
    for (std::size_t i = 0; i < alternatives.size(); ++i) {
      out += (lines ? "\n  | " : i ? " | " : "") + alternatives[i];
    }
    return out;
  }
  std::string kind(const TupleDesc& t, int depth) {
    if (t.elements.empty()) return "null";
    std::string out = "[";
    for (std::size_t i = 0; i < t.elements.size(); ++i) out += (i ? ", " : "") + type(t.elements[i], depth + 1);
    return out + "]";
  }
  std::string kind(const NullableDesc& n, int depth) { return type(n.inner, depth + 1) + " | null"; }
  std::string kind(const IntersectionDesc& x, int depth) {
    std::string out;
    for (std::size_t i = 0; i < x.parts.size(); ++i) out += (i ? " & " : "") + type(x.parts[i], depth + 1);
    return out;
  }
  std::string kind(const GenericDesc& g, int) { return g.name; }
  std::string kind(const ReferenceDesc& r, int depth) {
    auto arg = [&](std::size_t i) { return r.generics.size() > i ? r.generics[i].type : DescPtr(); };
    if (r.opaque) return name_of_identity(r.identity);
    if (r.identity == kStringIdentity) return "string";
    if (r.identity == kListIdentity) return element(arg(0), depth) + "[]";
    if (r.identity == kMapIdentity) {
      return "{ [key in " + type(arg(0), depth + 1) + "]: " + type(arg(1), depth + 1) + " }";
    }
    std::string out = name_of_identity(r.identity);
    if (!r.generics.empty()) {
      out += '<';
      for (std::size_t i = 0; i < r.generics.size(); ++i) out += (i ? ", " : "") + type(r.generics[i].type, depth + 1);
      out += '>';
    }
    return out;
  }

  std::string fields(const Fields& f, int depth) {
    if (std::holds_alternative<NoFields>(f)) return "null";
    if (const auto* unnamed = std::get_if<std::vector<FieldRecord>>(&f)) {
      if (unnamed->size() == 1) return type(unnamed->front().type, depth + 1);
      std::string out = "[";
      for (std::size_t i = 0; i < unnamed->size(); ++i) out += (i ? ", " : "") + type((*unnamed)[i].type, depth + 1);
      return out + "]";
    }
    return object(std::get<std::vector<NamedField>>(f), depth);
  }

  std::string element(const DescPtr& d, int depth) {
    std::string t = type(d, depth + 1);
    return t.find(' ') != std::string::npos && t.front() != '{' ? "(" + t + ")" : t;
  }
};

bool is_builtin(const NamedType& t) {
  return t.identity == kStringIdentity || t.identity == kListIdentity || t.identity == kMapIdentity ||
         t.identity == kResultIdentity;
}

}  // namespace

core::Result<std::string, BindingsError> typescript_bindings(const Bindings& bindings) {
  Writer w;
  std::string out(kHeader);

  out += "\nexport const commands = {\n";
  for (const auto& c : bindings.commands) {
    out += jsdoc(c.docs, "  ");
    out += "  " + camel_case_of(c.name) + "(";
    std::string args;
    for (std::size_t i = 0; i < c.arguments.size(); ++i) {
      out += (i ? ", " : "") + c.arguments[i].key + ": " + w.type(c.arguments[i].type, 1);
      args += (i ? ", " : "") + c.arguments[i].key;
    }
    out += "): Promise<" + w.type(c.result, 1) + "> {\n";
    out += "    return __call(" + ts_string(c.name) + (args.empty() ? "" : ", { " + args + " }") + ");\n";
    out += "  },\n";
  }
  out += "};\n";

  out += "\nexport const events = {\n";
  for (const auto& e : bindings.events) {
    out += "  " + camel_case_of([&] {
             std::string s;
             for (char ch : e.name) s += (ch == ':' || ch == '-') ? '_' : ch;
             return s;
           }()) +
           ": __event<" + w.type(e.payload, 1) + ">(" + ts_string(e.name) + "),\n";
  }
  out += "};\n";

  std::map<std::string, const NamedType*> by_name;
  for (const NamedType* t : bindings.types.types()) {
    if (is_builtin(*t)) continue;
    auto [it, inserted] = by_name.emplace(t->name, t);
    if (!inserted && it->second->identity != t->identity) {
      return core::Err(BindingsError{.kind = BindingsError::Kind::TypeNameClash,
                                      .name = t->name,
                                      .first = it->second->identity,
                                      .second = t->identity});
    }
  }
  for (const auto& [name, t] : by_name) {
    const std::string definition = w.type(t->definition, 0);
    out += "\n" + jsdoc(t->docs, "") + "export type " + name + " =" + (definition.front() == '\n' ? "" : " ") +
           definition + ";\n";
  }
  return out;
}

core::Result<void, BindingsError> export_bindings(const std::filesystem::path& path) {
  auto bindings = build_bindings();
  if (!bindings) return core::Err(std::move(bindings).error());
  auto text = typescript_bindings(*bindings);
  if (!text) return core::Err(std::move(text).error());
  auto written = platform::write_file_atomic(path, *text, {.mode = 0644});  // a source file of the front end
  if (!written)
    return core::Err(
        BindingsError{.kind = BindingsError::Kind::Write, .name = path.string(), .text = written.error().display()});
  return {};
}

std::string command_names_json() {
  auto table = core::json::Value::empty_array();
  for (const auto& c : command_declarations()) table.push_back(core::json::Value(c.name));
  auto shell = core::json::Value::empty_array();
  for (auto name : ShellCommands::names()) shell.push_back(core::json::Value(name));
  return core::json::write_compact(core::json::Value::object({{"commands", std::move(table)}, {"shell", std::move(shell)}}));
}

core::Result<void, BindingsError> export_command_names(const std::filesystem::path& path) {
  auto written = platform::write_file_atomic(path, command_names_json() + "\n", {.mode = 0644});
  if (!written)
    return core::Err(
        BindingsError{.kind = BindingsError::Kind::Write, .name = path.string(), .text = written.error().display()});
  return {};
}

}  // namespace brindlecrest::desktop::bindings
