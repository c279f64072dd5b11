#pragma once

#include <string>

#include "core/async/join_error.hpp"
#include "core/result.hpp"
#include "storage/error.hpp"

namespace brindlecrest::app {

// The error of the run service, the workflow store and the profile provisioner. The kinds keep
// their declaration order: the command layer keys its table by it.
struct RunServiceError {
  enum class Kind {
    Storage,
    Compilation,
    CapabilityDenied,
    LeaseLost,
    InvalidStateTransition,
    ArtifactSandboxViolation,
    NotFound,
    Validation,
    TaskJoin,
    Internal,
  };

  Kind kind = Kind::Internal;
  std::string text;               // every kind but Storage and InvalidStateTransition
  storage::StorageError storage;  // Storage
  std::string expected;           // InvalidStateTransition
  std::string actual;

  RunServiceError() = default;
  RunServiceError(Kind k, std::string t) : kind(k), text(std::move(t)) {}
  RunServiceError(const storage::StorageError& e) : kind(Kind::Storage), storage(e) {}  // NOLINT

  static RunServiceError compilation(std::string t) { return {Kind::Compilation, std::move(t)}; }
  static RunServiceError lease_lost(std::string t) { return {Kind::LeaseLost, std::move(t)}; }
  static RunServiceError sandbox(std::string t) { return {Kind::ArtifactSandboxViolation, std::move(t)}; }
  static RunServiceError not_found(std::string t) { return {Kind::NotFound, std::move(t)}; }
  static RunServiceError validation(std::string t) { return {Kind::Validation, std::move(t)}; }
  static RunServiceError task_join(const core::async::JoinError& e) { return {Kind::TaskJoin, e.display()}; }
  static RunServiceError internal(std::string t) { return {Kind::Internal, std::move(t)}; }
  static RunServiceError invalid_transition(std::string expected, std::string actual) {
    RunServiceError e(Kind::InvalidStateTransition, {});
    e.expected = std::move(expected);
    e.actual = std::move(actual);
    return e;
  }

  // "Storage error: ...", "Compilation error: ...", ... (the prefix of the kind, then its text).
  std::string display() const;
};

template <class T>
using RunResult = core::Result<T, RunServiceError>;

}  // namespace brindlecrest::app
