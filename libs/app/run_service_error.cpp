/*
 * Renders an error as one line, with the kind deciding which fields are read.
 */
#include "app/run_service_error.hpp"

namespace brindlecrest::app {

std::string RunServiceError::display() const {
  switch (kind) {
    case Kind::Storage: return "Storage error: " + storage.display();
    case Kind::Compilation: return "Compilation error: " + text;
    case Kind::CapabilityDenied: return "Capability violation: " + text;
    case Kind::LeaseLost: return "Profile lease lost or expired: " + text;
    // The factory leaves text empty here, so invalid_transition("A", "B") ends in "expected A,
    // actual B".
    case Kind::InvalidStateTransition: return "Invalid state transition: expected " + expected + ", actual " + actual;
    case Kind::ArtifactSandboxViolation: return "Artifact sandbox violation: " + text;
    case Kind::NotFound: return "Not found: " + text;
    case Kind::Validation: return "Validation error: " + text;
    case Kind::TaskJoin: return "Background task join error: " + text;
    case Kind::Internal: return "Internal error: " + text;
  }
  // Reached only when kind holds no declared enumerator; flowing off the end without a return
  // would be undefined behaviour.
  return "Internal error: " + text;
}

}  // namespace brindlecrest::app
